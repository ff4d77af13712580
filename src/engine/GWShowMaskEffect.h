#pragma once
// Display overlays painted over a preview in place: the layer mask as a red veil, the
// clipping display, and intensity zones as coloured stripes.
#include <vector>

#include "engine/GWParameter.h"
#include "engine/GWTypes.h"
#include "platform/geometry.h"

namespace gw {

class GWMask;

class GWShowMaskEffect {
public:
    // The image previews the region cropRect (y upwards) of the cropped photo; the mask has the
    // full photo's size. A fully painted mask pixel moves the image about 80 % toward red.
    static void showMask(const GWMask& mask, GWImage& image, Size originalSize, Rect cropRect,
                         const GWCropDescriptionPtr& cropDescription);
    // Leaves the picture as it is (the flags have no display of their own).
    static void showClippedValues(GWImage& image, bool showHighlights, bool shadows);
    // Every channel becomes 1 above the limit, else 0.
    static void showClippedValues(GWImage& image, float clipLimit);
    // Zones by luma, one per colour; the visible ones get stripes in their colour.
    static void showIntensityLevels(GWImage& image, const std::vector<int>& levels,
                                    const std::vector<GWRGBColor>& colors);
};

}  // namespace gw
