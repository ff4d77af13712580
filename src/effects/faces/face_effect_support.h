#pragma once
// What the face effects share: their parameter rows, the frame of one call (sizes, crop, the
// size scale), zeroed masks that every face of the render draws into, the blend through a
// mask, and the luma/chroma split of the skin effects.
#include <cstddef>
#include <initializer_list>

#include "engine/GWEffect.h"
#include "engine/GWPreprocessor.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "kernels/buffers.h"

namespace gw::faceeffects {

// One row of a parameter table; a row without an identifier is a separator (never a tab).
struct Row {
    const char* identifier;
    const char* key;  // display-name key, or the separator's literal name
    float minValue = 0, maxValue = 0, defaultValue = 0;
    bool literalName = false;
};
inline Row separatorRow(const char* name) { return {nullptr, name}; }
GWParameterArray makeParameters(std::initializer_list<Row> rows);

// The sizes and geometry one face-effect call works with.
struct Frame {
    int w = 0, h = 0;
    size_t count = 0;  // pixels
    Rect crop;
    Size org;
    Size maskSize;
    float s = 1;  // full-photo width / crop width

    explicit Frame(const GWImage& image, const GWPreprocessor& preprocessor);
    // A size-dependent radius: factor x s x w / 1024.
    float radius(double factor) const { return float(factor * s * w / 1024.0); }
};

// Copies the input's pixels into the output (when they are two buffers) and tells whether
// the render has faces; the retouching effects stop when it has none.
bool beginRetouch(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor);

grfx::Plane zeroPlane(const Frame& frame);
grfx::AlignedImage copyOf(const GWImage& image);

// dst = base + (target - base) x amount x mask for R, G and B, rows in parallel; target may
// be dst. The alpha of dst is left alone.
void blendThroughMask(const float* base, const float* target, float* dst, const float* mask, float amount,
                      const Frame& frame);

// Mean of (R + G + B) / 3 weighted by the mask, summed in row order; the numerator itself
// when the mask is empty.
float maskedMeanLuminance(const float* argb, const float* mask, const Frame& frame);

// The face effects' luma/chroma split with offset chroma.
inline void splitYCbCr(const float* p, float& Y, float& Cb, float& Cr) {
    Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
    Cb = -0.169f * p[1] - 0.331f * p[2] + 0.5f * p[3] + 0.5f;
    Cr = 0.5f * p[1] - 0.419f * p[2] - 0.081f * p[3] + 0.5f;
}
inline void joinYCbCr(float Y, float Cb, float Cr, float rgb[3]) {
    const float b = Cb - 0.5f, r = Cr - 0.5f;
    rgb[0] = Y + 1.402f * r;
    rgb[1] = Y - 0.344f * b - 0.714f * r;
    rgb[2] = Y + 1.772f * b;
}
// Y, Cb and Cr planes of an ARGB image, rows in parallel.
struct YCbCrPlanes {
    grfx::Plane Y, Cb, Cr;
};
YCbCrPlanes splitPlanes(const float* argb, const Frame& frame);

}  // namespace gw::faceeffects
