/*
 * Scales the difference between luma and a smoothed base, weighted by an edge mask, and applies
 * the result to red, green and blue as one ratio. processImage builds the luma and edge planes,
 * then takes the base row by row from the guided filter and writes the output in blocks. Faces are
 * put back last from the source pixels. keepAlternateImageForParameter decides beforehand whether
 * a render also stores the edge mask.
 */
#include "effects/details/GWDetailsEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "engine/GWLayer.h"
#include "kernels/RD_Effects.h"
#include "kernels/guided_filter.h"
#include "kernels/pixel_blocks.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

// The order is relied on: processImage reads indices 0 to 3, and keepAlternateImageForParameter
// takes the last entry as the masking slider.
GWParameterArray GWDetailsEffect::defaultParameters() {
    auto p = [](const char* key, float lo, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), lo, 100, def, id);
    };
    return {
        //  display name   min  default  identifier                 (max 100)
        p("Amount",      -100,   0, "GWDetailsEffect_Amount"),
        p("Protection",     0,   0, "GWDetailsEffect_HProtect"),
        p("SkinProt",       0,   0, "GWDetailsEffect_SkinProt"),
        p("Masking",        0,  35, "GWDetailsEffect_Masking"),
    };
}

// Any parameter but the last, or null, switches the mask off and drops the stored image.
void GWDetailsEffect::keepAlternateImageForParameter(GWParameter* parameter) {
    keepAlternateImage_ = parameter && parameter == parameters().back().get();
    if (!keepAlternateImage_) setAlternateImage(nullptr);
}

int64_t GWDetailsEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return image ? int64_t(image->imageHeight() * (image->imageWidth() / 10)) : 0;
}

void GWDetailsEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                   GWPreprocessor& preprocessor) {
    // Set before the early return and before the mask is written, which needs a buffer of the
    // input's size.
    if (keepAlternateImage_) setAlternateImage(renderCopy(*input));
    const float ta = (parameterValueAtIndex(0) + 100.0f) * 0.005f;
    const float hp = parameterValueAtIndex(1) / 100.0f;
    (void)parameterValueAtIndex(2);  // faces are always protected in full
    const float tm = parameterValueAtIndex(3) / 100.0f;
    // Amount -100, 0, 50 and 100 give gains 0, 1, 2.5 and 4; gain 0 leaves only the base inside
    // the mask.
    const float g = ta <= 0.5f ? 2.0f * ta : 1.0f + 6.0f * (ta - 0.5f);
    // Masking 0, 50 and 100 give 0, 0.35 and 1, with finer steps in the lower half.
    const float mk = tm <= 0.5f ? 0.7f * tm : 0.35f + 1.3f * (tm - 0.5f);

    // Gain 1 keeps every detail as it is: the ratio is then 1 whatever the base, the edges
    // and the protection, so only the mask shown while Masking is adjusted needs the work.
    if (input == thumbnail || (g == 1.0f && !keepAlternateImage_)) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const float s = effects::cropScale(preprocessor);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    const size_t wz = size_t(w);
    grfx::AlignedImage C;
    // C owns the copy if one is made, so it must live until excludeFaces has read cp.
    const float* cp = effects::sourceKeptForFaces(input, output, preprocessor, C);

    grfx::Plane Y(w, h), E(w, h);
    float* yp = Y.data();
    RDFX_ARGBtoGrayF(cp, yp, unsigned(w), unsigned(h));
    RDFX_MakeEdgesMaskPlanarF(yp, E.data(), w, h, 1.0f - mk);
    const float* ep = E.data();

    if (keepAlternateImage_) {
        float* ap = alternateImage()->data();
        parallelFor(size_t(h), [&](size_t y) {
            for (size_t i = y * wz; i < (y + 1) * wz; ++i) {
                ap[4 * i] = 1.0f;
                ap[4 * i + 1] = ap[4 * i + 2] = ap[4 * i + 3] = ep[i];
            }
        });
    }

    // The base is read pixel by pixel only, so it comes row by row.
    float* op = output->data();
    // The filter reads the separate luma plane, so output rows can be written while it runs, even
    // in place. Its size argument is 1.1 for a width of 1524 at scale 1.
    guided_filter_gray_fast_rows(yp, uint64_t(w), uint64_t(h), s * float(w) / 1524.0f * 1.1f, 0.05f,
                                 [&](size_t y, const float* bp) {
        using rdfx::kBlock;
        rdfx::forEachPlanarBlockOfRow(cp, wz, y, [&](rdfx::PlanarBlock& p, size_t first, size_t x0, size_t n) {
            alignas(32) float yv[kBlock], b[kBlock], e[kBlock];
            rdfx::loadBlock(yv, yp + first, n, 0.0f);
            // bp holds one row and is indexed by column; the planes are indexed from the start of
            // the image.
            rdfx::loadBlock(b, bp + x0, n, 0.0f);
            rdfx::loadBlock(e, ep + first, n, 0.0f);
            for (size_t j = 0; j < kBlock; j += 8) {
                using rdfx::load8, rdfx::store8, rdfx::max8, rdfx::splat8;
                const rdfx::v8f v = load8(yv + j), bj = load8(b + j), zero = splat8(0.0f);
                // With luma 0.5, base 0.4, gain 2.5 and full mask, the target is 0.65 and the
                // ratio about 1.3.
                const rdfx::v8f t = v + ((bj + (v - bj) * g) - v) * load8(e + j);
                const rdfx::v8f y0 = max8(v, zero);
                rdfx::v8f ratio = (max8(t, zero) + 0.0001f) / (y0 + 0.0001f);
                // Protection pulls the ratio back towards 1, more so in bright pixels: at full
                // protection the 1.3 at luma 0.5 becomes about 1.09, and at luma 1 the ratio is 1.
                ratio = ratio + (1.0f - ratio) * hp * rdfx::sqrt8(y0);
                store8(p.r + j, load8(p.r + j) * ratio);
                store8(p.g + j, load8(p.g + j) * ratio);
                store8(p.b + j, load8(p.b + j) * ratio);
            }
            p.store(op + 4 * first, n);  // with the source's alpha
        });
    });
    Y = {};
    E = {};
    preprocessor.excludeFaces(cp, op, w, h, 1.0f);
}

}  // namespace gw
