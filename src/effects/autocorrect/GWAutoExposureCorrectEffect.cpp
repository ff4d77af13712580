/*
 * Tones the image with a single amount: the mean of two estimates made on a small image, capped by
 * a limit m taken from the untouched input. The limit and the small image are prepared first, then
 * the input is copied to the output and the kernel works on that copy.
 */
#include "effects/autocorrect/GWAutoExposureCorrectEffect.h"

#include <algorithm>

#include "effects/effect_common.h"
#include "kernels/RD_Timer.h"
#include "kernels/buffers.h"
#include "kernels/resample.h"
#include "kernels/smooth_groups.h"
#include "kernels/tone_operators.h"
#include "platform/log.h"

namespace gw {

using effects::literal;

GWParameterArray GWAutoExposureCorrectEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                   display name         min    max  default
        literal("GWAutoExposureCorrectEffect_Amount",   "Auto Tone",           0,   100,     0),
    });
}

void GWAutoExposureCorrectEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                               const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    // The built name has to match the identifier in defaultParameters; when no parameter is found,
    // a is 0.
    const auto parameter = parameterWithIdentifier(std::string(kClassName) + "_Amount");
    const float a = parameter ? parameter->value() * 0.01f : 0.0f;
    RD_Timer timer;
    timer.startTimer();
    const float scale = effects::cropScale(preprocessor);
    const int W = int(input->imageWidth()), H = int(input->imageHeight());

    // The untouched source is the reference of how far the tone may move.
    const float m = effects::smartToneMaxTrusted(*input, input->data(), preprocessor);
    auto small = effects::smartToneEstimationImage(input, thumbnail);
    const int sw = int(small.width()), sh = int(small.height());

    effects::copyWhenDistinct(input, output);
    const float a1 = estimateSmartToneLSD(small.data(), sw, sh, scale, a * m);
    const float a2 = estimateSmartToneHist(small.data(), sw, sh, scale, a * m);
    GWLOG(kGWLogLevelDebug, "smartToneAmount1: %f", a1);
    GWLOG(kGWLogLevelDebug, "smartToneAmount2: %f", a2);
    // With a1 = 0.6, a2 = 0.8 and m = 0.5 the mean 0.7 is cut to 0.5. The Amount slider acts
    // through a * m in both estimates, not on the cap m here.
    const float amount = std::min(m, (a1 + a2) * 0.5f);
    GWLOG(kGWLogLevelDebug, "smartToneAmount: %f", amount);

    // The kernel reads and writes one buffer safely, so the output is toned in place.
    RDFX_SmartTone(output->data(), output->data(), W, H, amount, scale);

    timer.stopTimer();
    GWLOG(kGWLogLevelDebug, "%s: %.3f ms", "AutoExposure", timer.timeElapsedInMilliseconds());
}

}  // namespace gw
