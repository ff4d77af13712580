/*
 * Image effects on float pixels stored as A, R, G, B. The bokeh and smooth area effects turn their
 * sliders into an area and a strength and share smoothAreas, which smooths the image, finds its
 * large even regions and blends the two through a soft mask; they differ in the guided filter used
 * and in the mask display. The soft contrast effect works from a blurred copy of the picture, and
 * the auto exposure effect estimates a tone amount on a small image before applying it to the full
 * one. Each takes a copy of its input before it overwrites the output.
 */
#include "effects/archive/GWAreaEffects.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "effects/effect_common.h"
#include "kernels/RD_Effects.h"
#include "kernels/RD_Timer.h"
#include "kernels/guided_filter.h"
#include "kernels/resample.h"
#include "kernels/smooth_groups.h"
#include "kernels/tone_operators.h"
#include "platform/localization.h"
#include "platform/log.h"

namespace gw {

namespace {

using effects::clamp01;

// 0.1 at 0, 1 at 50, 3 at 100.
float strengthFactor(float v) {
    // Two straight pieces that meet at 50, where both give 1, so the slider has no jump: 25 gives
    // 0.55 and 75 gives 2.
    const float t = v / 100.0f;
    return t <= 0.5f ? 0.1f + 1.8f * t : 1.0f + 4.0f * (t - 0.5f);
}

// Chooses between guided_filter_argb and guided_filter_argb_fast in smoothAreas; the bokeh effect
// takes the first, the smooth area effect the second.
enum class AreaFilter { kFull, kFast };

// Blends an edge-preserving smoothing (30 % of the detail kept) into the image through the
// feathered mask of its large connected regions of similar luma; the unfeathered 0/1 mask
// is left in the output's alpha. showMask paints the feathered mask instead.
void smoothAreas(const GWImagePtr& input, const GWImagePtr& output, float area, float strength, bool showMask,
                 AreaFilter filter) {
    const int64_t w = int64_t(input->imageWidth()), h = int64_t(input->imageHeight());
    const size_t n = effects::pixelCount(*input);
    grfx::AlignedImage c = effects::copyPixels(*input);
    // The working copy gets a constant alpha of 1, so the input's own alpha plays no part in what
    // follows.
    for (size_t i = 0; i < n; ++i) c.data()[i * 4] = 1.0f;
    grfx::AlignedImage g(w, h), blurred(w, h);
    if (filter == AreaFilter::kFull)
        guided_filter_argb(c.data(), g.data(), uint64_t(w), uint64_t(h), 21.1968021f * strength, 0.0207999982f * strength);
    else
        guided_filter_argb_fast(c.data(), g.data(), uint64_t(w), uint64_t(h), 21.196802f * strength,
                                0.020799998f * strength);
    const float* C = c.data();
    const float* G = g.data();
    float* O = output->data();
    parallelFor(size_t(h), [&](size_t y) {
        // The smoothed colour plus 30 % of the removed detail: a source of 0.8 with a filtered 0.6
        // gives 0.6 + 0.3 * 0.2 = 0.66.
        for (size_t i = y * size_t(w), end = i + size_t(w); i < end; ++i)
            for (int k = 1; k < 4; ++k) O[i * 4 + k] = clamp01(G[i * 4 + k] + 0.3f * (C[i * 4 + k] - G[i * 4 + k]));
    });
    // The buffer serves twice, so the order matters. It first holds the blurred guide from which
    // smoothGroup finds the regions, and after that call it is overwritten with the blurred
    // output, whose alpha is the feathered mask.
    RDFX_FastBlurARGBFFFF(blurred.data(), G, int(w), int(h), 10);
    // The area arrives as 0 to 1, so the last argument stays at 0.001 or less; a slider at 50
    // gives 0.0005.
    smoothGroup(blurred.data(), O, int(w), int(h), 2000, 2000, area * 0.001f);
    RDFX_FastBlurARGBFFFF(blurred.data(), O, int(w), int(h), 10);
    const float* M = blurred.data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * size_t(w), end = i + size_t(w); i < end; ++i) {
            const float mk = M[i * 4];
            // A mask of 0 keeps the source and 1 takes the smoothed colour: 0.8 and 0.66 with a
            // mask of 0.5 give 0.73.
            for (int k = 1; k < 4; ++k)
                O[i * 4 + k] = showMask ? mk : C[i * 4 + k] + (O[i * 4 + k] - C[i * 4 + k]) * mk;
        }
    });
}

// The smallest and largest gain of the brightest channel, (max(R, G, B) of out + 0.00001) /
// (max(R, G, B) of in + 0.00001), over all pixels of two ARGB buffers.
std::pair<float, float> brightestChannelGainRange(const float* out, const float* in, int w, int h) {
    // Each row collects its own range, so the threads share no value and need no lock; the rows
    // are merged serially afterwards. With no pixels the result stays at (INFINITY, -INFINITY).
    std::vector<std::pair<float, float>> rows(size_t(std::max(h, 0)), {INFINITY, -INFINITY});
    parallelFor(size_t(std::max(h, 0)), [&](size_t y) {
        auto& [low, high] = rows[y];
        for (size_t i = y * size_t(w); i < (y + 1) * size_t(w); ++i) {
            const float* o = out + i * 4;
            const float* c = in + i * 4;
            // The small term keeps the division defined on black pixels: black in both buffers
            // gives a gain of 1, and 0.25 raised to 0.5 gives about 2.
            const float k =
                (std::max({o[1], o[2], o[3]}) + 0.00001f) / (std::max({c[1], c[2], c[3]}) + 0.00001f);
            low = std::min(low, k), high = std::max(high, k);
        }
    });
    std::pair<float, float> range{INFINITY, -INFINITY};
    for (const auto& [low, high] : rows) range = {std::min(range.first, low), std::max(range.second, high)};
    return range;
}

}  // namespace

// ---- bokeh area

GWParameterArray GWBokehAreaEffect::defaultParameters() {
    // The separator takes index 0, so the sliders are 1, 2 and 3. processImage reads them by
    // position, so a change of order here must be matched there.
    return effects::makeParameters({
        effects::separator("Smoothing"),
        {"GWBokehAreaEffect_Amount", "Area", 0, 100, 0},
        {"GWBokehAreaEffect_Strength", "Strength", 0, 100, 50},
        {"GWBokehAreaEffect_ShowMask", "ShowMask", 0, 100, 0},
    });
}

int64_t GWBokehAreaEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return int64_t(effects::pixelCount(*image));
}

void GWBokehAreaEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                     GWPreprocessor&) {
    const float area = parameterValueAtIndex(1) / 100.0f;
    const float strength = strengthFactor(parameterValueAtIndex(2));
    const float showMask = parameterValueAtIndex(3) / 100.0f;
    // The thumbnail is recognised by identity, not by size, and passes through unchanged, as does
    // any image at area 0.
    if (input == thumbnail || area == 0) return effects::copyWhenDistinct(input, output);
    // The mask slider acts as a switch: any value above 0 shows the full mask.
    smoothAreas(input, output, area, strength, showMask > 0, AreaFilter::kFull);
}

std::string GWBokehAreaGroup::name() const { return localizedString("BokehArea"); }
GWEffectArray GWBokehAreaGroup::defaultEffects() { return {std::make_shared<GWBokehAreaEffect>()}; }

// ---- smooth area

GWParameterArray GWSmoothAreaEffect::defaultParameters() {
    // As in the bokeh effect, the separator shifts the sliders to index 1 and 2.
    return effects::makeParameters({
        effects::separator("Smoothing"),
        {"GWSmoothAreaEffect_Amount", "Area", 0, 100, 0},
        {"GWSmoothAreaEffect_Strength", "Strength", 0, 100, 50},
    });
}

int64_t GWSmoothAreaEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return int64_t(effects::pixelCount(*image));
}

void GWSmoothAreaEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                      GWPreprocessor&) {
    const float area = parameterValueAtIndex(1) * 0.01f;
    const float strength = strengthFactor(parameterValueAtIndex(2));
    if (input == thumbnail || area == 0) return effects::copyWhenDistinct(input, output);
    // The mask display is fixed to off, since this effect has no parameter for it.
    smoothAreas(input, output, area, strength, false, AreaFilter::kFast);
}

std::string GWSmoothAreaGroup::name() const { return localizedString("SmoothArea"); }
GWEffectArray GWSmoothAreaGroup::defaultEffects() { return {std::make_shared<GWSmoothAreaEffect>()}; }

// ---- soft contrast on the guided filter

GWParameterArray GWSoftContrastNewEffect::defaultParameters() {
    // There is no separator here, so the slider itself is at index 0.
    return effects::makeParameters({effects::literal("GWSoftContrastNewEffect_SoftContrast", "Smart", -100, 100, 0)});
}

void GWSoftContrastNewEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                           GWPreprocessor& p) {
    const float v = parameterValueAtIndex(0);
    // Maps -100 ... 100 to about -1.4 ... 1.4, so 50 gives about 0.7. Zero is handled apart
    // because the rounded constants might leave a tiny remainder, and a positive one would select
    // the branch below.
    const float e = v != 0 ? (v + 100.0f) * 0.0139999995f - 1.4f : 0.0f;
    const int64_t w = int64_t(input->imageWidth()), h = int64_t(input->imageHeight());
    grfx::AlignedImage s = effects::copyPixels(*input);
    float* O = output->data();
    if (e > 0) {
        RDFX_FastBlurARGBFFFF(O, s.data(), int(w), int(h), int(e * 100.0f));
        const float* S = s.data();
        parallelFor(size_t(h), [&](size_t y) {
            for (size_t i = y * size_t(w), end = i + size_t(w); i < end; ++i) {
                O[i * 4] = S[i * 4];
                for (int k = 1; k < 4; ++k) O[i * 4 + k] = S[i * 4 + k] - O[i * 4 + k] + 0.5f;
            }
        });
        return;
    }
    const size_t n = effects::pixelCount(*input);
    // From here on s holds the negative of the picture, and the filter and the blend work on it;
    // the loop below turns the values back with 1 - S.
    for (size_t i = 0; i < n; ++i)
        for (int k = 1; k < 4; ++k) s.data()[i * 4 + k] = 1.0f - s.data()[i * 4 + k];
    grfx::AlignedImage m(w, h);
    // The first filter argument grows with the image width and the crop scale, so the effect keeps
    // its proportions: a width of 2048 at scale 1 gives 46.08.
    guided_filter_argb_fast(s.data(), m.data(), uint64_t(w), uint64_t(h),
                            effects::cropScale(p) * float(w) * 23.04f / 1024.0f, 0.39999998f);
    const float* S = s.data();
    const float* M = m.data();
    const float* I = input->data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * size_t(w), end = i + size_t(w); i < end; ++i) {
            // The chroma is taken from the original colours before the blend, so the blend changes
            // brightness while cb and cr stay as they were.
            const float r = 1 - S[i * 4 + 1], g = 1 - S[i * 4 + 2], b = 1 - S[i * 4 + 3];
            const float cb = -0.169f * r - 0.331f * g + 0.5f * b, cr = 0.5f * r - 0.419f * g - 0.081f * b;
            float x2[3];
            for (int k = 0; k < 3; ++k) {
                const float x = S[i * 4 + 1 + k], mm = M[i * 4 + 1 + k];
                // An overlay with the filtered negative; mm = 0.5 leaves x as it is. Since e is
                // zero or less here, the blend moves away from the overlay: x = 0.25 and mm = 0.3
                // give 0.15, and e = -0.7 gives 0.25 + 0.07 = 0.32, which turns back into 0.68
                // where the source had 0.75.
                const float overlay = x < 0.5f ? 2 * x * mm : 1 - 2 * (1 - x) * (1 - mm);
                x2[k] = 1 - clamp01(x + (overlay - x) * e);
            }
            // Luma comes from the blended colours and is joined with the saved chroma to form the
            // output colours.
            const float yy = 0.299f * x2[0] + 0.587f * x2[1] + 0.114f * x2[2];
            O[i * 4] = I[i * 4];
            O[i * 4 + 1] = yy + 1.402f * cr;
            O[i * 4 + 2] = yy - 0.344f * cb - 0.714f * cr;
            O[i * 4 + 3] = yy + 1.772f * cb;
        }
    });
}

// ---- histogram auto exposure

GWParameterArray GWAutoHistCorrectEffect::defaultParameters() {
    return effects::makeParameters({effects::literal("GWAutoHistCorrectEffect_Amount", "Auto Hist", 0, 100, 0)});
}

void GWAutoHistCorrectEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                           const GWImagePtr& thumbnail, GWPreprocessor& p) {
    // The parameter is looked up by its identifier, not by index; when it is not found the amount
    // is 0.
    const auto parameter = parameterWithIdentifier(std::string(kClassName) + "_Amount");
    const float a = parameter && parameter->value() != 0 ? parameter->value() * 0.01f : 0.0f;
    RD_Timer timer;
    timer.startTimer();
    const float scale = effects::cropScale(p);
    const int W = int(input->imageWidth()), H = int(input->imageHeight());
    grfx::AlignedImage c = effects::copyPixels(*input);
    const float m = effects::smartToneMaxTrusted(*input, c.data(), p);
    auto small = effects::smartToneEstimationImage(input, thumbnail);
    const int sw = int(small.width()), sh = int(small.height());
    effects::copyWhenDistinct(input, output);
    // The slider share is scaled by the limit m found for this picture, so 50 with m = 0.8 asks
    // for 0.4. The estimate runs on the small image, but its result t drives the tone step on the
    // full-size copy.
    const float t = estimateSmartToneHist(small.data(), sw, sh, scale, a * m);
    GWLOG(kGWLogLevelDebug, "smartToneAmount: %f", t);
    RDFX_SmartTone(c.data(), output->data(), W, H, t, scale);
    // The gain range goes to the debug log and has no effect on the picture, which is finished at
    // this point.
    const auto [minK, maxK] = brightestChannelGainRange(output->data(), c.data(), W, H);
    GWLOG(kGWLogLevelDebug, "minK: %f maxK: %f", minK, maxK);
    timer.stopTimer();
    GWLOG(kGWLogLevelDebug, "%s: %.3f ms", "AutoExposure", timer.timeElapsedInMilliseconds());
}

}  // namespace gw
