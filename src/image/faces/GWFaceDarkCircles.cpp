// Dark-circle correction: under each eye, fill the region below the lower lid with colour
// taken radially from a ring around the eye in a smoothed copy, blur it, and add back only
// what is brighter than the smoothed image. The patched copy and its blur exist only over the
// window the two eye masks can reach, so a full-size photo needs one smoothed copy and a mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "image/faces/GWFace.h"
#include "image/faces/face_masks.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace {

constexpr int kChannels = 4;

void copyColour(const float* src, float* dst) {
    if (src != dst) std::memcpy(dst + 1, src + 1, 3 * sizeof(float));
}

// One eye between its corners P1 and P2: centre M, length L, direction u and v = (-u.y, u.x)
// (away from the brow for an upright face).
struct EyeFrame {
    gw::Point p1, p2;
    float mx, my, length, ux, uy;
};

// Nothing when the corners coincide: the eye then has no direction.
std::optional<EyeFrame> eyeFrame(const gw::GWFace& face, int cornerA, int cornerC) {
    EyeFrame e;
    e.p1 = face.landmark(cornerA);
    e.p2 = face.landmark(cornerC);
    const float dx = static_cast<float>(e.p2.x - e.p1.x), dy = static_cast<float>(e.p2.y - e.p1.y);
    e.length = std::sqrt(dx * dx + dy * dy);
    if (!(e.length > 0.0f)) return std::nullopt;
    e.mx = static_cast<float>(e.p1.x + e.p2.x) / 2.0f;
    e.my = static_cast<float>(e.p1.y + e.p2.y) / 2.0f;
    e.ux = dx / e.length;
    e.uy = dy / e.length;
    return e;
}

// The arc under the eye and the lower lid (landmarks c + 2, c + 1), enlarged and lowered.
gw::GWFace::PointList darkCircleOutline(const gw::GWFace& face, const EyeFrame& e, int cornerC) {
    gw::GWFace::PointList outline = gw::GWFace::getArcFrom(e.p1, e.p2, -0.95f, 10);
    outline.push_back(face.landmark(cornerC + 2));
    outline.push_back(face.landmark(cornerC + 1));
    const float vx = -e.uy, vy = e.ux;
    for (gw::Point& p : outline) {
        const float px = static_cast<float>(gw::faces::truncateToInt(p.x)) - e.mx;
        const float py = static_cast<float>(gw::faces::truncateToInt(p.y)) - e.my;
        const float a0 = e.ux * px + e.uy * py, b0 = vx * px + vy * py;
        p = {e.mx + 1.3f * a0 * e.ux + 1.5f * b0 * vx + 0.17f * e.length * vx,
             e.my + 1.3f * a0 * e.uy + 1.5f * b0 * vy + 0.17f * e.length * vy};
    }
    return outline;
}

// An ARGB copy of the pixels inside box, in its own rows.
struct ArgbWindow {
    gw::faces::PixelBox box;
    grfx::AlignedImage pixels;
    int width() const { return static_cast<int>(box.x1 - box.x0); }
    int height() const { return static_cast<int>(box.y1 - box.y0); }
    float* at(int64_t x, int64_t y) {
        return pixels.data() + (static_cast<size_t>(y - box.y0) * static_cast<size_t>(width()) +
                                static_cast<size_t>(x - box.x0)) * kChannels;
    }
};

// Within the eye disk, the patched copy takes source + (smoothed rim pixel - source) * mask.
void fillEyeDisk(const EyeFrame& e, const gw::faces::CropMapping& mapping, const float* source,
                 const float* smoothed, const float* mask, ArgbWindow& patched) {
    const int width = mapping.grid.width, height = mapping.grid.height;
    const int64_t cx = mapping.mapX(gw::faces::truncateToInt(e.mx));
    const int64_t cy = mapping.mapY(gw::faces::truncateToInt(e.my));
    const int64_t r = int64_t{gw::faces::truncateToInt(0.8f * e.length)} * width / mapping.cropWidth;
    if (r <= 0) return;
    // Pixels outside the patched window never reach a masked pixel through the blur.
    const int64_t yBegin = std::max(cy - r, patched.box.y0), yEnd = std::min(cy + r, patched.box.y1);
    const int64_t xBegin = std::max(cx - r, patched.box.x0), xEnd = std::min(cx + r, patched.box.x1);
    if (yBegin >= yEnd || xBegin >= xEnd) return;
    const float radius = static_cast<float>(r);
    gw::parallelFor(static_cast<size_t>(yEnd - yBegin), [&](size_t row) {
        const int64_t y = yBegin + static_cast<int64_t>(row);
        for (int64_t x = xBegin; x < xEnd; ++x) {
            const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist < 0.0001f || dist > radius) continue;
            const int64_t rimX = gw::faces::truncateToInt(dx / dist * radius + static_cast<float>(cx));
            const int64_t rimY = gw::faces::truncateToInt(dy / dist * radius + static_cast<float>(cy));
            if (rimX < 0 || rimX >= width || rimY < 0 || rimY >= height) continue;
            const size_t i = static_cast<size_t>(y * width + x);
            const float* rim = smoothed + static_cast<size_t>(rimY * width + rimX) * kChannels;
            float* out = patched.at(x, y);
            for (int c = 1; c < kChannels; ++c) {
                const float s = source[i * kChannels + c];
                out[c] = s + (rim[c] - s) * mask[i];
            }
        }
    });
}

}  // namespace

namespace gw {

void GWFace::fixDarkCirclesARGB(const float* pixels, float* pixelsDst, const gw::Rect& cropRect,
                                const gw::Size& orgSize, const gw::Size& pixelsSize, float amount) const {
    const faces::CropMapping mapping = faces::cropMapping(cropRect, orgSize, pixelsSize);
    const faces::PixelGrid grid = mapping.grid;
    if (!grid.valid()) return;
    GW_REQUIRE(pixels && pixelsDst, "pixels");
    const int width = grid.width, height = grid.height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto copySource = [&] {
        gw::parallelForRange(count, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) copyColour(pixels + i * kChannels, pixelsDst + i * kChannels);
        }, 4096);
    };
    // Nothing to add: the source as it is, bit for bit.
    if (amount == 0.0f || !mapping.valid()) return copySource();

    // The two eye outlines and the window their masks and the blur of the patch can reach.
    const float magnification = static_cast<float>(orgSize.width / cropRect.width());
    const int blurRadius =
        std::max(0, faces::truncateToInt(static_cast<float>(width) * (magnification * 10.0f) / 1024.0f));
    struct Eye {
        EyeFrame frame;
        faces::SoftPolygon polygon;
    };
    std::vector<Eye> eyes;
    faces::PixelBox reach{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const auto& [a, c] : {std::pair{36, 39}, std::pair{42, 45}}) {
        const std::optional<EyeFrame> frame = eyeFrame(*this, a, c);
        if (!frame) continue;
        Eye& eye = eyes.emplace_back(Eye{*frame, faces::planSoftPolygon(cropRect, orgSize, pixelsSize, 1.0f,
                                                                          getAABB().width(),
                                                                          darkCircleOutline(*this, *frame, c))});
        const faces::PixelBox& w = eye.polygon.window;
        if (w.empty()) continue;
        reach = {std::min(reach.x0, w.x0), std::min(reach.y0, w.y0), std::max(reach.x1, w.x1), std::max(reach.y1, w.y1)};
    }
    if (reach.empty()) return copySource();
    ArgbWindow patched;
    patched.box = {std::max<int64_t>(0, reach.x0 - blurRadius), std::max<int64_t>(0, reach.y0 - blurRadius),
                   std::min<int64_t>(width, reach.x1 + blurRadius), std::min<int64_t>(height, reach.y1 + blurRadius)};
    patched.pixels = grfx::AlignedImage(patched.width(), patched.height());
    gw::parallelFor(static_cast<size_t>(patched.height()), [&](size_t row) {
        const int64_t y = patched.box.y0 + static_cast<int64_t>(row);
        std::memcpy(patched.at(patched.box.x0, y), pixels + static_cast<size_t>(y * width + patched.box.x0) * kChannels,
                    static_cast<size_t>(patched.width()) * kChannels * sizeof(float));
    });

    grfx::AlignedImage smoothed(width, height);
    guided_filter_argb_fast(pixels, smoothed.data(), static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            (26.4f * magnification * static_cast<float>(width)) / 5184.0f, 0.08f);
    grfx::Plane mask = faces::zeroedPlane(grid);
    for (const Eye& eye : eyes) {
        faces::drawSoftPolygon(faces::wholeMask(mask.data(), grid), eye.polygon);
        fillEyeDisk(eye.frame, mapping, pixels, smoothed.data(), mask.data(), patched);
    }
    ArgbWindow blurred;
    blurred.box = patched.box;
    blurred.pixels = grfx::AlignedImage(patched.width(), patched.height());
    RDFX_FastBlurARGBFFFF(blurred.pixels.data(), patched.pixels.data(), patched.width(), patched.height(), blurRadius);
    patched.pixels = {};

    // dst = src + amount * m * (max(B, S) - S): the difference is never negative, so a positive
    // amount only lightens. The mask is zero outside the window.
    const float* s = smoothed.data();
    const float* m = mask.data();
    gw::parallelFor(static_cast<size_t>(height), [&](size_t row) {
        const int64_t y = static_cast<int64_t>(row);
        for (int64_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y * width + x);
            const float* src = pixels + i * kChannels;
            float* dst = pixelsDst + i * kChannels;
            const float weight = std::clamp(m[i], 0.0f, 1.0f);
            const bool inside = x >= blurred.box.x0 && x < blurred.box.x1 && y >= blurred.box.y0 && y < blurred.box.y1;
            if (!(weight > 0.0f) || !inside) {
                copyColour(src, dst);
                continue;
            }
            const float* sp = s + i * kChannels;
            float bp[kChannels];
            std::memcpy(bp, blurred.at(x, y), sizeof bp);
            const float lumaS = faces::luma(sp), lumaB = faces::luma(bp);
            if (lumaB > 2.5f * lumaS && lumaB > 0.0f) {
                const float scale = 2.5f * lumaS / lumaB;
                for (int c = 1; c < kChannels; ++c) bp[c] *= scale;
            }
            for (int c = 1; c < kChannels; ++c) dst[c] = src[c] + amount * weight * (std::max(bp[c], sp[c]) - sp[c]);
        }
    });
}

}  // namespace gw
