/*
 * Turns landmark polygons, given in full-size image coordinates, into soft-edged shapes in a float
 * mask. planSoftPolygon does the geometry without touching a pixel: it maps the points through a
 * CropMapping, derives the blur radius and bounds the affected window. drawSoftPolygon then fills
 * and blurs in scratch planes of that window's size and merges the result into the target. Because
 * the merge keeps the larger value, overlapping polygons do not add up and their drawing order
 * does not matter.
 */
#include "image/faces/face_masks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/RD_Effects.h"
#include "kernels/fill_polygon.h"
#include "platform/error.h"

namespace gw::faces {

namespace {
// Keeps the radius arithmetic far from int overflow; no real mask comes near it.
constexpr double kMaxBlurRadius = 1 << 20;

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
}  // namespace

// NaN is tested first because it fails both range comparisons and would reach the cast. In range,
// -2.7 becomes -2.
int32_t truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

PixelGrid pixelGrid(const gw::Size& size) {
    return {truncateToInt(size.width), truncateToInt(size.height)};
}

// Call only on a valid() mapping, since cropWidth divides. With cropX 100, cropWidth 400 and a
// grid 200 wide, x = 300 lands on 200 * 200 / 400 = 100. Points outside the crop are not clamped
// to the grid.
int32_t CropMapping::mapX(double x) const {
    return clampToInt32((int64_t{truncateToInt(x)} - cropX) * grid.width / cropWidth);
}

// Flips the crop's y axis: its top edge lies orgHeight - cropY - cropHeight below the image top.
// For 1000, 100 and 400 that is 500, so y = 600 in a grid 200 high gives 100 * 200 / 400 = 50.
int32_t CropMapping::mapY(double y) const {
    return clampToInt32((int64_t{truncateToInt(y)} - orgHeight + cropY + cropHeight) * grid.height / cropHeight);
}

CropMapping cropMapping(const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& bufferSize) {
    CropMapping m;
    m.cropX = truncateToInt(cropRect.x());
    m.cropY = truncateToInt(cropRect.y());
    m.cropWidth = truncateToInt(cropRect.width());
    m.cropHeight = truncateToInt(cropRect.height());
    m.orgHeight = truncateToInt(orgSize.height);
    m.grid = pixelGrid(bufferSize);
    return m;
}

grfx::Plane zeroedPlane(PixelGrid grid) {
    grfx::Plane plane(grid.width, grid.height);
    std::fill_n(plane.data(), plane.pixelCount(), 0.0f);
    return plane;
}

SoftPolygon planSoftPolygon(const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                            float blurRadiusScale, double landmarkBoxWidth, const std::vector<gw::Point>& points) {
    SoftPolygon plan;
    const CropMapping mapping = cropMapping(cropRect, orgSize, maskSize);
    // The default plan has an empty window, which drawSoftPolygon skips. Past this check the crop
    // is at least one pixel wide, so the division for the magnification is sound.
    if (!mapping.valid() || points.empty()) return plan;

    const PixelGrid grid = mapping.grid;
    const float magnification = static_cast<float>(orgSize.width / cropRect.width());
    const float doubledScale = 2.0f * blurRadiusScale;
    // A 4000 pixel image cropped to 2000, a 1024 wide mask, a landmark box of 2500 and a scale of
    // 1 give 2 * 1024 * 5 * 2 / 1024 = 20.
    const double radius = double{magnification} * grid.width * (landmarkBoxWidth / 500.0) * double{doubledScale} / 1024.0;
    // The argument order matters: std::max returns its first argument when the second is NaN, so
    // the cast sees 10.
    plan.blurRadius = static_cast<int>(std::min(std::max(10.0, radius), kMaxBlurRadius));

    plan.vertices.reserve(points.size() * 2);
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (const gw::Point& p : points) {
        const int32_t x = mapping.mapX(p.x), y = mapping.mapY(p.y);
        plan.vertices.push_back(x);
        plan.vertices.push_back(y);
        minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
        minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
    }
    // Only a window around the polygon can change: its fill grown by the blur radius and one
    // zero pixel, so that the blur's repeated window edges read the zeros the whole plane has.
    const int64_t r = plan.blurRadius;
    // Vertices from 40 to 60 with radius 10 give [29, 71), clipped to the grid. A polygon far
    // outside the grid ends with x0 >= x1 or y0 >= y1, which counts as empty.
    plan.window = {std::max<int64_t>(0, minX - r - 1), std::max<int64_t>(0, minY - r - 1),
                   std::min<int64_t>(grid.width, maxX + r + 1), std::min<int64_t>(grid.height, maxY + r + 1)};
    return plan;
}

void drawSoftPolygon(const MaskTarget& target, const SoftPolygon& plan) {
    const PixelBox& w = plan.window;
    if (w.empty() || target.width <= 0 || target.height <= 0) return;
    GW_REQUIRE(target.data, "mask");
    const PixelGrid window{static_cast<int>(w.x1 - w.x0), static_cast<int>(w.y1 - w.y0)};
    // A shifted copy, so the caller's plan stays usable for another target. Shifted vertices can
    // still be negative where the polygon crosses the grid's left or top edge.
    std::vector<int32_t> vertices = plan.vertices;
    for (size_t i = 0; i < vertices.size(); i += 2) {
        vertices[i] = static_cast<int32_t>(vertices[i] - w.x0);
        vertices[i + 1] = static_cast<int32_t>(vertices[i + 1] - w.y0);
    }

    grfx::Plane filled = zeroedPlane(window);
    fillPolygonGray(filled.data(), window.width, window.height, vertices.data(), static_cast<int>(vertices.size() / 2),
                    1.0f);
    grfx::Plane blurred(window.width, window.height);
    RDFX_FastBlurPlanarF(blurred.data(), filled.data(), window.width, window.height, plan.blurRadius);

    // Merge where the window meets the target.
    const int64_t mx0 = std::max(w.x0, target.x), mx1 = std::min(w.x1, target.x + target.width);
    const int64_t my0 = std::max(w.y0, target.y), my1 = std::min(w.y1, target.y + target.height);
    if (mx0 >= mx1 || my0 >= my1) return;
    // Each task writes one target row, so rows need no lock.
    gw::parallelFor(static_cast<size_t>(my1 - my0), [&](size_t row) {
        const int64_t y = my0 + static_cast<int64_t>(row);
        // Both pointers start at the first shared pixel, each relative to its own buffer: with
        // w.x0 = 29 and target.x = 50, out starts at column 0 and in at column 21.
        float* out = target.data + static_cast<size_t>(y - target.y) * static_cast<size_t>(target.width) +
                     static_cast<size_t>(mx0 - target.x);
        const float* in = blurred.data() + static_cast<size_t>(y - w.y0) * static_cast<size_t>(window.width) +
                          static_cast<size_t>(mx0 - w.x0);
        for (int64_t x = 0; x < mx1 - mx0; ++x)
            if (in[x] > out[x]) out[x] = in[x];
    });
}

}  // namespace gw::faces
