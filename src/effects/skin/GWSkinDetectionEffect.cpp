#include "effects/skin/GWSkinDetectionEffect.h"

#include <cstring>

#include "effects/skin/skin_detection.h"
#include "engine/GWPreprocessor.h"
#include "platform/large_buffer.h"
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
    const float* C = input->data();
    float* O = output->data();
    if (!defaultSkinModel()) {
        GWLOG(1, "skin detection skipped: no skin histograms");
        if (O != C) std::memcpy(O, C, count * 16);
        return;
    }
    // The coverage of the blend source; then one pass reads the input and the source of each
    // pixel before writing it, so no copy of either is needed even in place.
    const auto coverage = allocateBufferOf<float>(count * sizeof(float));
    if (!coverage) throw std::bad_alloc();
    skin_coverage(B, int(width), int(height), nullptr, nullptr, T, 1.0f, coverage.get());

    const size_t w = size_t(width);
    parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float* b = B + i * 4;
            const float* c = C + i * 4;
            // As the mask travels through the alpha channel.
            const float m = 1.0f - (1.0f - coverage.get()[i]);
            float o[3];
            if (s > 0) {
                o[0] = b[1] + (0.5f - b[1]) * m;
                o[1] = b[2] * (1.0f - m);
                o[2] = b[3] + (0.5f - b[3]) * m;
            } else {
                for (int k = 1; k < 4; ++k) o[k - 1] = c[k] + (b[k] - c[k]) * m;
            }
            float* out = O + i * 4;
            out[0] = 1.0f;
            out[1] = o[0], out[2] = o[1], out[3] = o[2];
        }
    });
}

}  // namespace gw
