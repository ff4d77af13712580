/*
 * Publishes the base ISO and a noise estimate of the input in the preprocessor, then leaves the
 * image to the base class's processImage.
 */
#include "effects/autodenoise/GWAutoDenoiseParamsEffect.h"

#include "effects/effect_common.h"
#include "platform/log.h"

namespace gw {

using effects::separator;

GWParameterArray GWAutoDenoiseParamsEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                            display name      min     max   default
        separator("NoiseLevel"),
        {"GWAutoDenoiseParamsEffect_BaseISO",    "BaseISO",         10,  10000,   2500},
    });
}

void GWAutoDenoiseParamsEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                             const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    preprocessor.baseISO = baseISO();
    // The base ISO has to be stored first, since the estimate is made from the stored value.
    preprocessor.noiseLevel = input->noiseEstimateByBaseISO(preprocessor.baseISO);
    GWLOG(kGWLogLevelDebug, "Noise level: %f", preprocessor.noiseLevel);
    GWEffect::processImage(input, output, thumbnail, preprocessor);
}

}  // namespace gw
