/*
 * Recolours ARGB float images in place, each pixel on its own, so the work can be split over
 * threads. The mask veil traces each image pixel back into the mask through crop and rotation,
 * samples it there with integer bilinear weights and looks up how far to blend. The clip display
 * is a plain threshold, and the zone display rounds luma to a colour index and paints diagonal
 * stripes.
 */
#include "engine/GWShowMaskEffect.h"

#include <algorithm>
#include <cmath>

#include "engine/GWMask.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "platform/parallel.h"

namespace gw {

namespace {

const float* veilTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(256);
        for (int i = 0; i < 256; ++i) t[size_t(i)] = float(i) / 256.0f * 0.8f;
        return t;
    }();
    return table.data();
}

}  // namespace

void GWShowMaskEffect::showMask(const GWMask& mask, GWImage& image, Size, Rect R, const GWCropDescriptionPtr& C) {
    const int64_t mw = mask.width(), mh = mask.height();
    const int64_t iw = int64_t(image.imageWidth()), ih = int64_t(image.imageHeight());
    if (mw < 1 || mh < 1 || iw < 1 || ih < 1 || !image.data()) return;
    const uint8_t* bytes = mask.data();
    const Rect cr = C ? C->cropRect() : Rect{};
    const double x0 = double(int64_t(double(int64_t(R.origin.x)) + cr.origin.x));
    // R counts rows upwards, the mask downwards: mask height 1000, R.y 100, R height 300 and crop
    // y 50 give 1000 - 400 - 50 = 550.
    const double y0 = double(int64_t(double(mh) - double(int64_t(R.origin.y) + int64_t(R.size.height)) - cr.origin.y));
    const double turn = C ? C->rotation() : 0;
    const float sn = std::sin(float(-turn)), cs = std::cos(float(turn));
    const double px = C ? cr.origin.x + cr.size.width / 2 : 0;
    const double py = C ? C->imageSize().height - cr.origin.y - cr.size.height / 2 : 0;
    // The first and last pixel meet the first and last column of the region: width 401 over 101
    // pixels gives a step of 400 / 100 = 4. An image one pixel wide takes step 0 instead of
    // dividing by zero.
    const double sx = iw > 1 ? (double(int64_t(R.size.width)) - 1) / double(iw - 1) : 0;
    const double sy = ih > 1 ? (double(int64_t(R.size.height)) - 1) / double(ih - 1) : 0;
    const float* veil = veilTable();
    const float colour[4] = {0, 1, 0, 0};
    // A mask of one column or row still has a 2 x 2 cell: its edge repeated.
    auto at = [&](int64_t x, int64_t y) {
        return int(bytes[size_t(std::min(y, mh - 1)) * size_t(mw) + size_t(std::min(x, mw - 1))]);
    };
    float* pixels = image.data();
    parallelFor(size_t(ih), [&](size_t a) {
        for (int64_t i = 0; i < iw; ++i) {
            const float X = float(x0 + double(i) * sx - px), Y = float(y0 + double(a) * sy - py);
            const float mx = X * cs - sn * Y + float(px), my = Y * cs + X * sn + float(py);
            // Casting NaN or infinity to an integer is undefined, so those become 0. The limit mw
            // - 2 keeps column ix + 1 inside the mask.
            const int64_t ix = std::clamp<int64_t>(std::isfinite(mx) ? int64_t(mx) : 0, 0, std::max<int64_t>(mw - 2, 0));
            const int64_t iy = std::clamp<int64_t>(std::isfinite(my) ? int64_t(my) : 0, 0, std::max<int64_t>(mh - 2, 0));
            // Outside the mask the clamped border cell is read with weights kept in 0..255.
            const int fx = std::clamp(int((mx - float(ix)) * 255), 0, 255);
            const int fy = std::clamp(int((my - float(iy)) * 255), 0, 255);
            // Weights in steps of 1/256: fx 128 and fy 64 give e 32, w00 94, and 96 and 32 for the
            // other two. That is 254 in all, so a cell full of 255 reads as 253.
            const int e = (fx * fy) >> 8;
            const int w00 = ((255 - fx) * (255 - fy)) >> 8;
            const int m = ((w00 * at(ix, iy) + (fx - e) * at(ix + 1, iy) + (fy - e) * at(ix, iy + 1) +
                            e * at(ix + 1, iy + 1)) >> 8) & 0xff;
            const float alpha = veil[m];
            float* p = pixels + (a * size_t(iw) + size_t(i)) * 4;
            for (int c = 0; c < 4; ++c) p[c] = std::clamp(p[c] + (colour[c] - p[c]) * alpha, 0.0f, 1.0f);
        }
    });
}

void GWShowMaskEffect::showClippedValues(GWImage&, bool, bool) {}

void GWShowMaskEffect::showClippedValues(GWImage& image, float t) {
    float* p = image.data();
    const size_t n = size_t(image.imageWidth()) * size_t(image.imageHeight()) * 4;
    if (!p) return;
    parallelForRange(n, [&](size_t a, size_t b) {
        // Alpha is thresholded along with the colours; a value equal to t and a NaN both become 0.
        for (size_t i = a; i < b; ++i) p[i] = p[i] > t ? 1.0f : 0.0f;
    }, 1 << 14);
}

void GWShowMaskEffect::showIntensityLevels(GWImage& image, const std::vector<int>& levels,
                                           const std::vector<GWRGBColor>& colors) {
    const int64_t w = int64_t(image.imageWidth()), h = int64_t(image.imageHeight());
    const int64_t n = int64_t(colors.size());
    // Stripe distance, 0.8 % of the longer side cut to whole pixels: 1100 gives 8. At 100 it is 0,
    // which the check below must catch before it serves as a divisor.
    const int64_t spacing = int64_t(double(std::max(w, h)) * 0.008);
    if (n == 0 || spacing == 0 || !image.data()) return;
    std::vector<bool> visible(size_t(n), false);
    for (int v : levels)
        if (v >= 0 && v < n) visible[size_t(v)] = true;
    float* pixels = image.data();
    parallelFor(size_t(h), [&](size_t yy) {
        const int64_t y = int64_t(yy);
        for (int64_t x = 0; x < w; ++x) {
            float* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // Halves to even, as the default rounding mode does.
            float level = std::nearbyint((0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * float(n - 1));
            // Written as a negation so that NaN lands in zone 0 too. Levels above the top zone are
            // skipped, not clamped.
            if (!(level >= 0)) level = 0;
            if (level > float(n - 1)) continue;
            const int64_t z = int64_t(level);
            if (!visible[size_t(z)]) continue;
            // Even and odd zones slant in opposite directions, which keeps neighbouring zones
            // apart even where their colours are close.
            const bool marked = z % 2 == 0 ? (x - y) % spacing == 0 : (x + y) % spacing == 0;
            if (!marked) continue;
            const GWRGBColor& c = colors[size_t(z)];
            p[0] = 0, p[1] = float(c.red), p[2] = float(c.green), p[3] = float(c.blue);
        }
    });
}

}  // namespace gw
