#include "effects/tone/GWContrastEffect.h"

#include <algorithm>

#include "effects/effect_common.h"
#include "platform/large_buffer.h"

namespace gw {

GWParameterArray GWContrastEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                       display name     min    max  default
        {"GWContrastEffect_contrast",       "Contrast",     -100,   100,     0},
    });
}

float GWContrastEffect::factor(float value) {
    const float t = (value + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.6f + 0.8f * t : 1.0f + 1.2f * (t - 0.5f);
}

void GWContrastEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor& preprocessor) {
    if (!effects::parentGroupEnabled(*this)) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const float k = factor(parameterValueAtIndex(0));
    effects::forEachPixel(*input, *output, [k](const float* s, float* o) {
        o[0] = std::clamp(s[0], 0.0f, 1.0f);
        for (int c = 1; c < 4; ++c) o[c] = std::clamp((s[c] - 0.5f) * k + 0.5f, 0.0f, 1.0f);
    });
    // The white balance effect starts from this copy: the entry is made here, and lives until
    // the preprocessor's cache is reset, whether or not a reader runs in this render.
    if (auto kept = preprocessor.cachedImageForKey(GWRawPreprocessedPixelsKey, true)) {
        GW_REQUIRE(kept->imageWidth() == output->imageWidth() && kept->imageHeight() == output->imageHeight(),
                   "preprocessed-pixels cache of the work image's size");
        copyLargeBuffer(kept->data(), output->data(), effects::pixelCount(*output) * 16);
    }
}

}  // namespace gw
