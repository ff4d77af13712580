/*
 * Splits each colour channel into a guided-filter base and the detail around it, scales the detail
 * and puts the two together again. A detail mask of the source is computed first for the whole
 * image; the filter then delivers base rows, and each is combined with its source and mask row in
 * planar blocks. The face step runs last, on the finished output and the source kept for it.
 */
#include "effects/structure/GWStructureEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"
#include "kernels/pixel_blocks.h"
#include "kernels/progressBar.h"
#include "platform/localization.h"
#include "platform/parallel.h"
#include "platform/progress.h"

namespace gw {

GWParameterArray GWStructureEffect::defaultParameters() {
    auto p = [](const char* key, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), 0, 100, def, id);
    };
    return {
        //  display name   default  identifier                                  (all 0..100)
        p("Amount",         50, "GWStructureEffect_LStructureAmountGlobal"),
        p("Radius",         50, "GWStructureEffect_LStructureR"),
        p("SmoothProt",      0, "GWStructureEffect_SmoothProt"),
        p("ShowMaskSP",      0, "GWStructureEffect_ShowMaskSP"),
        p("Protection",      0, "GWStructureEffect_LStructureHP"),
    };
}

int64_t GWStructureEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    // Two units per pixel; the row callback reports w per row, which makes up one of them. A null
    // image counts as no work.
    return image ? int64_t(image->imageWidth() * image->imageHeight() * 2) : 0;
}

void GWStructureEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                     GWPreprocessor& preprocessor) {
    const float ta = parameterValueAtIndex(0) / 100.0f;
    const float tl = parameterValueAtIndex(1) / 100.0f;
    const float sp = parameterValueAtIndex(2) / 100.0f;
    const float sm = parameterValueAtIndex(3) / 100.0f;
    const float hp = parameterValueAtIndex(4) / 100.0f;
    // Amount 0, 50, 100 gives 0, 1, 4: below 1 flattens detail, above 1 amplifies it.
    const float g = ta <= 0.5f ? 2.0f * ta : 1.0f + 6.0f * (ta - 0.5f);
    // Radius 0, 50, 100 gives 2.67, 3.62, 4.76; the filter call multiplies this by 23.04, so the
    // middle is a radius of about 83.
    const float l = tl <= 0.5f ? 2.67f + 1.8999996f * tl : 3.62f + 2.2800007f * (tl - 0.5f);

    // Gain 1 keeps every detail as it is.
    if (ta == 0.5f) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    // Each output row needs only its own source row, so the work image can be written over.
    grfx::AlignedImage C;
    const float* cp = effects::sourceKeptForFaces(input, output, preprocessor, C);
    const float s = effects::cropScale(preprocessor);

    grfx::Plane D(w, h);
    RDFX_DetailsMaskARGBFFFF(cp, D.data(), w, h, on_progress_step, float(w) * s / 1024.0f);

    const float* mp = D.data();
    float* op = output->data();
    const size_t wz = size_t(w);
    // Together with the root of the base this pulls the gain down in bright areas: at Amount 100
    // and Protection 100 a base of 0 keeps gain 4, a base of 1 gets -3 x 1.3 + 4 = 0.1.
    const float k1 = (1.0f - g) * (1.0f + 0.29999995f * hp);
    // The base radius does not follow the image size.
    guided_filter_argb_fast_rows(cp, w, h, l * 2.0f * 0.09f * 128.0f, 0.04f, [&](size_t y, const float* base) {
        using rdfx::kBlock;
        rdfx::forEachBlockOfRow(wz, [&](size_t x0, size_t n) {
            const size_t first = y * wz + x0;
            rdfx::PlanarBlock x, b;
            x.load(cp + 4 * first, n);
            b.load(base + 4 * x0, n);
            alignas(32) float q[kBlock];
            rdfx::loadBlock(q, mp + first, n, 0.0f);
            // SmoothProt fades the mask in: at 0 the weight is 1 everywhere, at 50 a mask value of
            // 0.2 becomes 0.6.
            for (size_t j = 0; j < kBlock; j += 8) rdfx::store8(q + j, 1.0f + (rdfx::load8(q + j) - 1.0f) * sp);
            float* const xs[3] = {x.r, x.g, x.b};
            const float* const bs[3] = {b.r, b.g, b.b};
            for (int c = 0; c < 3; ++c) {
                float* xc = xs[c];
                const float* bc = bs[c];
                for (size_t j = 0; j < kBlock; j += 8) {
                    // Acts as a switch: any value above 0 writes the weight as grey in place of
                    // the picture.
                    if (sm > 0) {
                        rdfx::store8(xc + j, rdfx::load8(q + j));
                        continue;
                    }
                    const rdfx::v8f xv = rdfx::load8(xc + j), bv = rdfx::load8(bc + j);
                    const rdfx::v8f d = xv - bv;
                    // A negative base would make the root NaN, hence the floor at 0.
                    const rdfx::v8f kk = k1 * rdfx::sqrt8(rdfx::max8(bv, rdfx::splat8(0.0f))) + g;
                    const rdfx::v8f t = bv + g * d + (kk * d - g * d) * hp;
                    rdfx::store8(xc + j, xv + (rdfx::clamp8(t, 0.0f, 1.0f) - xv) * rdfx::load8(q + j));
                }
            }
            x.store(op + 4 * first, n);  // with the source's alpha
        });
        GWProgressUpdate(w);
    });
    // mp points into this plane and must not be read from here on.
    D = {};
    preprocessor.excludeFaces(cp, op, w, h, 1.0f);
}

}  // namespace gw
