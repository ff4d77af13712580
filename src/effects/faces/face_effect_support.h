#pragma once
// What the face effects share: their parameter rows, the frame of one call (sizes, crop, the
// size scale), zeroed masks that every face of the render draws into, the blend through a
// mask, and the luma/chroma split of the skin effects.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/GWEffect.h"
#include "engine/GWPreprocessor.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_masks.h"
#include "kernels/guided_filter.h"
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

// The size of a buffer the face effects work on.
struct Extent {
    int w = 0, h = 0;
    size_t count = 0;  // pixels
};

// The sizes and geometry one face-effect call works with.
struct Frame : Extent {
    Rect crop;
    Size org;
    Size maskSize;
    float s = 1;  // full-photo width / crop width

    explicit Frame(const GWImage& image, const GWPreprocessor& preprocessor);
    // A size-dependent radius: factor x s x w / 1024.
    float radius(double factor) const { return float(factor * s * w / 1024.0); }
};

// A part of the image computed as a whole: box holds every pixel the faces' regions inside it
// can change, grown by the margin the effect's filters need and clipped to the image, so that
// inside those regions the result is the whole image's. Masks are drawn into box-sized planes.
struct Window : Extent {
    grfx::PixelRect box;
    std::vector<size_t> faces;  // indices of the faces whose regions lie in box
    explicit Window(const grfx::PixelRect& box);
    faces::MaskTarget target(float* plane) const { return {plane, box.x0, box.y0, w, h}; }
};

// The windows of all faces' regions, grown by margin; overlapping windows are merged, so no
// two share a pixel. Listed top to bottom, then left to right.
std::vector<Window> faceWindows(const Frame& frame, const GWFaceArray& faces,
                                std::initializer_list<GWFace::Region> regions, float sizeScale, int64_t margin);
// The same with the part of the image each face changes given by reach.
std::vector<Window> faceWindows(const Frame& frame, const GWFaceArray& faces,
                                const std::function<faces::PixelBox(const GWFace&)>& reach, int64_t margin);

// Tests only: one window covering the whole image whenever there is a face, the reference the
// windowed results are checked against.
void setWholeImageWindows(bool on);

// A window plane with region drawn for every face (soft edges at scale 1).
grfx::Plane regionPlane(const Frame& frame, const Window& window, const GWFaceArray& faces, GWFace::Region region,
                        float sizeScale = 1.0f);

// The pixels of window in their own rows, and the way back into the image.
grfx::AlignedImage copyWindow(const float* argb, const Frame& frame, const Window& window);
void pasteWindow(const float* pixels, float* argb, const Frame& frame, const Window& window);

// Copies the input's pixels into the output (when they are two buffers) and tells whether
// the render has faces; the retouching effects stop when it has none.
bool beginRetouch(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor);

grfx::Plane zeroPlane(const Extent& extent);

// dst = base + (target - base) x amount x mask for R, G and B, rows in parallel; target or base may
// be dst. The alpha of dst is left alone.
void blendThroughMask(const float* base, const float* target, float* dst, const float* mask, float amount,
                      const Extent& frame);
// The same on a window of whole images (base and dst full-size, possibly the same buffer) with
// target pixels made on the fly: target(i, basePixel, rgb) writes R, G and B of the window's
// pixel i; it is not called where the weight is 0.
using TargetPixel = std::function<void(size_t, const float*, float*)>;
void blendThroughMask(const float* base, float* dst, const float* mask, float amount, const Frame& frame,
                      const Window& window, const TargetPixel& target);

// Mean of (R + G + B) / 3 weighted by the mask, summed in the whole image's row order; the
// numerator itself when the mask is empty. Each window has its pixels and mask (0 outside
// every window); windows share no pixel.
struct MaskedPlane {
    const float* argb;
    const float* mask;
};
float maskedMeanLuminance(const std::vector<Window>& windows, const std::vector<MaskedPlane>& planes);

// The face effects' luma/chroma split with offset chroma.
inline float lumaY(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
inline float chromaCb(const float* p) { return -0.169f * p[1] - 0.331f * p[2] + 0.5f * p[3] + 0.5f; }
inline float chromaCr(const float* p) { return 0.5f * p[1] - 0.419f * p[2] - 0.081f * p[3] + 0.5f; }
inline void splitYCbCr(const float* p, float& Y, float& Cb, float& Cr) {
    Y = lumaY(p);
    Cb = chromaCb(p);
    Cr = chromaCr(p);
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
YCbCrPlanes splitPlanes(const float* argb, const Extent& frame);
// One of them (0: Y, 1: Cb, 2: Cr) for the window of a whole image.
grfx::Plane splitPlane(const float* argb, const Frame& frame, const Window& window, int channel);

}  // namespace gw::faceeffects
