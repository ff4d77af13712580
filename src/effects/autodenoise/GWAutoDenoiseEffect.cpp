/*
 * Stores the incoming pixels in the preprocessor's image cached under GWDenoisedColorPixelsKey, if
 * there is one, then hands over to the base class's processImage. No denoise filter is called
 * here; the coarse and fine amounts feed the work estimate. The getters read parameters by
 * position, counting the separator as index 0, so the list's order and the getters must change
 * together.
 */
#include "effects/autodenoise/GWAutoDenoiseEffect.h"

#include <cmath>

#include "denoise/gw_denoise.h"
#include "effects/effect_common.h"
#include "platform/large_buffer.h"

namespace gw {

using effects::separator;

GWParameterArray GWAutoDenoiseEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                            display name      min     max   default
        separator("General"),
        {"GWAutoDenoiseEffect_Coarse",           "Coarse",           0,    100,     15},
        {"GWAutoDenoiseEffect_Fine",             "Fine",             0,    100,     15},
        {"GWAutoDenoiseEffect_Area",             "Area",             0,    100,      0},
        {"GWAutoDenoiseEffect_Strength",         "Strength",         0,    100,     50},
        {"GWAutoDenoiseEffect_Start",            "Start",            0,    200,     50},
        {"GWAutoDenoiseEffect_Delta",            "Delta",            1,    100,     15},
    });
}

// The power keeps 0 and 100 at 0 and 1 and lowers what lies between: the default 15 gives about
// 0.058.
float GWAutoDenoiseEffect::amountCoarse() { return std::pow(parameterValueAtIndex(1) / 100.0f, 1.5f); }
float GWAutoDenoiseEffect::amountFine() { return std::pow(parameterValueAtIndex(2) / 100.0f, 1.5f); }
float GWAutoDenoiseEffect::amountSA() { return parameterValueAtIndex(3) * 0.01f; }
float GWAutoDenoiseEffect::strengthSA() {
    const float t = parameterValueAtIndex(4) * 0.01f;
    // Two lines that meet at t = 0.5: a slider at 0 gives 0.1, 50 gives 1.0 and 100 gives 3.0.
    return t <= 0.5f ? 1.8f * t + 0.1f : 4.0f * (t - 0.5f) + 1.0f;
}
float GWAutoDenoiseEffect::startNoiseLevel() { return parameterValueAtIndex(5); }
float GWAutoDenoiseEffect::deltaNoiseLevel() { return parameterValueAtIndex(6); }

int64_t GWAutoDenoiseEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    const int width = int(image->imageWidth()), height = int(image->imageHeight());
    // Widened before multiplying, so the pixel count of a large image can't overflow int.
    int64_t work = int64_t(width) * height;
    gw_denoiseCalcProgress(width, height, amountCoarse(), &work);
    gw_denoiseCalcProgress(width, height, amountFine(), &work);
    return work;
}

void GWAutoDenoiseEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                       GWPreprocessor& preprocessor) {
    if (auto cached = preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, true)) {
        GW_REQUIRE(cached->imageWidth() == input->imageWidth() && cached->imageHeight() == input->imageHeight(),
                   "denoised-colour cache of the work image's size");
        // Sixteen bytes are four floats per pixel; the size check above keeps this copy within the
        // cached image.
        copyLargeBuffer(cached->data(), input->data(), effects::pixelCount(*input) * 16);
    }
    GWEffect::processImage(input, output, thumbnail, preprocessor);
}

}  // namespace gw
