/*
 * Changes colour strength pixel by pixel, without looking at neighbours or the thumbnail. Colour
 * contrast measures the saturation left by a zoned contrast curve and rebuilds the colour with it
 * through HSV, vibrance works in HSL with its own conversion, and saturation scales around luma
 * directly. The three colour effects pass the first float of a pixel through and write the other
 * three. The group at the end only wraps the sharpening effect.
 */
#include "effects/archive/GWColorExtraEffects.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_common.h"
#include "effects/structure/GWSharpenEffect.h"
#include "platform/localization.h"

namespace gw {

namespace {

using effects::clamp01;

// Standard six-sector hue (0..6) of a colour with maximum mx and chroma d > 0.
float hueSector(float r, float g, float b, float mx, float d) {
    // Adding 6 before fmod keeps hues just below red positive: (g - b) / d = -0.5 gives 5.5.
    if (mx == r) return std::fmod((g - b) / d + 6.0f, 6.0f);
    if (mx == g) return (b - r) / d + 2.0f;
    return (r - g) / d + 4.0f;
}

void hsvToRgb(float h6, float s, float v, float* out) {
    // h6 must not be negative, since it picks the table row; the modulo folds 6 back to 0. Hue 1.5
    // with s = v = 1 picks row 1 and gives (0.5, 1, 0).
    const int sector = int(std::floor(h6)) % 6;
    const float f = h6 - std::floor(h6);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int k = 0; k < 3; ++k) out[k] = table[sector][k];
}

float hslChannel(float m1, float m2, float h) {
    // One step of wrapping is enough, because callers pass a hue of 0..1 shifted by at most a
    // third.
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    if (h < 1.0f / 6) return m1 + (m2 - m1) * h * 6;
    if (h < 0.5f) return m2;
    if (h < 2.0f / 3) return m1 + (m2 - m1) * (2.0f / 3 - h) * 6;
    return m1;
}

}  // namespace

// ---- colour contrast

GWParameterArray GWColorContrastEffect::defaultParameters() {
    return effects::makeParameters({{"GWColorContrastEffect_ColorContrast", "Color Contrast", 0, 100, 0}});
}

void GWColorContrastEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                         GWPreprocessor&) {
    const float v = parameterValueAtIndex(0);
    const float k = v == 0 ? 1.0f : 1.0f + 0.7f * v / 100.0f;
    constexpr float e = 2.718281828459045f;
    effects::forEachPixel(*input, *output, [k](const float* s, float* o) {
        const float r = s[1], g = s[2], b = s[3];
        const float m = (r + g + b) / 3.0f;
        // Three bells over the channel mean, centred on 0, 0.5 and 1; the middle one is half as
        // wide. At m = 0.5 the weights are about 0.16, 1 and 0.16.
        const float wa = std::min(1.0f, std::exp(-(m * e) * (m * e)));
        const float wc = std::min(1.0f, std::exp(-(2 * (m - 0.5f) * e) * (2 * (m - 0.5f) * e)));
        const float wd = std::min(1.0f, std::exp(-((m - 1) * e) * ((m - 1) * e)));
        float y[3];
        for (int c = 0; c < 3; ++c) {
            const float x = s[1 + c];
            // The dark zone keeps x, while the other two stretch it by k around 0.5 and 1. At
            // slider 100, (0.6, 0.5, 0.4) has its saturation raised from 0.33 to about 0.52: the
            // maximum stays 0.6 and the minimum drops to about 0.29.
            y[c] = (x * wa + ((x - 0.5f) * k + 0.5f) * wc + ((x - 1) * k + 1) * wd) / (wa + wc + wd);
        }
        const float ymax = std::max({y[0], y[1], y[2]}), ymin = std::min({y[0], y[1], y[2]});
        const float sc = (ymax - ymin > 0 && ymax > 0) ? (ymax - ymin) / ymax : 0.0f;
        const float v0 = std::max({r, g, b}), d = v0 - std::min({r, g, b});
        o[0] = s[0];
        if (sc <= 0 || d <= 0) {
            // A gray input has no hue: it keeps its value and stays gray.
            o[1] = o[2] = o[3] = v0;
            return;
        }
        hsvToRgb(hueSector(r, g, b, v0, d), sc, v0, o + 1);
    });
}

// ---- saturation

GWParameterArray GWSaturationEffect::defaultParameters() {
    return effects::makeParameters(
        {{"Saturation", "Saturation", -100, 100, 0, effects::ParameterRow::kLocalized, effects::colorSliderGradient}});
}

void GWSaturationEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                      GWPreprocessor&) {
    const float t = (parameterValueAtIndex(0) + 100.0f) * 0.005f;
    const float k = t <= 0.5f ? 2.0f * t : 1.0f + 2.0f * (t - 0.5f);
    effects::forEachPixel(*input, *output, [k](const float* s, float* o) {
        const float y = 0.299f * s[1] + 0.587f * s[2] + 0.114f * s[3];
        o[0] = s[0];  // transparency is no colour: it passes through
        for (int c = 1; c < 4; ++c) o[c] = clamp01(y + (s[c] - y) * k);
    });
}

// ---- vibrance

GWParameterArray GWVibranceEffect::defaultParameters() {
    return effects::makeParameters({{"GWVibranceEffect_Vibrance", "Vibrance", -100, 100, 0,
                                     effects::ParameterRow::kLocalized, effects::colorSliderGradient}});
}

void GWVibranceEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor&) {
    const float t = (parameterValueAtIndex(0) + 100.0f) * 0.005f;
    // Runs from 0 to 0.75. The two forms of s2 below meet at a = 0.5, where sat stays as it is.
    const float a = t <= 0.5f ? 0.75f * t : 0.375f + 0.75f * (t - 0.5f);
    effects::forEachPixel(*input, *output, [a](const float* s, float* o) {
        const float r = s[1], g = s[2], b = s[3];
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const float l = (mx + mn) / 2;
        float h = 0, sat = 0;
        if (mx != mn) {
            const float d = mx - mn;
            sat = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
            if (mx == r)
                h = (g - b) / d + (g < b ? 6.0f : 0.0f);
            else if (mx == g)
                h = (b - r) / d + 2;
            else
                h = (r - g) / d + 4;
            h /= 6;
        }
        if (std::isnan(sat) || std::isnan(h) || std::isnan(l)) {
            for (int c = 0; c < 4; ++c) o[c] = s[c];
            return;
        }
        // Hue is a circle, so 0.95 lies 0.05 from red. The weight wh is 0 up to 0.01875 from red
        // and reaches 1 at 0.3.
        float dist = std::fabs(h);
        if (dist > 0.5f) dist = 1 - dist;
        const float wh = dist <= 0.01875f ? 0.0f : dist < 0.3f ? (dist - 0.01875f) / (0.3f - 0.01875f) : 1.0f;
        // Peaks at sat = 0.5 and is 0 for gray and for full saturation.
        const float gq = (1 - 2 * std::fabs(sat - 0.5f)) * wh;
        const float q = (l + 1) * gq * 0.5f;
        const float s2 = a < 0.5f ? sat + (1 - 2 * a) * (2 * a * (1 - q) * sat - sat) : sat + 10 * (a - 0.5f) * 2 * q * sat;
        // Blends back by the original saturation, so a full one stays put. At slider -100, a and
        // s2 are 0, and sat = 0.5 ends at 0.25.
        const float s3 = clamp01(s2 + (sat - s2) * sat);
        o[0] = s[0];
        if (s3 == 0) {
            o[1] = o[2] = o[3] = l;
            return;
        }
        const float m2 = l < 0.5f ? l * (1 + s3) : l + s3 - l * s3;
        const float m1 = 2 * l - m2;
        o[1] = hslChannel(m1, m2, h + 1.0f / 3);
        o[2] = hslChannel(m1, m2, h);
        o[3] = hslChannel(m1, m2, h - 1.0f / 3);
    });
}

// ---- micro sharpness on its own

std::string GWSharpenGroup::name() const { return localizedString("Micro Sharpness"); }
GWEffectArray GWSharpenGroup::defaultEffects() { return {std::make_shared<GWSharpenEffect>()}; }

}  // namespace gw
