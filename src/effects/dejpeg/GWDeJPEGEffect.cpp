/*
 * Supplies the parameter table and a work estimate, and renders by reading the eight values and
 * then leaving the image to the base class.
 */
#include "effects/dejpeg/GWDeJPEGEffect.h"

#include "effects/effect_common.h"

namespace gw {

using effects::literalSeparator;

// Row order fixes the indices: the separator takes index 0, so the eight values sit at 1 to 8, the
// range processImage reads.
GWParameterArray GWDeJPEGEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                            display name        min    max  default
        literalSeparator("Denoise"),
        {"GWDeJPEGEffect_Amount",                "Amount",             0,   100,     0},
        {"GWDeJPEGEffect_AmountSmooth",          "AmountSmooth",       0,   100,   100},
        {"GWDeJPEGEffect_AmountDetail",          "AmountDetail",       0,   100,   100},
        {"GWDeJPEGEffect_Denoise",               "Denoise",            0,   100,    50},
        {"GWDeJPEGEffect_MinNoiseLevel",         "MinNoiseLevel",      0,   100,     0},
        {"GWDeJPEGEffect_MaxNoiseLevel",         "MaxNoiseLevel",      0,   300,   100},
        {"GWDeJPEGEffect_SmoothRad",             "SmoothRad",          0,   100,    50},
        {"GWDeJPEGEffect_SmoothEps",             "SmoothEps",          0,   100,    50},
    });
}

// Counts three units of work per pixel, so 1000 x 800 gives 2,400,000. The image is dereferenced
// and must not be null.
int64_t GWDeJPEGEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return int64_t(effects::pixelCount(*image)) * 3;
}

void GWDeJPEGEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                  GWPreprocessor& preprocessor) {
    // The values are read as the denoiser would read them; no pixel changes.
    for (size_t i = 1; i <= 8; ++i) (void)parameterValueAtIndex(i);
    GWEffect::processImage(input, output, thumbnail, preprocessor);
}

}  // namespace gw
