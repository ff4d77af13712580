/*
 * Adjusts tone locally: luma is turned into a smoothed plane that steers how strongly a pixel is
 * curved. Highlights and midtones share processBand, while shadows has its own curve, but these
 * three build their mask on the analysis image and read it back through MaskMapping. Adaptive
 * brightness instead filters the input at its own size and ignores the thumbnail. Pixels are four
 * interleaved floats with colour in the last three. A mask has to be complete and blurred before
 * the parallel rows start, since they all read it.
 */
#include "effects/archive/GWBasicTuneGroup.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <vector>

#include "effects/archive/GWColorExtraEffects.h"
#include "effects/effect_common.h"
#include "effects/tone/GWContrastEffect.h"
#include "effects/tone/GWExposureEffect.h"
#include "effects/tone/GWSoftContrastEffect.h"
#include "kernels/RD_Effects.h"
#include "kernels/guided_filter.h"
#include "platform/localization.h"

namespace gw {

namespace {

using effects::clamp01;

float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// The analysis image: the layer's untouched thumbnail, else the input itself.
const GWImage& analysisImage(const GWImagePtr& input, const GWImagePtr& thumbnail) {
    return thumbnail ? *thumbnail : *input;
}

// Maps an output pixel to the mask made on the analysis image (tw x th) through the crop of
// the full photo; the crop's origin is at the bottom-left.
class MaskMapping {
public:
    // Sizes used as divisors are raised to at least 1, which rules out a division by zero.
    MaskMapping(const GWPreprocessor& p, int64_t width, int64_t height, int64_t tw, int64_t th)
        : w_(std::max<int64_t>(1, width)), h_(std::max<int64_t>(1, height)), tw_(tw), th_(th) {
        const Rect crop = p.cropRect();
        cx_ = int64_t(crop.origin.x), cy_ = int64_t(crop.origin.y);
        cw_ = int64_t(crop.size.width), ch_ = int64_t(crop.size.height);
        ow_ = std::max<int64_t>(1, int64_t(p.originalSize().width));
        oh_ = std::max<int64_t>(1, int64_t(p.originalSize().height));
    }
    // Example: a 4000 x 3000 photo, a crop at (1000, 0) of 2000 x 1500, an output of 1000 x 750
    // and a mask of 500 x 375. Column 500 goes to photo column 2000 and mask column 250. Row 0
    // goes to photo height 1498 and mask height 187 from the bottom, so it reads row 375 - 1 - 187
    // = 187.
    size_t at(int64_t j, int64_t y) const {
        const int64_t col = (cx_ + cw_ * j / w_) * tw_ / ow_;
        const int64_t row = th_ - 1 - (cy_ + ch_ * (h_ - 1 - y) / h_) * th_ / oh_;
        // A crop reaching past the photo must not read outside the mask.
        return size_t(std::clamp<int64_t>(row, 0, th_ - 1)) * size_t(tw_) + size_t(std::clamp<int64_t>(col, 0, tw_ - 1));
    }

private:
    int64_t w_, h_, tw_, th_, cx_, cy_, cw_, ch_, ow_, oh_;
};

// Works in place. Radius 0 leaves the mask sharp, as for narrow analysis images: processBand
// passes 8 * 60 / 500 = 0 at width 8 and 1 at width 9.
void blurPlane(std::vector<float>& plane, int64_t w, int64_t h, int radius) {
    if (radius > 0) RDFX_FastGaussianBlurPlanarF(plane.data(), plane.data(), int(w), int(h), radius);
}

// Y from luma and the colour's chroma (Cb, Cr with the given weights) rebuilt into R, G, B.
struct Chroma {
    float cb, cr;
};
// Both rows of weights sum to zero, so gray gives no chroma and rebuilding it from luma adds no
// tint.
Chroma chroma(const float* x, float cbR, float cbG, float crG, float crB) {
    return {-cbR * x[0] - cbG * x[1] + 0.5f * x[2], 0.5f * x[0] - crG * x[1] - crB * x[2]};
}

// Per-row work over the output with the mapped mask value of each pixel.
template <class Fn>
void forEachMapped(const GWImagePtr& input, const GWImagePtr& output, const MaskMapping& map,
                   const std::vector<float>& mask, Fn&& fn) {
    const int64_t w = int64_t(input->imageWidth());
    const float* src = input->data();
    float* dst = output->data();
    parallelFor(size_t(input->imageHeight()), [&](size_t y) {
        for (int64_t j = 0; j < w; ++j) {
            const size_t i = (y * size_t(w) + size_t(j)) * 4;
            fn(src + i, dst + i, mask[map.at(j, int64_t(y))]);
        }
    });
}

enum class Band { kHighlights, kMidtones };

// The strength w (-1..1) counts twice: st sets the depth of the curve and aw the share of the
// curved colour in the final blend. At w = 0 the blend returns the input, clamped to 0..1.
void processBand(Band band, float w, const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                 const GWPreprocessor& p) {
    // The sign turns over: w = -1 gives 0.4375, which selects the darkening curve, and w = 1 gives
    // -0.35, which selects the brightening one.
    const float st = w < 0 ? 0.4375f * std::fabs(w) : -0.35f * w;
    const GWImage& t = analysisImage(input, thumbnail);
    const int64_t tw = int64_t(t.imageWidth()), th = int64_t(t.imageHeight());
    const size_t tn = size_t(tw) * size_t(th);
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t i = 0; i < tn; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], t.data()[i * 4 + 1 + c]);
            hi[c] = std::max(hi[c], t.data()[i * 4 + 1 + c]);
        }
    // These are the lumas of the channel-wise extremes, not the extreme lumas of real pixels, so
    // they can span a wider range than the pixels do.
    const float lumMin = luma(lo[0], lo[1], lo[2]), lumMax = luma(hi[0], hi[1], hi[2]);
    // The small term keeps the divisor above zero on a flat image.
    const float e = lumMax - lumMin + 0.00001f;
    std::vector<float> mask(tn);
    for (size_t i = 0; i < tn; ++i) {
        const float* q = t.data() + i * 4;
        const float ln = (luma(clamp01(q[1]), clamp01(q[2]), clamp01(q[3])) - lumMin + 0.00001f) / e;
        if (band == Band::kHighlights) {
            // Rises from 0 at ln = 0.195 to 1 at ln = 1. Darker pixels go negative, which draws
            // the blurred mask down around them; a mask value still negative ends as kk = 0 and
            // leaves the tone alone.
            mask[i] = std::min(1.0f, (ln - 0.195f) / 0.805f);
        } else {
            // A bell around the middle: ln = 0.5 gives 1, ln = 0.25 about 0.16 and ln = 0 about
            // 0.0006.
            const float d = 2.0f * (ln - 0.5f) * 2.718281828459045f;
            mask[i] = std::min(1.0f, std::exp(-d * d));
        }
    }
    blurPlane(mask, tw, th, int(tw * 60 / 500));
    const MaskMapping map(p, int64_t(input->imageWidth()), int64_t(input->imageHeight()), tw, th);
    const float aw = std::fabs(w);
    forEachMapped(input, output, map, mask, [&](const float* s, float* o, float m) {
        const float* x = s + 1;
        const float g = m * st;
        const float yn = (luma(x[0], x[1], x[2]) - lumMin + 0.00001f) / e;
        const Chroma c = chroma(x, 0.169f, 0.331f, 0.419f, 0.081f);
        const float x1[3] = {yn + 1.402f * c.cr, yn - 0.344f * c.cb - 0.714f * c.cr, yn + 1.772f * c.cb};
        float x2[3];
        for (int k = 0; k < 3; ++k) {
            if (st < 0) {
                const float kk = clamp01(-2.0f * g);
                x2[k] = x1[k] + (std::pow(x1[k] + 1.0f, kk + 1.0f) - 1.0f - x1[k]) * kk;
            } else {
                const float kk = clamp01(2.0f * g);
                // With x1 = 0.5, m = 1 and w = -1, kk is 0.875 and the channel falls to about
                // 0.17.
                x2[k] = x1[k] + (x1[k] * x1[k] * x1[k] - x1[k]) * kk;
            }
        }
        float result[3] = {x2[0], x2[1], x2[2]};
        if (w < 0) {
            // Undoes the normalisation of yn, bringing luma back to the photo's own range before
            // the chroma is added again.
            const float y2 = lumMin + luma(x2[0], x2[1], x2[2]) * e - 0.00001f;
            const Chroma c2 = chroma(x2, 0.169f, 0.331f, 0.419f, 0.081f);
            result[0] = y2 + 1.402f * c2.cr;
            result[1] = y2 - 0.344f * c2.cb - 0.714f * c2.cr;
            result[2] = y2 + 1.772f * c2.cb;
        }
        o[0] = s[0];
        for (int k = 0; k < 3; ++k) o[1 + k] = clamp01(x[k] + (result[k] - x[k]) * aw);
    });
}

}  // namespace

// ---- adaptive brightness

GWParameterArray GWDynBrightnessEffect::defaultParameters() {
    return effects::makeParameters({
        {"GWDynBrightnessEffect_DynBrightness", "Adaptive", -100, 100, 0},
        effects::literal("GWDynBrightnessEffect_DynBrightnessContrast", "Contrast", 0, 100, 50),
        effects::literal("GWDynBrightnessEffect_DynBrightnessSoftness", "Softness", 0, 100, 50),
    });
}

void GWDynBrightnessEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                         GWPreprocessor& p) {
    const float a = parameterValueAtIndex(0) / 100.0f;
    const float tc = parameterValueAtIndex(1) / 100.0f, ts = parameterValueAtIndex(2) / 100.0f;
    // Slider 0..50..100 becomes 0.001..1..2. The small offset keeps e, and with it the filter's
    // last argument, above zero at the lowest contrast.
    const float c = tc <= 0.5f ? 1.998f * tc + 0.001f : 1.0f + 2.0f * (tc - 0.5f);
    const float s = ts <= 0.5f ? 2.0f * ts : 1.0f + 2.0f * (ts - 0.5f);
    const float m = std::fabs(a), e = c + 1.5f * m, q = 1.0f - 0.65f * m;
    const int64_t w = int64_t(input->imageWidth()), h = int64_t(input->imageHeight());
    const size_t n = effects::pixelCount(*input);
    std::vector<float> col(n * 3);
    // Stays 0 unless a channel is negative. Taking it off makes the working values non-negative
    // for pow, and it is added back before the final clamp.
    float bp = 0;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const float v = input->data()[i * 4 + 1 + k];
            // Darkening is done as brightening of the inverted image; the result is inverted back
            // when written.
            col[i * 3 + k] = a < 0 ? 1.0f - v : v;
            bp = std::min(bp, col[i * 3 + k]);
        }
    std::vector<float> gray(n), base(n);
    for (size_t i = 0; i < n; ++i) gray[i] = luma(col[i * 3] - bp, col[i * 3 + 1] - bp, col[i * 3 + 2] - bp);
    // Grows with the image width: at width 1024, softness 50 and a crop scale of 1 it is 23.04.
    // Softness 0 gives 0.
    const float radius = effects::cropScale(p) * s * 2.0f * 0.09f * 128.0f * float(w) / 1024.0f;
    guided_filter_gray_fast(gray.data(), base.data(), uint64_t(w), uint64_t(h), radius, e * 0.04f);
    float* out = output->data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * size_t(w), end = i + size_t(w); i < end; ++i) {
            float x[3] = {col[i * 3] - bp, col[i * 3 + 1] - bp, col[i * 3 + 2] - bp};
            // A base of zero under the negative exponent would give infinity, so such pixels keep
            // their colour.
            if (gray[i] > FLT_MIN && base[i] > FLT_MIN) {
                // The exponent equals -(1 - q) * (1 - base), so the gain fades to 1 as the base
                // nears 1. At full strength q = 0.35, and a base of 0.25 gives 0.25^-0.4875, about
                // 1.97.
                const float f = std::pow(base[i], (1.0f - q) * base[i] + q - 1.0f);
                if (a < 0) {
                    const float yy = luma(x[0], x[1], x[2]) * f;
                    const Chroma ch = chroma(x, 0.1687f, 0.3313f, 0.4187f, 0.0813f);
                    x[0] = yy + 1.402f * ch.cr;
                    x[1] = yy - 0.34414f * ch.cb - 0.71414f * ch.cr;
                    x[2] = yy + 1.772f * ch.cb;
                } else {
                    for (float& v : x) v *= f;
                }
            }
            assert(!std::isnan(x[0]) && !std::isinf(x[0]) && "!isnan(r) && !isinf(r)");
            assert(!std::isnan(x[1]) && !std::isinf(x[1]) && "!isnan(g) && !isinf(g)");
            assert(!std::isnan(x[2]) && !std::isinf(x[2]) && "!isnan(b) && !isinf(b)");
            out[i * 4] = input->data()[i * 4];
            for (int k = 0; k < 3; ++k) {
                const float v = clamp01(x[k] + bp);
                out[i * 4 + 1 + k] = a < 0 ? 1.0f - v : v;
            }
        }
    });
}

// ---- highlights, midtones

GWParameterArray GWHighlightsEffect::defaultParameters() {
    return effects::makeParameters({effects::separator(""), {"GWHighlightsEffect_highlights", "Highlights", -100, 100, 0}});
}

void GWHighlightsEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                      GWPreprocessor& p) {
    // The separator holds position 0, so the slider is parameter 1.
    processBand(Band::kHighlights, parameterValueAtIndex(1) / 100.0f, input, output, thumbnail, p);
}

GWParameterArray GWMidtonesEffect::defaultParameters() {
    return effects::makeParameters({{"GWMidtonesEffect_midtones", "Midtones", -100, 100, 0}});
}

void GWMidtonesEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                    GWPreprocessor& p) {
    processBand(Band::kMidtones, parameterValueAtIndex(0) / 100.0f, input, output, thumbnail, p);
}

// ---- shadows

GWParameterArray GWShadowsEffect::defaultParameters() {
    return effects::makeParameters({{"GWShadowsEffect_shadows", "Shadows", -100, 100, 0}});
}

void GWShadowsEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                   GWPreprocessor& p) {
    const float a = 0.75f * parameterValueAtIndex(0) / 100.0f;
    const float power = 5.0f * a * a;
    const GWImage& t = analysisImage(input, thumbnail);
    const int64_t tw = int64_t(t.imageWidth()), th = int64_t(t.imageHeight());
    const size_t tn = size_t(tw) * size_t(th);
    std::vector<float> mask(tn);
    double sum = 0;
    for (size_t i = 0; i < tn; ++i) {
        const float* q = t.data() + i * 4;
        mask[i] = luma(std::max(0.0f, q[1]), std::max(0.0f, q[2]), std::max(0.0f, q[3]));
        sum += mask[i];
    }
    const float mean = tn ? float(sum / double(tn)) : 0.0f;
    // Pixels at or above the mean get 0.5, which means no change; darker ones climb towards 1.
    // With a mean of 0.4, a luma of 0.1 gives 0.8.
    for (float& v : mask) v = std::clamp(mean - v + 0.5f, 0.5f, 1.0f);
    blurPlane(mask, tw, th, int(float(tw) * 0.05f * 2.0f));
    const MaskMapping map(p, int64_t(input->imageWidth()), int64_t(input->imageHeight()), tw, th);
    forEachMapped(input, output, map, mask, [&](const float* s, float* o, float m) {
        float x[3], x2[3];
        // Negative input would turn sqrt and pow into NaN.
        for (int k = 0; k < 3; ++k) x[k] = std::max(0.0f, s[1 + k]);
        float pw = (m - 0.5f) * power;
        if (a > 0) {
            pw = std::clamp(pw + 0.5f, 0.5f, 2.0f);
            const float u = a > 0.3f ? 1.0f + 2.0f * std::fabs(0.5f - m) * (a - 0.3f) : 1.0f;
            for (int k = 0; k < 3; ++k) {
                // pw = 0.5 returns x unchanged and pw = 1 returns its square root, so 0.25 becomes
                // 0.5; larger values go past the root.
                const float x1 = 2.0f * x[k] * (1.0f - pw) + (2.0f * pw - 1.0f) * std::sqrt(x[k]);
                x2[k] = std::max(0.0f, m + (x1 - m) * u);
            }
        } else {
            const float q2 = 0.25f * pw + 0.5f;
            const float gamma = q2 < 0.5f ? 1.0f : std::clamp(2.0f * q2, 1.0f, 2.0f);
            for (int k = 0; k < 3; ++k) x2[k] = std::pow(x[k], gamma);
        }
        // Only the luma ratio of the curve is used, so the channels keep their proportions until
        // the clamp. The 0.001 on both sides keeps black from dividing by zero.
        const float ratio = (std::max(0.0f, luma(x2[0], x2[1], x2[2])) + 0.001f) /
                            (std::max(0.0f, luma(x[0], x[1], x[2])) + 0.001f);
        o[0] = 1.0f;
        for (int k = 0; k < 3; ++k) o[1 + k] = clamp01(x[k] * ratio);
    });
}

// ---- group

std::string GWBasicTuneGroup::name() const { return localizedString("Tone"); }

GWEffectArray GWBasicTuneGroup::defaultEffects() {
    return {std::make_shared<GWExposureEffect>(),   std::make_shared<GWDynBrightnessEffect>(),
            std::make_shared<GWContrastEffect>(),   std::make_shared<GWSoftContrastEffect>(),
            std::make_shared<GWHighlightsEffect>(), std::make_shared<GWMidtonesEffect>(),
            std::make_shared<GWShadowsEffect>(),    std::make_shared<GWColorContrastEffect>()};
}

}  // namespace gw
