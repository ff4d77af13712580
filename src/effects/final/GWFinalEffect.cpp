#include "effects/final/GWFinalEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_common.h"

namespace gw {

GWParameterArray GWFinalEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                  display name     min    max  default
        {"GWFinalEffect_amount",       "Amount",          0,   100,   100},
    });
}

void GWFinalEffect::setBlendMode(int mode) {
    blendMode_ = mode;
    if (parent()) parent()->childDidChangeState(*this, nullptr);
}

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Mode 19 below one half of s (t = 2 s), shared by mode 20.
float vividLow(float b, float t) { return t == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / t); }

// Luma of one pixel with the chroma of another (modes 6 and 7).
void lumaWithChroma(const float* lumaPixel, const float* chromaPixel, float* out) {
    const float Y = 0.299f * lumaPixel[1] + 0.587f * lumaPixel[2] + 0.114f * lumaPixel[3];
    const float R = chromaPixel[1], G = chromaPixel[2], B = chromaPixel[3];
    const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
    const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
    out[1] = Y + 1.402f * Cr;
    out[2] = Y - 0.34414f * Cb - 0.71414f * Cr;
    out[3] = Y + 1.772f * Cb;
}

}  // namespace

float GWFinalEffect::blendChannel(int mode, float b, float s) {
    switch (mode) {
        case 1:
            return s < 0.5f ? (1.0f - 2.0f * s) * b * b + 2.0f * b * s
                            : float(2.0f * b * (1.0f - s) + (2.0f * s - 1.0f) * std::sqrt(double(b)));
        case 2: return s < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - s) * (1.0f - b);
        case 3: return b < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
        case 4: return b * s;
        case 5:
        case 15: return b + s - b * s;
        case 8: return s == 1.0f ? 1.0f : std::min(b / (1.0f - s), 1.0f);
        case 9: return s == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / s);
        case 10: return std::min(b + s, 1.0f);
        case 11: return std::max(b + s - 1.0f, 0.0f);
        case 12: return std::min(b, s);
        case 13: return std::max(b, s);
        case 14: return std::fabs(b - s);
        case 16: return s == 1.0f ? 1.0f : std::min(b * b / (1.0f - s), 1.0f);
        case 17: return s < 0.5f ? std::max(0.0f, b + 2.0f * s - 1.0f) : std::min(1.0f, b + 2.0f * (s - 0.5f));
        case 18: return s < 0.5f ? std::min(b, 2.0f * s) : std::max(2.0f * (s - 0.5f), b);
        case 19: {
            if (s < 0.5f) return vividLow(b, 2.0f * s);
            const float t = 2.0f * (s - 0.5f);
            return t == 1.0f ? 1.0f : std::min(b / (1.0f - t), 1.0f);
        }
        case 20: {
            float v;
            if (s < 0.5f) {
                v = vividLow(b, 2.0f * s);
            } else {
                const float t = 2.0f * (s - 0.5f);
                v = (t == 1.0f || std::min(b / (1.0f - t), 1.0f) < 0.5f) ? 1.0f : 0.0f;
            }
            return v == 0.0f ? 1.0f : 0.0f;
        }
        default: return s;
    }
}

void GWFinalEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                 GWPreprocessor& preprocessor) {
    const float value = parameterValueAtIndex(0);
    const float o = effects::parentGroupEnabled(*this) ? value * 0.01f : 1.0f;
    effects::copyPixels(*input, *output);

    const auto& blend = preprocessor.blendImage();
    if (!blend) {
        // Nothing to blend against: the output is only clamped.
        effects::forEachPixel(*output, *output, [](const float*, float* out) {
            for (int c = 0; c < 4; ++c) out[c] = clamp01(out[c]);
        });
        return;
    }
    GW_REQUIRE(blend->imageWidth() == output->imageWidth() && blend->imageHeight() == output->imageHeight(),
               "blend image of the work image's size");

    const int mode = blendMode_;
    effects::forEachPixel(*blend, *output, [mode, o](const float* b, float* out) {
        if (mode == 6) {
            lumaWithChroma(out, b, out);
        } else if (mode == 7) {
            float mixed[4];
            lumaWithChroma(b, out, mixed);
            for (int c = 1; c < 4; ++c) out[c] = mixed[c];
        } else if (mode >= 1 && mode <= 20) {
            for (int c = 1; c < 4; ++c) out[c] = blendChannel(mode, b[c], out[c]);
        }
        for (int c = 0; c < 4; ++c) out[c] = clamp01(b[c] + (out[c] - b[c]) * o);
    });
}

}  // namespace gw
