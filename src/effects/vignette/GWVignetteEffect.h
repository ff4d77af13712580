#pragma once
// Darkens (negative amount) or lightens (positive amount) the image outside a rounded
// outline laid in the full photo's coordinates about a user-placed centre, feathered by
// three box blurs; can brighten the inside.
#include <cstdint>
#include <vector>

#include "engine/GWEffect.h"

namespace gw {

class GWVignetteEffect : public GWEffect {
    GW_ENGINE_CLASS(GWVignetteEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

namespace vignette {

struct Point {
    double x, y;
};

// One row of the outline: inside from left (inclusive) to right (exclusive) at row y.
struct RowSpan {
    int32_t left = 0, right = 0, y = 0;
    bool set = false;
};

// Orders two points by y, ascending.
int compare(const void* a, const void* b);

// Fills rows (nrows of them) from the points sorted by y, mirrored about the middle row,
// then fills gaps from the row above and numbers the rows from row 0's y.
void createVignetteXOffsets(const std::vector<Point>& sorted, std::vector<RowSpan>& rows, int32_t offsetX,
                            int32_t offsetY, int32_t frameWidth, int32_t frameHeight);

// Clears the inside of every row in an 8-bit mask of maskWidth x maskHeight (255 outside),
// the rows shifted by margin in both directions.
void createVignette(const std::vector<RowSpan>& rows, uint8_t* mask, int64_t maskWidth, int64_t maskHeight,
                    int32_t margin);

}  // namespace vignette

}  // namespace gw
