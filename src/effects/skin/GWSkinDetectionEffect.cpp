#include "effects/skin/GWSkinDetectionEffect.h"

#include <cstring>
#include <vector>

#include "effects/skin/skin_detection.h"
#include "engine/GWPreprocessor.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

float g_skinThreshold = 0.4f;

namespace {
const char* const kThreshold = "GWSkinDetectionEffect_Threshold";
const char* const kShowMask = "GWSkinDetectionEffect_ShowMask";
}  // namespace

GWParameterArray GWSkinDetectionEffect::defaultParameters() {
    return {
        //                                display key              min  max  default  identifier
        GWParameter::parameterWithName(localizedString("Threshold"), 0, 100, 40, kThreshold),
        GWParameter::parameterWithName(localizedString("ShowMask"),  0, 100, 0,  kShowMask),
    };
}

void GWSkinDetectionEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                         GWPreprocessor& preprocessor) {
    const float t = parameterWithIdentifier(kThreshold)->value() * 0.01f;
    const float T = t <= 0.5f ? 0.8f * t : 0.4f + 1.2f * (t - 0.5f);
    const float s = parameterWithIdentifier(kShowMask)->value() * 0.01f;
    g_skinThreshold = T;

    const int64_t width = int64_t(input->imageWidth()), height = int64_t(input->imageHeight());
    const size_t count = size_t(width) * size_t(height);
    // The source the skin returns to; without a blend image of this size there is nothing
    // to return to but the input itself.
    const GWImagePtr& blend = preprocessor.blendImage();
    const bool hasSource = blend && blend->data() && int64_t(blend->imageWidth()) == width &&
                           int64_t(blend->imageHeight()) == height;
    const float* B = hasSource ? blend->data() : input->data();
    std::vector<float> C(input->data(), input->data() + count * 4);
    float* O = output->data();
    if (O != B) std::memcpy(O, B, count * 16);
    if (!defaultSkinModel()) {
        GWLOG(1, "skin detection skipped: no skin histograms");
        std::memcpy(O, C.data(), count * 16);
        return;
    }
    skin_detection(O, int(width), int(height), nullptr, nullptr, T, 1.0f);

    const size_t w = size_t(width);
    parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            float* o = O + i * 4;
            const float m = 1.0f - o[0];
            if (s > 0) {
                o[1] = o[1] + (0.5f - o[1]) * m;
                o[2] = o[2] * (1.0f - m);
                o[3] = o[3] + (0.5f - o[3]) * m;
            } else {
                const float* c = C.data() + i * 4;
                for (int k = 1; k < 4; ++k) o[k] = c[k] + (o[k] - c[k]) * m;
            }
            o[0] = 1.0f;
        }
    });
}

}  // namespace gw
