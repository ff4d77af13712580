#include "effects/tone/GWSmartToneEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "effects/effect_common.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "kernels/tone_shared.h"

namespace gw {

using effects::literal;

GWParameterArray GWSmartToneEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                               display name       min    max  default
        literal("GWSmartToneEffect_SmartTone",      "Smart Tone",     -100,   100,     0),
    });
}

float GWSmartToneEffect::amount(float value) {
    return value == 0.0f ? 0.0f : (value + 100.0f) * 0.00925f - 0.85f;
}

namespace {
// A few console lines tell that pixels were skipped without flooding the console.
constexpr int kSkippedPixelLines = 8;
}  // namespace

void GWSmartToneEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                     GWPreprocessor& preprocessor) {
    const auto parameter = parameterWithIdentifier(std::string(kClassName) + "_SmartTone");
    const float a = amount(parameter ? parameter->value() : 0.0f);
    const float scale = effects::cropScale(preprocessor);
    const float m = std::fabs(a);
    const float e = 1.5f * m + 1.0f;
    const float q = 1.0f - 0.65f * m;
    const int W = int(input->imageWidth()), H = int(input->imageHeight());
    GW_REQUIRE(output->imageWidth() == input->imageWidth() && output->imageHeight() == input->imageHeight(),
               "input and output of one size");

    // The input's colour, mirrored into (2 - x) / 2 when darkening; L: its brightest channel.
    const float* in = input->data();
    const bool mirror = a < 0.0f;
    auto prepared = [&](size_t i, float* c) {
        for (int k = 0; k < 3; ++k) c[k] = mirror ? (2.0f - in[i * 4 + k + 1]) * 0.5f : in[i * 4 + k + 1];
    };
    grfx::Plane L(W, H);
    parallelFor(size_t(H), [&](size_t y) {
        for (size_t i = y * size_t(W), end = i + size_t(W); i < end; ++i) {
            float c[3];
            prepared(i, c);
            L.data()[i] = std::max(c[0], std::max(c[1], c[2]));
        }
    });
    grfx::Plane B(W, H);
    const float radius = scale * float(W) * 23.04f / 1024.0f;
    guided_filter_gray_fast(L.data(), B.data(), uint64_t(W), uint64_t(H), radius, 0.04f * e);

    std::atomic<int> skipped{0};
    float* out = output->data();
    parallelFor(size_t(H), [&](size_t y) {
        for (size_t i = y * size_t(W), end = i + size_t(W); i < end; ++i) {
            // Read before the pixel is written: in and out may be one buffer.
            float c[3];
            prepared(i, c);
            const float l = L.data()[i], b = B.data()[i];
            const float gain = (rdfx::usable(l) && rdfx::usable(b)) ? rdfx::toneGain(b, q) : 1.0f;
            out[i * 4] = in[i * 4];
            float r[3];
            for (int k = 0; k < 3; ++k) {
                const float x = c[k] * gain;
                r[k] = mirror ? 2.0f - 2.0f * x : x;
            }
            if (std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2])) {
                for (int k = 0; k < 3; ++k) out[i * 4 + k + 1] = r[k];
                continue;
            }
            // Non-finite input is a broken precondition, as in every tone kernel; a finite
            // pixel whose result overflowed keeps its value.
            rdfx::requireFinite(in + i * 4 + 1);
            if (in != out)
                for (int k = 0; k < 3; ++k) out[i * 4 + k + 1] = in[i * 4 + k + 1];
            if (skipped.fetch_add(1) < kSkippedPixelLines)
                std::printf("Skipping wrong pixels components: r=%f, g=%f, b=%f at place: x=%d, y=%d\n", r[0], r[1],
                            r[2], int(i - y * size_t(W)), int(y));
        }
    });
}

}  // namespace gw
