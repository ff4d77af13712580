#include "effects/tone/GWSmartToneEffect.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/effect_common.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "kernels/tone_shared.h"

namespace gw {

using effects::literal;
using rdfx::abs8;
using rdfx::load8;
using rdfx::max8;
using rdfx::pick8;
using rdfx::splat8;
using rdfx::store8;
using rdfx::usable8;
using rdfx::v8f;
using rdfx::v8i;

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

    // The input's colour, mirrored into (2 - x) / 2 when darkening ((0 - x) * -1 = x exactly
    // otherwise: one form without a branch); L: its brightest channel.
    const float* in = input->data();
    const bool mirror = a < 0.0f;
    const float from = mirror ? 2.0f : 0.0f, by = mirror ? 0.5f : -1.0f;
    auto prepared = [&](rdfx::v8f v) { return (from - v) * by; };
    grfx::Plane L(W, H);
    float* lp = L.data();
    rdfx::forEachBlock(W, H, [&](size_t first, size_t n) {
        rdfx::PlanarBlock p;
        p.load(in + 4 * first, n);
        alignas(32) float m[rdfx::kBlock];
        for (size_t j = 0; j < rdfx::kBlock; j += 8)
            store8(m + j, max8(max8(prepared(load8(p.r + j)), prepared(load8(p.g + j))), prepared(load8(p.b + j))));
        std::memcpy(lp + first, m, n * sizeof(float));
    });
    const float radius = scale * float(W) * 23.04f / 1024.0f;

    std::atomic<int> skipped{0};
    float* out = output->data();
    const size_t w = size_t(W);
    // The base comes row by row; output row y is written only after input row y was read, so
    // in and out may be one buffer.
    guided_filter_gray_fast_rows(lp, uint64_t(W), uint64_t(H), radius, 0.04f * e, [&](size_t y, const float* bp) {
        using rdfx::kBlock;
        rdfx::forEachPlanarBlockOfRow(in, w, y, [&](rdfx::PlanarBlock& p, size_t first, size_t x0, size_t n) {
            alignas(32) float b[kBlock], l[kBlock], g[kBlock];
            alignas(32) int32_t bad[kBlock];
            rdfx::loadBlock(b, bp + x0, n, 1.0f);
            rdfx::loadBlock(l, lp + first, n, 1.0f);
            rdfx::toneGainBlock(b, q, g);
            const v8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
            v8i anyBad{};
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f gain = pick8(usable8(load8(l + j)) & usable8(load8(b + j)), load8(g + j), splat8(1.0f));
                v8f c[3] = {prepared(load8(p.r + j)) * gain, prepared(load8(p.g + j)) * gain, prepared(load8(p.b + j)) * gain};
                const v8f big = splat8(FLT_MAX);
                v8i wrong{};
                for (v8f& x : c) {
                    if (mirror) x = 2.0f - 2.0f * x;
                    wrong |= ~(abs8(x) <= big);  // inf or NaN
                }
                store8(p.r + j, c[0]), store8(p.g + j, c[1]), store8(p.b + j, c[2]);
                const v8i counted = wrong & (lane + int32_t(j) < int32_t(n));
                std::memcpy(bad + j, &counted, sizeof counted);
                anyBad |= counted;
            }
            bool any = false;
            for (int k = 0; k < 8; ++k) any |= anyBad[k] != 0;
            for (size_t j = 0; any && j < n; ++j) {
                if (!bad[j]) continue;
                // Non-finite input is a broken precondition, as in every tone kernel; a finite
                // pixel whose result overflowed keeps its value.
                const float* source = in + 4 * (first + j);
                rdfx::requireFinite(source + 1);
                if (skipped.fetch_add(1) < kSkippedPixelLines)
                    std::printf("Skipping wrong pixels components: r=%f, g=%f, b=%f at place: x=%d, y=%d\n", p.r[j],
                                p.g[j], p.b[j], int(x0 + j), int(y));
                p.r[j] = source[1], p.g[j] = source[2], p.b[j] = source[3];
            }
            p.store(out + 4 * first, n);  // with the input's alpha
        });
    });
}

}  // namespace gw
