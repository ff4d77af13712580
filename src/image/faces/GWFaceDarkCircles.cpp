// Dark-circle correction: under each eye, fill the region below the lower lid with colour
// taken radially from a ring around the eye in a smoothed copy, blur it, and add back only
// what is brighter than the smoothed image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/faces/GWFace.h"
#include "image/faces/face_masks.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace {

constexpr int kChannels = 4;

void copyColour(const float* src, float* dst, size_t pixels) {
    if (src == dst) return;
    gw::parallelForRange(pixels, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) std::memcpy(dst + i * kChannels + 1, src + i * kChannels + 1, 3 * sizeof(float));
    }, 4096);
}

}  // namespace

namespace gw {

void GWFace::darkCircleEye(int cornerA, int cornerC, const float* source, const float* smoothed, float* mask,
                           float* patched, const gw::GWRect& cropRect, const gw::GWSize& orgSize, int width,
                           int height) const {
    const gw::GWPoint p1 = landmark(cornerA), p2 = landmark(cornerC);
    const float dx = static_cast<float>(p2.x - p1.x), dy = static_cast<float>(p2.y - p1.y);
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return;  // coincident corners give the eye no direction
    const float mx = static_cast<float>(p1.x + p2.x) / 2.0f, my = static_cast<float>(p1.y + p2.y) / 2.0f;
    const float ux = dx / length, uy = dy / length;
    const float vx = -uy, vy = ux;

    // The arc under the eye and the lower lid, enlarged and lowered.
    PointList outline = getArcFrom(p1, p2, -0.95f, 10);
    outline.push_back(landmark(cornerC + 2));
    outline.push_back(landmark(cornerC + 1));
    for (gw::GWPoint& p : outline) {
        const float px = static_cast<float>(gw::faces::truncateToInt(p.x)) - mx;
        const float py = static_cast<float>(gw::faces::truncateToInt(p.y)) - my;
        const float a0 = ux * px + uy * py, b0 = vx * px + vy * py;
        p = {mx + 1.3f * a0 * ux + 1.5f * b0 * vx + 0.17f * length * vx,
             my + 1.3f * a0 * uy + 1.5f * b0 * vy + 0.17f * length * vy};
    }
    const gw::GWSize bufferSize{double(width), double(height)};
    getMaskF(mask, cropRect, orgSize, bufferSize, 1.0f, outline);

    // Fill the eye disk from its rim in the smoothed image, weighted by the mask.
    const gw::faces::CropMapping mapping = gw::faces::cropMapping(cropRect, orgSize, bufferSize);
    const int64_t cx = mapping.mapX(gw::faces::truncateToInt(mx));
    const int64_t cy = mapping.mapY(gw::faces::truncateToInt(my));
    const int64_t r = int64_t{gw::faces::truncateToInt(0.8f * length)} * width / mapping.cropWidth;
    if (r <= 0) return;
    const int64_t yBegin = std::max<int64_t>(0, cy - r), yEnd = std::min<int64_t>(height, cy + r);
    const int64_t xBegin = std::max<int64_t>(0, cx - r), xEnd = std::min<int64_t>(width, cx + r);
    if (yBegin >= yEnd || xBegin >= xEnd) return;
    const float radius = static_cast<float>(r);
    gw::parallelFor(static_cast<size_t>(yEnd - yBegin), [&](size_t row) {
        const int64_t y = yBegin + static_cast<int64_t>(row);
        for (int64_t x = xBegin; x < xEnd; ++x) {
            const float ddx = static_cast<float>(x - cx), ddy = static_cast<float>(y - cy);
            const float dist = std::sqrt(ddx * ddx + ddy * ddy);
            if (dist < 0.0001f || dist > radius) continue;
            const int64_t rimX = gw::faces::truncateToInt(ddx / dist * radius + static_cast<float>(cx));
            const int64_t rimY = gw::faces::truncateToInt(ddy / dist * radius + static_cast<float>(cy));
            if (rimX < 0 || rimX >= width || rimY < 0 || rimY >= height) continue;
            const size_t i = static_cast<size_t>(y * width + x);
            const size_t rim = static_cast<size_t>(rimY * width + rimX);
            const float weight = mask[i];
            for (int c = 1; c < kChannels; ++c) {
                const float s = source[i * kChannels + c];
                patched[i * kChannels + c] = s + (smoothed[rim * kChannels + c] - s) * weight;
            }
        }
    });
}

void GWFace::fixDarkCirclesARGB(const float* pixels, float* pixelsDst, const gw::GWRect& cropRect,
                                const gw::GWSize& orgSize, const gw::GWSize& pixelsSize, float amount) const {
    const gw::faces::CropMapping mapping = gw::faces::cropMapping(cropRect, orgSize, pixelsSize);
    const gw::faces::PixelGrid grid = mapping.grid;
    if (!grid.valid()) return;
    GW_REQUIRE(pixels && pixelsDst, "pixels");
    const int width = grid.width, height = grid.height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Nothing to add: the source as it is, bit for bit.
    if (amount == 0.0f || !mapping.valid()) {
        copyColour(pixels, pixelsDst, count);
        return;
    }

    const float magnification = static_cast<float>(orgSize.width / cropRect.width);
    grfx::Plane mask = gw::faces::zeroedPlane(grid);
    grfx::AlignedImage smoothed(width, height);
    guided_filter_argb_fast(pixels, smoothed.data(), static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            (26.4f * magnification * static_cast<float>(width)) / 5184.0f, 0.08f);

    grfx::AlignedImage blurred(width, height);
    {
        grfx::AlignedImage patched(width, height);
        std::memcpy(patched.data(), pixels, count * kChannels * sizeof(float));
        darkCircleEye(36, 39, pixels, smoothed.data(), mask.data(), patched.data(), cropRect, orgSize, width, height);
        darkCircleEye(42, 45, pixels, smoothed.data(), mask.data(), patched.data(), cropRect, orgSize, width, height);
        const int blurRadius =
            gw::faces::truncateToInt(static_cast<float>(width) * (magnification * 10.0f) / 1024.0f);
        RDFX_FastBlurARGBFFFF(blurred.data(), patched.data(), width, height, std::max(0, blurRadius));
    }

    // dst = src + amount * m * (max(B, S) - S): the difference is never negative, so a positive
    // amount only lightens.
    const float* s = smoothed.data();
    float* b = blurred.data();
    const float* m = mask.data();
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * static_cast<size_t>(width), end = i + static_cast<size_t>(width); i < end; ++i) {
            const float* sp = s + i * kChannels;
            float* bp = b + i * kChannels;
            const float* src = pixels + i * kChannels;
            float* dst = pixelsDst + i * kChannels;
            const float weight = std::clamp(m[i], 0.0f, 1.0f);
            if (!(weight > 0.0f)) {
                if (src != dst) std::memcpy(dst + 1, src + 1, 3 * sizeof(float));
                continue;
            }
            const float lumaS = gw::faces::luma(sp), lumaB = gw::faces::luma(bp);
            if (lumaB > 2.5f * lumaS && lumaB > 0.0f) {
                const float scale = 2.5f * lumaS / lumaB;
                for (int c = 1; c < kChannels; ++c) bp[c] *= scale;
            }
            for (int c = 1; c < kChannels; ++c)
                dst[c] = src[c] + amount * weight * (std::max(bp[c], sp[c]) - sp[c]);
        }
    });
}

}  // namespace gw
