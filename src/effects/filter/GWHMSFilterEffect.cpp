/*
 * Sharpens the input with detail taken from another image of the same size. processImage picks
 * that reference, smooths it into G, and adds the difference between the two to each colour
 * channel; without a usable reference the input passes through unchanged.
 */
#include "effects/filter/GWHMSFilterEffect.h"

#include "effects/effect_pixels.h"
#include "kernels/guided_filter.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWHMSFilterEffect::defaultParameters() {
    auto p = [](const char* key, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), 0, 100, def, id);
    };
    return {
        //  display name  default  identifier          (all 0..100)
        p("Amount",        0, "GWHMSFilterEffect_Amount"),
        p("Raduis",       20, "GWHMSFilterEffect_Raduis"),
        p("Eps",          20, "GWHMSFilterEffect_Eps"),
    };
}

// Names the key that processImage looks up, so both must change together.
std::vector<std::string> GWHMSFilterEffect::cachedImageKeysRead() const { return {GWDenoisedColorPixelsKey}; }

void GWHMSFilterEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                     GWPreprocessor& preprocessor) {
    const float a = parameterValueAtIndex(0) / 100.0f;
    const float rf = parameterValueAtIndex(1) / 100.0f;
    const float ef = parameterValueAtIndex(2) / 100.0f;

    GWImagePtr reference = preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, false);
    if (!reference) reference = preprocessor.blendImage();
    const uint64_t w = input->imageWidth(), h = input->imageHeight();
    // The loop below uses one index for all images, so their sizes must agree.
    if (!reference || reference->imageWidth() != w || reference->imageHeight() != h) {
        GWLOG(kGWLogLevelDebug, "filter: no reference image of the input's size, skipped");
        effects::copyWhenDistinct(input, output);
        return;
    }
    grfx::AlignedImage G{int64_t(w), int64_t(h)};
    // The default radius slider of 20 gives 25 x 0.2 = 5.
    guided_filter_argb_fast(reference->data(), G.data(), w, h, 25.0f * rf, ef);

    // Each pixel reads only its own input, so the output may be the input.
    const float* xp = input->data();
    const float* rp = reference->data();
    const float* gp = G.data();
    float* op = output->data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            op[4 * i] = xp[4 * i];
            for (size_t c = 4 * i + 1; c < 4 * i + 4; ++c) {
                const float x = xp[c];
                // With x = 0.5, reference 0.7 and base 0.6 the full result is 0.6, and an amount
                // of 0.5 gives 0.55. Only the sum is clamped, so amount 0 returns x itself.
                op[c] = x + (effects::clamp01(x + rp[c] - gp[c]) - x) * a;
            }
        }
    });
}

}  // namespace gw
