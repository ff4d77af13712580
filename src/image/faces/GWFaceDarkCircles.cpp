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
#include "platform/simd.h"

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

// The disk around the eye, in buffer pixels, whose rim gives the patch its colours.
struct EyeDisk {
    int64_t cx, cy, r;
};
EyeDisk eyeDisk(const EyeFrame& e, const gw::faces::CropMapping& mapping) {
    return {mapping.mapX(gw::faces::truncateToInt(e.mx)), mapping.mapY(gw::faces::truncateToInt(e.my)),
            int64_t{gw::faces::truncateToInt(0.8f * e.length)} * mapping.grid.width / mapping.cropWidth};
}

// Within the eye disk, the patched copy takes source + (smoothed rim pixel - source) * mask;
// source, smoothed and mask cover box of the buffer.
void fillEyeDisk(const EyeDisk& disk, const gw::faces::PixelBox& box, const float* source, const float* smoothed,
                 const float* mask, ArgbWindow& patched) {
    const int64_t width = box.x1 - box.x0;
    const int64_t cx = disk.cx, cy = disk.cy, r = disk.r;
    if (r <= 0) return;
    // Pixels outside the patched window never reach a masked pixel through the blur.
    const int64_t yBegin = std::max(cy - r, patched.box.y0), yEnd = std::min(cy + r, patched.box.y1);
    const int64_t xBegin = std::max(cx - r, patched.box.x0), xEnd = std::min(cx + r, patched.box.x1);
    if (yBegin >= yEnd || xBegin >= xEnd) return;
    const float radius = static_cast<float>(r);
    gw::parallelFor(static_cast<size_t>(yEnd - yBegin), [&](size_t row) GW_HOT {
        const int64_t y = yBegin + static_cast<int64_t>(row);
        for (int64_t x = xBegin; x < xEnd; ++x) {
            const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist < 0.0001f || dist > radius) continue;
            const int64_t rimX = gw::faces::truncateToInt(dx / dist * radius + static_cast<float>(cx));
            const int64_t rimY = gw::faces::truncateToInt(dy / dist * radius + static_cast<float>(cy));
            if (rimX < box.x0 || rimX >= box.x1 || rimY < box.y0 || rimY >= box.y1) continue;
            const size_t i = static_cast<size_t>((y - box.y0) * width + x - box.x0);
            const float* rim = smoothed + static_cast<size_t>((rimY - box.y0) * width + rimX - box.x0) * kChannels;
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
    const faces::PixelGrid grid = faces::pixelGrid(pixelsSize);
    if (!grid.valid()) return;
    fixDarkCirclesARGB(pixels, pixelsDst, {0, 0, grid.width, grid.height}, cropRect, orgSize, pixelsSize, amount);
}

namespace {
struct DarkCirclePlan {
    struct Eye {
        EyeFrame frame;
        gw::faces::SoftPolygon polygon;
    };
    std::vector<Eye> eyes;
    gw::faces::PixelBox reach{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};  // masks and eye disks
    int blurRadius = 0;
    float smoothRadius = 0;
};

DarkCirclePlan planDarkCircles(const gw::GWFace& face, const gw::faces::CropMapping& mapping, const gw::Rect& cropRect,
                               const gw::Size& orgSize, const gw::Size& pixelsSize) {
    DarkCirclePlan plan;
    const int width = mapping.grid.width;
    const float magnification = static_cast<float>(orgSize.width / cropRect.width());
    plan.blurRadius = std::max(0, gw::faces::truncateToInt(static_cast<float>(width) * (magnification * 10.0f) / 1024.0f));
    plan.smoothRadius = (26.4f * magnification * static_cast<float>(width)) / 5184.0f;
    auto grow = [&](const gw::faces::PixelBox& w) {
        plan.reach = {std::min(plan.reach.x0, w.x0), std::min(plan.reach.y0, w.y0), std::max(plan.reach.x1, w.x1),
                      std::max(plan.reach.y1, w.y1)};
    };
    for (const auto& [a, c] : {std::pair{36, 39}, std::pair{42, 45}}) {
        const std::optional<EyeFrame> frame = eyeFrame(face, a, c);
        if (!frame) continue;
        DarkCirclePlan::Eye& eye = plan.eyes.emplace_back(DarkCirclePlan::Eye{
            *frame, gw::faces::planSoftPolygon(cropRect, orgSize, pixelsSize, 1.0f, face.getAABB().width(),
                                               darkCircleOutline(face, *frame, c))});
        const gw::faces::PixelBox& w = eye.polygon.window;
        if (w.empty()) continue;
        grow(w);
        const EyeDisk d = eyeDisk(*frame, mapping);
        if (d.r > 0) grow({d.cx - d.r, d.cy - d.r, d.cx + d.r + 1, d.cy + d.r + 1});
    }
    return plan;
}
}  // namespace

faces::PixelBox GWFace::darkCirclesReach(const gw::Rect& cropRect, const gw::Size& orgSize,
                                         const gw::Size& pixelsSize) const {
    const faces::CropMapping mapping = faces::cropMapping(cropRect, orgSize, pixelsSize);
    if (!mapping.valid()) return {};
    const DarkCirclePlan plan = planDarkCircles(*this, mapping, cropRect, orgSize, pixelsSize);
    if (plan.reach.empty()) return {};
    const int64_t m = std::max<int64_t>(plan.blurRadius, grfx::fastGuidedMargin(uint64_t(mapping.grid.width),
                                                                                 uint64_t(mapping.grid.height),
                                                                                 plan.smoothRadius));
    return {std::max<int64_t>(0, plan.reach.x0 - m), std::max<int64_t>(0, plan.reach.y0 - m),
            std::min<int64_t>(mapping.grid.width, plan.reach.x1 + m),
            std::min<int64_t>(mapping.grid.height, plan.reach.y1 + m)};
}

void GWFace::fixDarkCirclesARGB(const float* pixels, float* pixelsDst, const faces::PixelBox& box,
                                const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& pixelsSize,
                                float amount) const {
    const faces::CropMapping mapping = faces::cropMapping(cropRect, orgSize, pixelsSize);
    const faces::PixelGrid grid = mapping.grid;
    if (!grid.valid() || box.empty()) return;
    GW_REQUIRE(pixels && pixelsDst, "pixels");
    GW_REQUIRE(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= grid.width && box.y1 <= grid.height, "box inside the image");
    const int64_t width = box.x1 - box.x0, height = box.y1 - box.y0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto copySource = [&] {
        gw::parallelForRange(count, [&](size_t begin, size_t end) GW_HOT {
            for (size_t i = begin; i < end; ++i) copyColour(pixels + i * kChannels, pixelsDst + i * kChannels);
        }, 4096);
    };
    // Nothing to add: the source as it is, bit for bit.
    if (amount == 0.0f || !mapping.valid()) return copySource();

    // The two eye outlines and the window their masks and the blur of the patch can reach.
    const DarkCirclePlan plan = planDarkCircles(*this, mapping, cropRect, orgSize, pixelsSize);
    const int blurRadius = plan.blurRadius;
    faces::PixelBox reach{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const auto& eye : plan.eyes) {
        const faces::PixelBox& w = eye.polygon.window;
        if (w.empty()) continue;
        reach = {std::min(reach.x0, w.x0), std::min(reach.y0, w.y0), std::max(reach.x1, w.x1), std::max(reach.y1, w.y1)};
    }
    if (reach.empty()) return copySource();
    auto local = [&](int64_t x, int64_t y) { return static_cast<size_t>((y - box.y0) * width + x - box.x0); };
    ArgbWindow patched;
    patched.box = {std::max<int64_t>(box.x0, reach.x0 - blurRadius), std::max<int64_t>(box.y0, reach.y0 - blurRadius),
                   std::min<int64_t>(box.x1, reach.x1 + blurRadius), std::min<int64_t>(box.y1, reach.y1 + blurRadius)};
    if (patched.box.empty()) return copySource();
    patched.pixels = grfx::AlignedImage(patched.width(), patched.height());
    gw::parallelFor(static_cast<size_t>(patched.height()), [&](size_t row) GW_HOT {
        const int64_t y = patched.box.y0 + static_cast<int64_t>(row);
        std::memcpy(patched.at(patched.box.x0, y), pixels + local(patched.box.x0, y) * kChannels,
                    static_cast<size_t>(patched.width()) * kChannels * sizeof(float));
    });

    grfx::AlignedImage smoothed(width, height);
    grfx::guided_filter_fast_box<grfx::pixel_t>(pixels, nullptr, smoothed.data(), static_cast<uint64_t>(grid.width),
                                                static_cast<uint64_t>(grid.height),
                                                {box.x0, box.y0, box.x1, box.y1}, plan.smoothRadius, 0.08f);
    grfx::Plane mask = faces::zeroedPlane({static_cast<int>(width), static_cast<int>(height)});
    const faces::MaskTarget target{mask.data(), box.x0, box.y0, static_cast<int>(width), static_cast<int>(height)};
    for (const auto& eye : plan.eyes) {
        faces::drawSoftPolygon(target, eye.polygon);
        fillEyeDisk(eyeDisk(eye.frame, mapping), box, pixels, smoothed.data(), mask.data(), patched);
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
    gw::parallelFor(static_cast<size_t>(height), [&](size_t row) GW_HOT {
        const int64_t y = box.y0 + static_cast<int64_t>(row);
        for (int64_t x = box.x0; x < box.x1; ++x) {
            const size_t i = local(x, y);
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
