/*
 * Stretches an image's luma so that, at full Luma, the measured extremes reach the ends of the
 * range. processImage has measureExtremes reduce the thumbnail, or the input when there is none,
 * to eight extremes, then packs them with the amounts into one Stretch that the parallel rows
 * share read-only. With amountColor at 0, the per-channel part of the formula carries no weight
 * and luma alone drives the result. The stretching path leaves the output's alpha as it stands.
 */
#include "effects/autocorrect/GWAutoCorrectEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "effects/effect_common.h"
#include "kernels/detail_operators.h"
#include "kernels/vec8.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw {

// The order matters: amountLuma reads its value by index 0. Luma defaults to 0, which makes
// processImage copy the image.
GWParameterArray GWAutoCorrectEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                            display name      min    max  default
        {"GWAutoCorrectEffect_luma",             "Luma",             0,   100,     0},
        {"GWAutoCorrectEffect_color",            "Color",            0,   100,     0},
    });
}

namespace {

// Truncates, so 0.5 gives 127.5 and then 127. The negated test sends NaN to 0 along with
// negatives, and both limits come before the cast because converting an out-of-range float to a
// byte is undefined.
unsigned char toByte(float c) {
    const float v = c * 255.0f;
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<unsigned char>(v);
}

// The stretch of one pixel, or of eight in the lanes of a Vec: the same operations in the
// same order either way, so the same bits.
inline float clampedUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline grfx::v8::Vec clampedUnit(grfx::v8::Vec v) { return grfx::v8::clamp(v, 0.0f, 1.0f); }

struct Stretch {
    float minL, minR, minG, minB, sL, sR, sG, sB, aL, aC, D, e;

    template <class T>
    void operator()(T R, T G, T B, T& rd, T& gd, T& bd) const {
        const T Y = 0.299f * R + 0.587f * G + 0.114f * B;
        // For a grey pixel the weights of Cb and of Cr cancel to 0, so R1, G1 and B1 all equal Yn
        // and grey stays grey.
        const T Cb = -0.169f * R - 0.331f * G + 0.5f * B;
        const T Cr = 0.5f * R - 0.419f * G - 0.081f * B;
        // With minL 0.2 and a span of 0.5, Y = 0.45 gives 0.25 / 0.5 = 0.5. Y below minL lands
        // near 0; Y above the measured maximum gives more than 1, as the difference is clamped and
        // the quotient is not.
        const T Yn = (clampedUnit(Y - minL) + e) / sL;
        const T R1 = Yn + 1.402f * Cr, G1 = Yn - 0.344f * Cb - 0.714f * Cr, B1 = Yn + 1.772f * Cb;
        const T R2 = (clampedUnit(R - minR) + e) / sR;
        const T G2 = (clampedUnit(G - minG) + e) / sG;
        const T B2 = (clampedUnit(B - minB) + e) / sB;
        // Each part is a blend weighted by its own amount again, and D divides the weights out.
        // With aC = 0 and aL = 0.5 this is close to R + (R1 - R) * 0.5.
        rd = ((R + (R2 - R) * aC) * aC + (R + (R1 - R) * aL) * aL + e) / D;
        gd = ((G + (G2 - G) * aC) * aC + (G + (G1 - G) * aL) * aL + e) / D;
        bd = ((B + (B2 - B) * aC) * aC + (B + (B1 - B) * aL) * aL + e) / D;
    }
};

bool finite(float v) { return !std::isnan(v) && !std::isinf(v); }
// NaN and infinity both fail the comparison, so all eight lane bits are set only when every lane
// is finite.
bool finite(grfx::v8::Vec v) { return grfx::v8::bits(grfx::v8::abs(v) <= grfx::v8::Vec(FLT_MAX)) == 0xFF; }

// Three planes back into eight pixels' R, G and B, with alpha as it was at out.
void storeColour(grfx::v8::Vec r, grfx::v8::Vec g, grfx::v8::Vec b, float* out) {
    grfx::v8::Vec a, unusedR, unusedG, unusedB;
    grfx::v8::transposeIn4(out, a, unusedR, unusedG, unusedB);
    grfx::v8::transposeOut4(a, r, g, b, out);
}

}  // namespace

GWAutoCorrectEffect::Extremes GWAutoCorrectEffect::measureExtremes(const float* argb, int width, int height) {
    // Point sampling onto at most 512 x 512 cells, each axis on its own.
    const int Wd = std::min(width, 512), Hd = std::min(height, 512);
    const size_t cells = size_t(Wd) * size_t(Hd);
    std::vector<unsigned char> sampled(cells * 4), filtered(cells * 4);
    parallelFor(size_t(Hd), [&](size_t i) GW_HOT {
        // Multiplying before dividing spreads the samples evenly: for 1024 rows and 512 cells, i =
        // 3 reads row 6, and the last, 511, reads row 1022, inside the image.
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

    // Starting reversed lets the first cell set both ends. With no cells they stay reversed, maxL
    // - minL is negative and processImage copies the image.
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
        effects::copyWhenDistinct(input, output);
        return;
    }

    const float e = 0.00001f;
    // Without e, a channel that is flat while luma varies could divide 0 by 0, and the NaN would
    // survive even the multiplication by aC = 0.
    const float sL = effects::clamp01(x.maxL - x.minL) + e, sR = effects::clamp01(x.maxR - x.minR) + e;
    const float sG = effects::clamp01(x.maxG - x.minG) + e, sB = effects::clamp01(x.maxB - x.minB) + e;
    const Stretch stretch{x.minL, x.minR, x.minG, x.minB, sL, sR, sG, sB, aL, aC, aL + aC + e, e};
    GW_REQUIRE(input->imageWidth() == output->imageWidth() && input->imageHeight() == output->imageHeight(),
               "input and output of one size");
    const size_t width = size_t(input->imageWidth());
    const float* src = input->data();
    float* dst = output->data();
    // Rows in parallel, eight pixels at a time and the rest one by one.
    parallelFor(size_t(input->imageHeight()), [&](size_t y) GW_HOT {
        const float* s = src + y * width * 4;
        float* o = dst + y * width * 4;
        size_t i = 0;
        // A width of 20 takes two blocks of eight and four single pixels. Each block is loaded
        // whole before it is stored, so input and output may be the same buffer.
        for (; i + 8 <= width; i += 8) {
            grfx::v8::Vec A, R, G, B, rd, gd, bd;
            grfx::v8::transposeIn4(s + i * 4, A, R, G, B);
            stretch(R, G, B, rd, gd, bd);
            GW_REQUIRE(finite(rd) && finite(gd) && finite(bd), "finite stretched pixels");
            storeColour(rd, gd, bd, o + i * 4);
        }
        for (; i < width; ++i) {
            float rd, gd, bd;
            stretch(s[i * 4 + 1], s[i * 4 + 2], s[i * 4 + 3], rd, gd, bd);
            GW_REQUIRE(finite(rd) && finite(gd) && finite(bd), "finite stretched pixels");
            o[i * 4 + 1] = rd, o[i * 4 + 2] = gd, o[i * 4 + 3] = bd;
        }
    });
}

}  // namespace gw
