/*
 * Warps the output in place, first around each eye rectangle, then across each face rectangle.
 * regionPass gives every warp a private buffer with one region and writes back only the part
 * inside the image, so the region's centre stays in the middle of the buffer even at the image
 * border. Both warps compute, for a target pixel, the source position it comes from and sample
 * there with getPixelBilinearF. The passes add up: a face is slimmed with its eyes already
 * enlarged.
 */
#include "effects/faces/GWFaceTuneEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/faces/face_effect_support.h"
#include "kernels/buffers.h"
#include "platform/parallel.h"

namespace gw {

// processImage reads the sliders by position, 0 for the eyes and 1 for the face, so the order of
// the rows matters.
GWParameterArray GWFaceTuneEffect::defaultParameters() {
    return faceeffects::makeParameters({
        // identifier                       key             min  max  default
        {"GWFaceTuneEffect_enlarge_eyes", "Enlarge Eyes",  0, 100, 0},
        {"GWFaceTuneEffect_slim_face",    "Slim Face",     0, 100, 0},
        {"GWFaceTuneEffect_red_eyes",     "Red Eyes",      0, 100, 0},
    });
}

std::array<float, 4> getPixelBilinearF(int width, int height, const float* pixels, float u, float v) {
    const float x = float(width - 1) * u, y = float(height - 1) * v;
    // The cell's corner stops at width - 2 and height - 2 so that its right and lower neighbours
    // exist; at u = 1 and width 10, x0 is 8 and fx is 1, which is exactly the last pixel.
    const int x0 = std::max(0, int(std::min(x, float(width - 2))));
    const int y0 = std::max(0, int(std::min(y, float(height - 2))));
    const float fx = x - float(x0), fy = y - float(y0);
    const float* p00 = pixels + (size_t(y0) * size_t(width) + size_t(x0)) * 4;
    const float* p10 = p00 + 4;
    const float* p01 = p00 + size_t(width) * 4;
    const float* p11 = p01 + 4;
    std::array<float, 4> out;
    for (int c = 0; c < 4; ++c)
        out[c] = (1 - fx) * (1 - fy) * p00[c] + fx * (1 - fy) * p10[c] + (1 - fx) * fy * p01[c] + fx * fy * p11[c];
    return out;
}

void GWFaceTuneEffect::bumpDistorsion2(const float* src, float* dst, int width, int height, float scale,
                                       float radius) {
    const float cx = float(width - 1) / 2, cy = float(height - 1) / 2;
    const float sx = float(width - 1), sy = float(height - 1);
    gw::parallelFor(size_t(height), [&](size_t row) {
        const int y = int(row);
        for (int x = 0; x < width; ++x) {
            const float d = std::hypot(float(x) - cx, float(y) - cy);
            // q scales the distance from the centre: 1 - scale at the centre, 1 at the radius.
            // With radius 100, scale 0.5 and d = 50 it is 0.75, smoothed to 0.84, so the pixel
            // shows what lay 42 pixels out and the content looks larger.
            float q = 1.0f - (radius - d) / radius * scale;
            q = std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, 1.0f);
            q = q * q * (3.0f - 2.0f * q);
            const auto p = d < radius
                               ? getPixelBilinearF(width, height, src, (cx + (float(x) - cx) * q) / sx,
                                                   (cy + (float(y) - cy) * q) / sy)
                               : getPixelBilinearF(width, height, src, float(x) / sx, float(y) / sy);
            std::memcpy(dst + (size_t(y) * size_t(width) + size_t(x)) * 4, p.data(), 16);
        }
    });
}

void GWFaceTuneEffect::slimWarp(float* pixels, int width, int height, float theta, double amount) {
    grfx::AlignedImage copy(width, height);
    std::memcpy(copy.data(), pixels, copy.floatCount() * sizeof(float));
    const float* S = copy.data();
    const double W = width, H = height;
    const double W2 = std::trunc(W / 2), H2 = std::trunc(H / 2);
    const double c = std::cos(theta), s = std::sin(theta);
    // Every pixel reads the copy S only, so rows run in parallel.
    gw::parallelFor(size_t(height), [&](size_t row) {
        const int i = int(row);
        for (int j = 0; j < width; ++j) {
            const double xx = j - W2, yy = i - H2;
            // Turns the pixel about the region's centre into the face's own axes, rx across the
            // face and ry along it. A pixel whose turned position leaves the region keeps its old
            // value.
            double rx = xx * c + yy * s + W2;
            const double ry = -xx * s + yy * c + H2;
            if (!(rx >= 0 && rx <= W - 1 && ry >= 0 && ry <= H - 1)) continue;
            // t runs from 0 on the face axis to 1 at either side, v from 0 to 1 along the axis.
            // Both profiles vanish at their ends, so the shift fades out there; k peaks at about
            // 0.73 near t = 0.77, g at about 0.69 near v = 0.7.
            const double t = std::clamp(rx <= W2 ? 1 - rx / W2 : (rx - W2) / (W2 - 1), 0.0, 1.0);
            const double v = std::clamp(ry / (H - 1), 0.0, 1.0);
            const double g = 24 * std::pow(v, 4) * std::pow(1 - v, 2.2) * (v + 0.6) * (v + 0.6);
            const double k = 3 * std::pow(t, 2.2) * (1 - t) * (t + 0.6) * (t + 0.6);
            // Moving the source position away from the axis pulls the content towards it. With W2
            // = 100, rx = 23, v = 0.7 and amount 0.5 the shift is about 5.8, so the pixel samples
            // at 17.2.
            if (rx < W2) rx = rx - amount * rx * k * g;
            if (rx > W2) rx = rx + amount * (W - 1 - rx) * k * g;
            const double dx = rx - W2, dy = ry - H2;
            const double sx = dx * c - dy * s + W2, sy = dx * s + dy * c + H2;
            if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
                const auto p = getPixelBilinearF(width, height, S, float(sx / (W - 1)), float(sy / (H - 1)));
                std::memcpy(pixels + (size_t(i) * size_t(width) + size_t(j)) * 4, p.data(), 16);
            }
        }
    });
}

namespace {
// Runs op(buffer, bw, bh) on a copy of the region of an ARGB image padded with the nearest
// image pixels, then writes the part inside the image back.
template <class Op>
void regionPass(float* image, int width, int height, Rect region, Op&& op) {
    const int64_t rx = int64_t(region.origin.x), ry = int64_t(region.origin.y);
    const int64_t bw = int64_t(region.size.width), bh = int64_t(region.size.height);
    // Tiny regions would divide by zero or read outside their buffer in the warps.
    if (bw < 4 || bh < 4) return;
    const int64_t ix0 = std::max<int64_t>(rx, 0), iy0 = std::max<int64_t>(ry, 0);
    const int64_t ix1 = std::min<int64_t>(rx + bw, width), iy1 = std::min<int64_t>(ry + bh, height);
    if (ix1 <= ix0 || iy1 <= iy0) return;
    // bx0 and by0 count the padding before the image part. A region 100 wide from x = -10 on an
    // image 50 wide gives bx0 = 10 and cw = 50: columns 0 to 9 repeat column 10, columns 60 to 99
    // repeat column 59.
    const int64_t bx0 = ix0 - rx, by0 = iy0 - ry, cw = ix1 - ix0, ch = iy1 - iy0;
    grfx::AlignedImage B(bw, bh);  // every pixel is written below
    auto at = [&](int64_t x, int64_t y) { return B.data() + (y * bw + x) * 4; };
    gw::parallelFor(size_t(ch), [&](size_t row) {
        const int64_t y = int64_t(row);
        std::memcpy(at(bx0, by0 + y), image + ((iy0 + y) * width + ix0) * 4, size_t(cw) * 16);
        for (int64_t x = 0; x < bx0; ++x) std::memcpy(at(x, by0 + y), at(bx0, by0 + y), 16);
        for (int64_t x = bx0 + cw; x < bw; ++x) std::memcpy(at(x, by0 + y), at(bx0 + cw - 1, by0 + y), 16);
    });
    // Whole rows are copied, corners included, so the sideways padding above must be finished
    // first.
    for (int64_t y = 0; y < by0; ++y) std::memcpy(at(0, y), at(0, by0), size_t(bw) * 16);
    for (int64_t y = by0 + ch; y < bh; ++y) std::memcpy(at(0, y), at(0, by0 + ch - 1), size_t(bw) * 16);
    op(B.data(), int(bw), int(bh));
    gw::parallelFor(size_t(ch), [&](size_t row) {
        const int64_t y = int64_t(row);
        std::memcpy(image + ((iy0 + y) * width + ix0) * 4, at(bx0, by0 + y), size_t(cw) * 16);
    });
}
}  // namespace

void GWFaceTuneEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                    GWPreprocessor& preprocessor) {
    faceeffects::beginRetouch(input, output, preprocessor);
    if (input == thumbnail) return;
    const float ae = parameterValueAtIndex(0) / 100.0f;
    // Dividing by 200 yields the 0..0.5 that slimWarp takes.
    const float as = parameterValueAtIndex(1) / 200.0f;
    // Red eyes: the pass has no settled weights and changes nothing, so it is not run.
    const int w = int(output->imageWidth()), h = int(output->imageHeight());
    float* image = output->data();
    const GWPreprocessor::FaceGeometry geometry = preprocessor.getInputFaceRects();

    for (const Rect& E : geometry.eyeRects) {
        if (E == Rect{}) continue;
        const double gx = std::round(0.7 * E.size.width), gy = std::round(0.7 * E.size.height);
        const Rect region{{E.origin.x - gx, E.origin.y - gy}, {E.size.width + 2 * gx, E.size.height + 2 * gy}};
        // For an eye of 100 x 50 the region is 240 x 120 and the radius 45.5, less than the half
        // height of 60, so the bump ends before the upper and lower borders and leaves no step
        // there.
        const float radius = float(std::round(1.3 * E.size.height) * 0.7);
        regionPass(image, w, h, region, [&](float* B, int bw, int bh) {
            grfx::AlignedImage copy(bw, bh);
            std::memcpy(copy.data(), B, copy.floatCount() * sizeof(float));
            bumpDistorsion2(copy.data(), B, bw, bh, ae, radius);
        });
    }
    for (size_t i = 0; i < geometry.faceRects.size(); ++i) {
        Rect F = geometry.faceRects[i];
        // The origin stays, so the extra tenth is added at the high-row end and the centre of the
        // warp moves with it.
        F.size.height += std::round(0.1 * F.size.height);
        if (F == Rect{}) continue;
        const float theta = float(geometry.faceAngles[i]) * float(M_PI) / 180.0f;
        regionPass(image, w, h, F, [&](float* B, int bw, int bh) { slimWarp(B, bw, bh, theta, as); });
    }
}

}  // namespace gw
