#include "effects/autocorrect/GWAutoCorrectEffect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/effect_common.h"
#include "kernels/detail_operators.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWAutoCorrectEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                            display name      min    max  default
        {"GWAutoCorrectEffect_luma",             "Luma",             0,   100,     0},
        {"GWAutoCorrectEffect_color",            "Color",            0,   100,     0},
    });
}

namespace {

unsigned char toByte(float c) {
    const float v = c * 255.0f;
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<unsigned char>(v);
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

GWAutoCorrectEffect::Extremes GWAutoCorrectEffect::measureExtremes(const float* argb, int width, int height) {
    // Point sampling onto at most 512 x 512 cells, each axis on its own.
    const int Wd = std::min(width, 512), Hd = std::min(height, 512);
    const size_t cells = size_t(Wd) * size_t(Hd);
    std::vector<unsigned char> sampled(cells * 4), filtered(cells * 4);
    parallelFor(size_t(Hd), [&](size_t i) {
        const size_t sy = i * size_t(height) / size_t(Hd);
        for (size_t j = 0; j < size_t(Wd); ++j) {
            const float* p = argb + (sy * size_t(width) + j * size_t(width) / size_t(Wd)) * 4;
            unsigned char* cell = &sampled[(i * size_t(Wd) + j) * 4];
            cell[0] = 0;
            for (int c = 1; c < 4; ++c) cell[c] = toByte(p[c]);
        }
    });
    // The 3 x 3 median needs three rows and columns; a thinner copy is measured unfiltered.
    if (Wd >= 3 && Hd >= 3)
        RDFX_MedianFilterARGB8(filtered.data(), sampled.data(), Wd, Hd, 1);
    else
        filtered = sampled;

    Extremes e{10000000, -10000000, 10000000, -10000000, 10000000, -10000000, 10000000, -10000000};
    for (size_t k = 0; k < cells; ++k) {
        const float r = filtered[k * 4 + 1] / 255.0f, g = filtered[k * 4 + 2] / 255.0f, b = filtered[k * 4 + 3] / 255.0f;
        const float l = 0.299f * r + 0.587f * g + 0.114f * b;
        e.minR = std::min(e.minR, r), e.maxR = std::max(e.maxR, r);
        e.minG = std::min(e.minG, g), e.maxG = std::max(e.maxG, g);
        e.minB = std::min(e.minB, b), e.maxB = std::max(e.maxB, b);
        e.minL = std::min(e.minL, l), e.maxL = std::max(e.maxL, l);
    }
    return e;
}

void GWAutoCorrectEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                       GWPreprocessor&) {
    const GWImage& source = thumbnail ? *thumbnail : *input;
    const Extremes x = measureExtremes(source.data(), int(source.imageWidth()), int(source.imageHeight()));
    GWLOG(kGWLogLevelDebug, "minR %f maxR %f", x.minR, x.maxR);
    GWLOG(kGWLogLevelDebug, "minG %f maxG %f", x.minG, x.maxG);
    GWLOG(kGWLogLevelDebug, "minB %f maxB %f", x.minB, x.maxB);
    GWLOG(kGWLogLevelDebug, "minL %f maxL %f", x.minL, x.maxL);

    const float aL = amountLuma(), aC = amountColor();
    // A flat analysis has nothing to stretch; with no amount left (only Color changed) the
    // weighted mix would give e / e = 1, a white image.
    if (!(x.maxL - x.minL > 0.001f) || aL + aC == 0.0f) {
        effects::copyPixels(*input, *output);
        return;
    }

    const float e = 0.00001f;
    const float sL = clamp01(x.maxL - x.minL) + e, sR = clamp01(x.maxR - x.minR) + e;
    const float sG = clamp01(x.maxG - x.minG) + e, sB = clamp01(x.maxB - x.minB) + e;
    const float D = aL + aC + e;
    effects::forEachPixel(*input, *output, [&](const float* s, float* o) {
        const float R = s[1], G = s[2], B = s[3];
        const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
        const float Cb = -0.169f * R - 0.331f * G + 0.5f * B;
        const float Cr = 0.5f * R - 0.419f * G - 0.081f * B;
        const float Yn = (clamp01(Y - x.minL) + e) / sL;
        const float R1 = Yn + 1.402f * Cr, G1 = Yn - 0.344f * Cb - 0.714f * Cr, B1 = Yn + 1.772f * Cb;
        const float R2 = (clamp01(R - x.minR) + e) / sR;
        const float G2 = (clamp01(G - x.minG) + e) / sG;
        const float B2 = (clamp01(B - x.minB) + e) / sB;
        const float rd = ((R + (R2 - R) * aC) * aC + (R + (R1 - R) * aL) * aL + e) / D;
        const float gd = ((G + (G2 - G) * aC) * aC + (G + (G1 - G) * aL) * aL + e) / D;
        const float bd = ((B + (B2 - B) * aC) * aC + (B + (B1 - B) * aL) * aL + e) / D;
        GW_REQUIRE(!std::isnan(rd) && !std::isinf(rd), "!isnan(rd) && !isinf(rd)");
        GW_REQUIRE(!std::isnan(gd) && !std::isinf(gd), "!isnan(gd) && !isinf(gd)");
        GW_REQUIRE(!std::isnan(bd) && !std::isinf(bd), "!isnan(bd) && !isinf(bd)");
        o[1] = rd, o[2] = gd, o[3] = bd;
    });
}

}  // namespace gw
