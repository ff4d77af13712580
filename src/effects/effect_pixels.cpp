/*
 * Copies pixels where in-place rendering requires it and works out the crop scale.
 */
#include "effects/effect_pixels.h"

#include "effects/effect_common.h"
#include "platform/large_buffer.h"

namespace gw::effects {

grfx::AlignedImage copyPixels(const GWImage& image) {
    grfx::AlignedImage copy(int64_t(image.imageWidth()), int64_t(image.imageHeight()));
    copyLargeBuffer(copy.data(), image.data(), copy.floatCount() * sizeof(float));
    return copy;
}

// The result points into the input or into copy, so both must outlive its use. Call it before the
// output is written.
const float* sourceKeptForFaces(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor,
                                grfx::AlignedImage& copy) {
    if (!sharesPixels(input, output) || preprocessor.faces().empty()) return input->data();
    copy = copyPixels(*input);
    return copy.data();
}

// The length comes from the input, so the output needs room for at least as many pixels.
void copyWhenDistinct(const GWImagePtr& input, const GWImagePtr& output) {
    if (sharesPixels(input, output)) return;
    copyLargeBuffer(output->data(), input->data(), pixelCount(*input) * 4 * sizeof(float));
}

// A photo 4000 wide cropped to 2000 gives 2.
float cropScale(const GWPreprocessor& preprocessor) {
    const double cropWidth = preprocessor.cropRect().width();
    // An unconfigured preprocessor has no crop: treat the input as the whole photo.
    return cropWidth > 0 ? float(preprocessor.originalSize().width / cropWidth) : 1.0f;
}

}  // namespace gw::effects
