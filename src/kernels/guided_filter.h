#pragma once
// Guided image filter (He, Sun, Tang): in every (2r+1)^2 window the output is a linear
// function a*I + b of the guide I, fitted to the input with the regularisation eps^2. Gray
// planes or ARGB images (every channel on its own, channel k guided by guide channel k).
// The fast forms fit a and b on a quarter-size copy and enlarge them bilinearly.
// dst may be the input or the guide buffer itself.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kernels/pixel.h"

namespace grfx {

struct SamplePolicyExact {};
struct SamplePolicyFast {};

// Self-guided: the input is its own guide. radius is truncated to the box radius (after a
// multiplication by 0.25 in the fast form); eps is squared inside.
template <class Pixel, class Policy>
void guided_filter(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps);

template <class Pixel, class Policy>
void guided_filter_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                          float radius, float eps);

// A rectangle [x0, x1) x [y0, y1) of an image's pixels.
struct PixelRect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The fast filter of a width x height image evaluated on the part box only: input, guide
// (null: self-guided) and dst hold box's pixels in their own rows. The quarter-size fit keeps
// the whole image's sampling grid, so at least fastGuidedMargin pixels away from every side
// of box that is not an image border the result is the whole-image filter's, up to the
// rounding of the box means' running sums (which start at the box instead of the image).
template <class Pixel>
void guided_filter_fast_box(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                            PixelRect box, float radius, float eps);
int64_t fastGuidedMargin(uint64_t width, uint64_t height, float radius);

}  // namespace grfx

void guided_filter_gray(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps);
void guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps);
void guided_filter_argb(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps);
void guided_filter_argb_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps);
void guided_filter_gray_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps);
void guided_filter_gray_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps);
void guided_filter_argb_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps);
// The same result as guided_filter_argb_fast, handed row by row to emit(y, row) (width * 4
// floats, valid during the call; rows in parallel) instead of a full-size destination.
// emit may overwrite input row y: each row of the input is read only before its own emit.
using GuidedRowSink = std::function<void(size_t y, const float* row)>;
void guided_filter_argb_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit);
// The same for guided_filter_gray_fast (rows of width floats).
void guided_filter_gray_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit);
void guided_filter_argb_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps);
// Same result as guided_filter_gray_guided.
void __guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                                 float radius, float eps);
