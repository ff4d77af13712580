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

int32_t truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

PixelGrid pixelGrid(const gw::GWSize& size) {
    return {truncateToInt(size.width), truncateToInt(size.height)};
}

int32_t CropMapping::mapX(double x) const {
    return clampToInt32((int64_t{truncateToInt(x)} - cropX) * grid.width / cropWidth);
}

int32_t CropMapping::mapY(double y) const {
    return clampToInt32((int64_t{truncateToInt(y)} - orgHeight + cropY + cropHeight) * grid.height / cropHeight);
}

CropMapping cropMapping(const gw::GWRect& cropRect, const gw::GWSize& orgSize, const gw::GWSize& bufferSize) {
    CropMapping m;
    m.cropX = truncateToInt(cropRect.x);
    m.cropY = truncateToInt(cropRect.y);
    m.cropWidth = truncateToInt(cropRect.width);
    m.cropHeight = truncateToInt(cropRect.height);
    m.orgHeight = truncateToInt(orgSize.height);
    m.grid = pixelGrid(bufferSize);
    return m;
}

grfx::Plane zeroedPlane(PixelGrid grid) {
    grfx::Plane plane(grid.width, grid.height);
    std::fill_n(plane.data(), plane.pixelCount(), 0.0f);
    return plane;
}

void drawSoftPolygon(float* mask, const gw::GWRect& cropRect, const gw::GWSize& orgSize, const gw::GWSize& maskSize,
                     float blurRadiusScale, double landmarkBoxWidth, const std::vector<gw::GWPoint>& points) {
    const CropMapping mapping = cropMapping(cropRect, orgSize, maskSize);
    if (!mapping.valid() || points.empty()) return;
    GW_REQUIRE(mask, "mask");

    std::vector<int32_t> vertices;
    vertices.reserve(points.size() * 2);
    for (const gw::GWPoint& p : points) {
        vertices.push_back(mapping.mapX(p.x));
        vertices.push_back(mapping.mapY(p.y));
    }
    const PixelGrid grid = mapping.grid;
    grfx::Plane filled = zeroedPlane(grid);
    fillPolygonGray(filled.data(), grid.width, grid.height, vertices.data(), static_cast<int>(points.size()), 1.0f);

    const float magnification = static_cast<float>(orgSize.width / cropRect.width);
    const float doubledScale = 2.0f * blurRadiusScale;
    const double radius = double{magnification} * grid.width * (landmarkBoxWidth / 500.0) * double{doubledScale} / 1024.0;
    const int blurRadius = static_cast<int>(std::min(std::max(10.0, radius), kMaxBlurRadius));

    grfx::Plane blurred(grid.width, grid.height);
    RDFX_FastBlurPlanarF(blurred.data(), filled.data(), grid.width, grid.height, blurRadius);
    mergeMax(mask, grid, [&](size_t i) { return blurred.data()[i]; });
}

}  // namespace gw::faces
