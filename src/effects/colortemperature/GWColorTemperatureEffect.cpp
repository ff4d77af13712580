#include "effects/colortemperature/GWColorTemperatureEffect.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "effects/effect_common.h"
#include "image/GWImage.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "platform/parallel.h"

namespace gw {

void GWColorTemperatureEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                            const GWImagePtr& thumbnail, GWPreprocessor&) {
    GWImage& I = *input;
    GWImage& O = *output;
    const size_t N = effects::pixelCount(I);
    GW_REQUIRE(N <= size_t(INT_MAX), "pixel count fits the correction kernel");
    const bool fromRaw = I.rawPixels != nullptr;

    // S keeps the pixels as they came in, for the half-and-half mix.
    PixelBuffer S;
    const float* analysis = nullptr;
    size_t analysisCount = 0;
    if (fromRaw) {
        if (&I == &O) {
            // In place the raw pixels become the work pixels and their buffer keeps the
            // decoder's pixels: no third full-size buffer.
            std::swap_ranges(O.data(), O.data() + N * 4, O.rawPixels.get());
            S = std::move(O.rawPixels);
        } else {
            // The input may be a shared original: it is only read.
            S.reset(static_cast<float*>(std::malloc(N * 16)));
            GW_REQUIRE(S != nullptr, "memory for the colour-temperature copy");
            std::memcpy(S.get(), I.data(), N * 16);
            std::memcpy(O.data(), I.rawPixels.get(), N * 16);
            O.rawPixels.reset();
        }
        analysis = O.data();
        analysisCount = N;
    } else {
        effects::copyPixels(I, O);
        if (!thumbnail || !thumbnail->data()) return;  // nothing to estimate from: unchanged
        S.reset(static_cast<float*>(std::malloc(N * 16)));
        GW_REQUIRE(S != nullptr, "memory for the colour-temperature copy");
        std::memcpy(S.get(), O.data(), N * 16);
        analysis = thumbnail->data();
        analysisCount = effects::pixelCount(*thumbnail);
        GW_REQUIRE(analysisCount <= size_t(INT_MAX), "pixel count fits the correction kernel");
    }

    CTcorrectionApply(O.data(), int(N), analysis, int(analysisCount));

    if (fromRaw) {
        // The decoder's finishing steps, repeated on the corrected pixels.
        O.normalizeImage();
        O.exposureAutoCorrectWithExData(O.data(), int32_t(O.imageWidth()), int32_t(O.imageHeight()), I.exposure);
        O.highlightsReduce();
    }

    const float* s = S.get();
    float* o = O.data();
    const size_t width = size_t(O.imageWidth());
    parallelFor(size_t(O.imageHeight()), [&](size_t y) {
        for (size_t i = y * width * 4, end = i + width * 4; i < end; i += 4)
            for (size_t c = 1; c < 4; ++c) o[i + c] = s[i + c] + (o[i + c] - s[i + c]) * 0.5f;
    });
}

}  // namespace gw
