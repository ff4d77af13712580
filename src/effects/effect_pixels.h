#pragma once
// Small pieces that every pixel effect of the look stages shares: copies of the work
// image's pixels, the crop scale, and the in-place test. The colour constants stay in the
// effects themselves.
#include <algorithm>
#include <cstdint>

#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "kernels/buffers.h"

namespace gw::effects {

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// True when the layer handed one image as input and output.
inline bool sharesPixels(const GWImagePtr& input, const GWImagePtr& output) {
    return input->data() == output->data();
}

// A private copy of the image's pixels (plain heap memory).
grfx::AlignedImage copyPixels(const GWImage& image);

// The source pixels for an effect whose every output pixel reads only its own input pixel
// and which then puts the faces back from the source: the input itself, or a private copy
// (kept in `copy`) when the output overwrites the input and there are faces to put back.
const float* sourceKeptForFaces(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor,
                                grfx::AlignedImage& copy);

// Copies all of input into output when they are different buffers.
void copyWhenDistinct(const GWImagePtr& input, const GWImagePtr& output);

// s: the full photo's width over the crop rectangle's width.
float cropScale(const GWPreprocessor& preprocessor);

}  // namespace gw::effects
