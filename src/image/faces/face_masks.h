#pragma once
// The soft-polygon machinery behind the face masks and the dark-circle correction:
// landmark-to-mask mapping, zeroed scratch planes and the per-pixel maximum merge.
#include <cstdint>
#include <vector>

#include "kernels/buffers.h"
#include "image/faces/GWFace.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw::faces {

// Truncation toward zero, with NaN read as 0 and values beyond int32 clamped, so that a
// broken coordinate cannot make the conversion undefined.
int32_t truncateToInt(double value);

// Luma of one ARGB pixel.
inline float luma(const float* argb) {
    return 0.299f * argb[1] + 0.587f * argb[2] + 0.114f * argb[3];
}

// A mask size or crop in whole pixels; valid() is false for anything below one pixel.
struct PixelGrid {
    int width = 0;
    int height = 0;
    bool valid() const { return width > 0 && height > 0; }
};
PixelGrid pixelGrid(const gw::Size& size);

// Where a full-size point (origin top-left) lands in a buffer of size grid that covers
// cropRect (origin bottom-left, y up) of an image orgHeight pixels high; the point is read
// as integers. Nothing when the crop is narrower or lower than one pixel.
struct CropMapping {
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0, orgHeight = 0;
    PixelGrid grid;
    bool valid() const { return cropWidth >= 1 && cropHeight >= 1 && grid.valid(); }
    int32_t mapX(double x) const;
    int32_t mapY(double y) const;
};
CropMapping cropMapping(const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& bufferSize);

// A plane of grid's size filled with zeros; throws std::bad_alloc when memory is short.
grfx::Plane zeroedPlane(PixelGrid grid);

// mask[i] = max(mask[i], value(i)) over a grid, rows in parallel.
template <class ValueAt>
void mergeMax(float* mask, PixelGrid grid, ValueAt value) {
    const size_t width = static_cast<size_t>(grid.width);
    gw::parallelFor(static_cast<size_t>(grid.height), [&](size_t y) GW_HOT {
        float* row = mask + y * width;
        for (size_t x = 0; x < width; ++x) {
            const float v = value(y * width + x);
            if (v > row[x]) row[x] = v;
        }
    });
}

// Where a mask is drawn: the rectangle [x, x + width) x [y, y + height) of the mask grid,
// stored in its own rows (the whole mask when it starts at 0 and has the grid's size).
struct MaskTarget {
    float* data = nullptr;
    int64_t x = 0, y = 0;
    int width = 0, height = 0;
};
inline MaskTarget wholeMask(float* data, PixelGrid grid) {
    return {data, 0, 0, grid.width, grid.height};
}

// A rectangle of pixels [x0, x1) x [y0, y1).
struct PixelBox {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// A polygon mapped into a mask grid with its blur radius, max(10, q * mw * (landmarkBoxWidth /
// 500) * 2 * blurRadiusScale / 1024) with q the crop's magnification, and the window of the
// grid that drawing it can change (empty when it draws nothing).
struct SoftPolygon {
    std::vector<int32_t> vertices;  // x, y pairs in mask pixels
    int blurRadius = 0;
    PixelBox window;
};
SoftPolygon planSoftPolygon(const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                            float blurRadiusScale, double landmarkBoxWidth, const std::vector<gw::Point>& points);

// Fills the polygon with 1 in a zeroed plane, box-blurs it and merges the result into the
// target by the per-pixel maximum. The values inside the target do not depend on its extent.
void drawSoftPolygon(const MaskTarget& target, const SoftPolygon& polygon);

}  // namespace gw::faces
