/*
 * Raises local contrast with the clarity kernel and tempers the result by brightness. The kernel
 * hands over one finished row at a time; each is blended toward its source row in planar blocks
 * and written to the output. The source x has to stay readable until the end, because the blend
 * and the closing face step both take it beside the result.
 */
#include "effects/structure/GWClarityEffect.h"

#include "effects/effect_pixels.h"
#include "kernels/detail_operators.h"
#include "kernels/pixel_blocks.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
const char* const kClarity = "GWClarityEffect_Clarity";
}

GWParameterArray GWClarityEffect::defaultParameters() {
    return {
        GWSepparatorParameter::parameterWithName("Clarity", false),
        //                                display name                min  max  default  identifier
        GWParameter::parameterWithName(localizedString("Amount"),     0, 100, 0, kClarity),
        GWParameter::parameterWithName(localizedString("Protection"), 0, 100, 0, "GWClarityEffect_ClarityHP"),
    };
}

// A change of Protection reports true only while Clarity counts as modified; a change of Clarity
// reports true whatever its value.
void GWClarityEffect::parameterChanged(GWParameter& parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = parameter.identifier() == kClarity || parameterWithIdentifier(kClarity)->isModified();
}

void GWClarityEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                   GWPreprocessor& preprocessor) {
    // The separator occupies index 0, so Clarity is index 1 and Protection 2; Clarity 100 gives c
    // = 1.3.
    const float c = 0.013f * parameterValueAtIndex(1);
    const float hc = parameterValueAtIndex(2) / 100.0f;
    const float s = effects::cropScale(preprocessor);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());

    // Each finished row reads only its own source row, so the work image can be written over.
    grfx::AlignedImage C;
    const float* x = effects::sourceKeptForFaces(input, output, preprocessor, C);
    float* D = output->data();
    const size_t wz = size_t(w);
    RDFX_ClarityRowsARGBFFFF(x, w, h, c, s, [&](size_t y, const float* row) {
        rdfx::forEachBlockOfRow(wz, [&](size_t x0, size_t n) {
            const size_t first = y * wz + x0;
            rdfx::PlanarBlock src, clear;
            src.load(x + 4 * first, n);
            clear.load(row + 4 * x0, n);
            for (size_t j = 0; j < rdfx::kBlock; j += 8) {
                using rdfx::load8, rdfx::store8;
                const rdfx::v8f r = load8(src.r + j), g = load8(src.g + j), b = load8(src.b + j);
                // Share of the source mixed back: a pixel of mean 0.8 at Protection 50 gets q =
                // 0.4, while Protection 0 leaves the kernel's colours as they are.
                const rdfx::v8f q = (r + g + b) / 3.0f * hc;
                const rdfx::v8f cr = load8(clear.r + j), cg = load8(clear.g + j), cb = load8(clear.b + j);
                store8(src.r + j, cr + (r - cr) * q);
                store8(src.g + j, cg + (g - cg) * q);
                store8(src.b + j, cb + (b - cb) * q);
            }
            src.store(D + 4 * first, n);  // the kernel leaves alpha undefined: keep the input's
        });
    });
    preprocessor.excludeFaces(x, D, w, h, 1.0f);
}

}  // namespace gw
