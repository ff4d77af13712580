/*
 * Lays a blurred glow of the image over the image itself. processImage turns the three sliders
 * into an amount, a blur factor and a brightness factor, and makes sure source and destination are
 * separate buffers. glowOverlayPixelsSrc then blurs into the destination and blends each glow
 * pixel with the source pixel at the same place, rows in parallel.
 */
#include "effects/depth/GWDepthEffect.h"

#include <algorithm>

#include "effects/effect_pixels.h"
#include "kernels/RD_Effects.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
const char* const kAmount = "GWDepthEffect_Amount1";
const char* const kSmooth = "GWDepthEffect_Smooth1";
const char* const kThreshold = "GWDepthEffect_Threshold1";
}  // namespace

GWParameterArray GWDepthEffect::defaultParameters() {
    return {
        //                               display key                    min   max  default  identifier
        GWParameter::parameterWithName(localizedString("Amount"),        0, 100, 0, kAmount),
        GWParameter::parameterWithName(localizedString("Smoothness"), -100, 100, 0, kSmooth),
        GWParameter::parameterWithName(localizedString("Brightness"), -100, 100, 0, kThreshold),
    };
}

// Smoothness and Brightness matter to the parent only while Amount is modified, since at amount 0
// the blend returns the source.
void GWDepthEffect::parameterChanged(GWParameter& parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = parameter.identifier() == kAmount || parameterWithIdentifier(kAmount)->isModified();
}

void GWDepthEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                 GWPreprocessor& preprocessor) {
    const float a = parameterWithIdentifier(kAmount)->value() / 100.0f;
    const float ts = (parameterWithIdentifier(kSmooth)->value() + 100.0f) * 0.005f;
    const float tt = (parameterWithIdentifier(kThreshold)->value() + 100.0f) * 0.005f;
    // Two straight pieces meet at the slider's middle: -100, 0 and 100 give 0.1, 1 and 2 here, and
    // 0.6, 1 and 2 for th.
    const float sm = ts <= 0.5f ? 0.1f + 1.8f * ts : 1.0f + 2.0f * (ts - 0.5f);
    const float th = tt <= 0.5f ? 0.6f + 0.79999995f * tt : 1.0f + 2.0f * (tt - 0.5f);

    grfx::AlignedImage copy;
    const float* S = input->data();
    // The blur overwrites the destination while the blend still needs the sharp pixels, so in
    // place a copy serves as source.
    if (effects::sharesPixels(input, output)) {
        copy = effects::copyPixels(*input);
        S = copy.data();
    }
    glowOverlayPixelsSrc(S, output->data(), int(input->imageWidth()), int(input->imageHeight()),
                         effects::cropScale(preprocessor), a, sm, th, 0.0f, 0.4f);
}

void GWDepthEffect::glowOverlayPixelsSrc(const float* S, float* D, int w, int h, float scale, float amount,
                                         float smooth, float thresh, float warmth, float saturation) {
    // Factors in ARGB order. Positive warmth lowers blue fully and green by half as much; negative
    // warmth lowers red and green alike. At 0 all four equal thresh.
    const float mul[4] = {thresh, warmth < 0 ? thresh * (1.0f + warmth) : thresh,
                          warmth < 0 ? thresh * (1.0f + warmth) : thresh * (1.0f - 0.5f * warmth),
                          warmth < 0 ? thresh : thresh * (1.0f - warmth)};
    // The radius follows width and crop scale, so the look holds across sizes: 1024 wide with
    // smooth and scale 1 gives 9. Tiny images still get 1.
    const int rho = std::max(1, int(float(w) * smooth * 0.3f * 30.0f * scale / 1024.0f));
    {
        grfx::AlignedImage temporary(w, h);
        // Three passes go S to D, D to temporary, temporary to D, so the result ends in D and S
        // stays intact.
        RDFX_FastBlurARGBFFFF(D, S, w, h, rho);
        RDFX_FastBlurARGBFFFF(temporary.data(), D, w, h, rho);
        RDFX_FastBlurARGBFFFF(D, temporary.data(), w, h, rho);
    }
    const size_t wz = size_t(w);
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * wz; i < (y + 1) * wz; ++i) {
            float* g = D + 4 * i;
            const float* b = S + 4 * i;
            // The glow is split into luma and two colour differences; scaling only the differences
            // fades colour and keeps brightness.
            const float l = 0.299f * g[1] + 0.587f * g[2] + 0.114f * g[3];
            const float Cb = (g[3] - l) * 0.565f * saturation;
            const float Cr = (g[1] - l) * 0.713f * saturation;
            const float u[4] = {g[0], l + 1.403f * Cr, float(double(l) - 0.714 * double(Cr) - double(0.344f * Cb)),
                                l + 1.77f * Cb};
            for (int c = 0; c < 4; ++c) {
                const float uc = effects::clamp01(u[c] * mul[c]);
                // Glow 0.5 leaves the source as it is, less darkens and more lightens: source 0.4
                // becomes 0.2 under glow 0.25 and 0.7 under 0.75. Alpha moves towards 1 instead.
                const float v = c == 0 ? 1.0f : (uc < 0.5f ? 2.0f * uc * b[c] : 1.0f - 2.0f * (1.0f - uc) * (1.0f - b[c]));
                g[c] = b[c] + (v - b[c]) * amount;
            }
        }
    });
}

}  // namespace gw
