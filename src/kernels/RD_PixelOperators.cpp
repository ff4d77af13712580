/*
 * Works on interleaved float images of four floats per pixel with alpha first, and on single float
 * or byte planes. Most entry points check their arguments through requireImage and then let
 * forPixels hand disjoint ranges of pixel indices to parallel tasks, which multiply by four to
 * reach ARGB samples. The unsharp masks pair a blur with one shared sharpening step, while the
 * float medians travel through bytes, in bands of rows or over whole-image buffers. Clipping and
 * normalising each have an inverse that needs the same gain and excess, or the bounds, of the
 * forward call.
 */
#include "kernels/RD_PixelOperators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/byte_conversions.h"
#include "kernels/ctmf.h"
#include "kernels/detail_operators.h"
#include "platform/error.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace {

// Both factors are widened before multiplying, so a large image cannot overflow int.
inline size_t pixelCount(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

void requireImage(const void* dst, const void* src, int width, int height) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
}

// fn(first, end) over pixel indices, in blocks of rows.
template <class Fn>
void forPixels(int width, int height, Fn&& fn) {
    const size_t w = static_cast<size_t>(width);
    // Row ranges become pixel ranges, so no row is split between tasks: at width 100, rows 8 to 16
    // give pixels 800 to 1600. A callback that writes only its own pixels needs no locking.
    gw::parallelForRange(static_cast<size_t>(height), [&](size_t y0, size_t y1) GW_HOT { fn(y0 * w, y1 * w); }, 8);
}

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0


// dst = clamp(src + (src - mean) * amount) on R, G, B, alpha clamped.
void sharpen(float* dst, const float* src, const float* mean, int width, int height, float amount) {
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = 4 * i0; i < 4 * i1; i += 4) {
            const float a = src[i];
            for (size_t c = 1; c < 4; ++c) {
                // Source and mean are both read before this sample of dst is written, so either of
                // them may be the same buffer as dst. With s = 0.6, mean 0.5 and amount 2 the
                // result is 0.8.
                const float s = src[i + c];
                dst[i + c] = clamp01(s + (s - mean[i + c]) * amount);
            }
            dst[i] = clamp01(a);
        }
    });
}

}  // namespace

void RDFX_ClipHighlights(float* image, float* excess, int width, int height, float gain) {
    requireImage(image, excess, width, height);
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = 4 * i0; i < 4 * i1; i += 4) {
            excess[i] = 0.0f;
            for (size_t c = 1; c < 4; ++c) {
                const float v = image[i + c];
                // The part above 1 is saved before the sample is overwritten. With v = 1.5 and
                // gain 0.5, excess and image both become 0.5, and the inverse gives 0.5 / 0.5 +
                // 0.5 = 1.5. Values below 0 are clamped without being saved, so they come back as
                // 0.
                excess[i + c] = std::max(0.0f, v - 1.0f);
                image[i + c] = clamp01(v) * gain;
            }
        }
    });
}

// Undoes the clipping after the image has been processed in between. The gain must be the nonzero
// one used for clipping, since it is divided out before the excess is added; alpha is not touched.
void RDFX_UnclipHighlights(float* image, const float* excess, int width, int height, float gain) {
    requireImage(image, excess, width, height);
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = 4 * i0; i < 4 * i1; i += 4)
            for (size_t c = 1; c < 4; ++c) image[i + c] = image[i + c] / gain + excess[i + c];
    });
}

void RDFX_NormalizePixels(const float* src, float* dst, int width, int height, float* minimum, float* maximum) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(minimum && maximum, "minimum && maximum");
    const size_t h = static_cast<size_t>(height), w = static_cast<size_t>(width);
    // One slot per row lets the rows be scanned in parallel without sharing a running minimum or
    // maximum.
    std::vector<float> lows(h), highs(h);
    gw::parallelFor(h, [&](size_t y) {
        // Starting from opposite infinities means a row holding only NaN leaves values that cannot
        // win the reduction below.
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (size_t i = 4 * y * w; i < 4 * (y + 1) * w; i += 4)
            for (size_t c = 1; c < 4; ++c) {
                const float v = src[i + c];
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        lows[y] = lo;
        highs[y] = hi;
    });
    // Including 0 and 1 in the bounds leaves an image already within [0, 1] unchanged and keeps
    // the divisor from reaching zero. For samples from -0.5 to 1.5 the range is 2, so 0 maps to
    // 0.25. The alpha of dst is not written.
    const float lo = std::min(0.0f, *std::min_element(lows.begin(), lows.end()));
    const float hi = std::max(1.0f, *std::max_element(highs.begin(), highs.end()));
    *minimum = lo;
    *maximum = hi;
    const float range = hi - lo;  // at least 1
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = 4 * i0; i < 4 * i1; i += 4)
            for (size_t c = 1; c < 4; ++c) dst[i + c] = (src[i + c] - lo) / range;
    });
}

// Inverse of the normalisation when given the bounds it stored: with -0.5 and 1.5, 0.25 returns to
// 0.25 * 2 - 0.5 = 0.
void RDFX_DenormalizePixels(const float* src, float* dst, int width, int height, float minimum, float maximum) {
    requireImage(dst, src, width, height);
    const float range = maximum - minimum;
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = 4 * i0; i < 4 * i1; i += 4)
            for (size_t c = 1; c < 4; ++c) dst[i + c] = src[i + c] * range + minimum;
    });
}

void RDFX_Binarization(float* dst, const float* src, int width, int height, uint8_t invert, float threshold) {
    requireImage(dst, src, width, height);
    forPixels(width, height, [&](size_t i0, size_t i1) {
        // With invert 0, samples below the threshold become 1; a sample equal to it counts as not
        // below. NaN also compares as not below, giving 0, or 1 when inverted.
        for (size_t i = i0; i < i1; ++i) dst[i] = ((src[i] < threshold) == (invert == 0)) ? 1.0f : 0.0f;
    });
}

// Packs four floats into one per pixel, so dst must not overlap src: one block would write samples
// that another still has to read. White comes out as 0.999.
void rgbaToGrayscale(float* dst, const float* src, int width, int height) {
    requireImage(dst, src, width, height);
    forPixels(width, height, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) dst[i] = (src[4 * i + 1] + src[4 * i + 2] + src[4 * i + 3]) * 0.333f;
    });
}

void RDFX_UnsharpMaskF(float* dst, const float* src, int width, int height, unsigned size, float amount) {
    requireImage(dst, src, width, height);
    // Setting the lowest bit rounds an even size up, so sizes 4 and 5 both give radius 2, a window
    // of 5; size 0 gives radius 0.
    const int radius = static_cast<int>((size | 1u) / 2);
    GW_REQUIRE(radius < std::max(width, height) + (1 << 20), "size within reach");
    if (dst != src) {  // the mean goes into dst, read back pixel by pixel before it is overwritten
        RDFX_FastBlurARGBFFFF(dst, src, width, height, radius);
        sharpen(dst, src, dst, width, height, amount);
        return;
    }
    // In place, the blur needs its own buffer because sharpening still reads the original samples.
    grfx::AlignedImage mean(width, height);
    RDFX_FastBlurARGBFFFF(mean.data(), src, width, height, radius);
    sharpen(dst, src, mean.data(), width, height, amount);
}

void RDFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, unsigned size, float amount) {
    requireImage(dst, src, width, height);
    // The mean always gets a separate buffer here, whether or not dst equals src.
    grfx::AlignedImage mean(width, height);
    RDFX_BoxBlur_ARGBFFFF(mean.data(), src, width, height, size);
    sharpen(dst, src, mean.data(), width, height, amount);
}

namespace {

// Small radii in bands of rows: each band quantises the rows its windows read into bytes, filters
// them and writes its floats back while the bytes are still in cache. quantise(row, bytes) and
// expand(bytes, row) convert one row of `samples` values.
template <class Quantise, class Expand>
void medianBands(float* dst, const float* src, int width, int height, int radius, int cn, Quantise&& quantise,
                 Expand&& expand) {
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(cn);
    constexpr int kBandRows = 32;
    // Rounded up so that a short last band is kept: 70 rows make three bands, the last covering
    // rows 64 to 69.
    const size_t bands = (static_cast<size_t>(height) + kBandRows - 1) / kBandRows;
    gw::parallelFor(bands, [&](size_t band) GW_HOT {
        const int y0 = static_cast<int>(band) * kBandRows, y1 = std::min(height, y0 + kBandRows);
        // The input reaches radius rows past the band on both sides, cut at the image edges. With
        // radius 3, the band of rows 32 to 63 in a 70-row image reads rows 29 to 66.
        const int top = std::max(0, y0 - radius), bottom = std::min(height, y1 + radius);
        // The buffers stay with the worker thread, so later bands reuse their capacity.
        thread_local std::vector<uint8_t> in, out;
        in.resize(samples * static_cast<size_t>(bottom - top));
        out.resize(samples * static_cast<size_t>(y1 - y0));
        for (int y = top; y < bottom; ++y)
            quantise(src + samples * static_cast<size_t>(y), in.data() + samples * static_cast<size_t>(y - top));
        // The band's rows as an image of its own whose first and last rows are the image's
        // edges where the band touches them, so its edge repetition is the image's.
        ctmfRows(in.data(), width, bottom - top, static_cast<int>(samples), radius, cn, y0 - top, y1 - top, out.data(),
                 static_cast<int>(samples));
        // Only the band's own rows are written, so bands never write the same memory, though they
        // do read each other's source rows.
        for (int y = y0; y < y1; ++y)
            expand(out.data() + samples * static_cast<size_t>(y - y0), dst + samples * static_cast<size_t>(y));
    });
}

constexpr int kBandedMedianRadiusMax = 3;  // what ctmfRows filters

}  // namespace

void RDFX_MedianFilterARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    const size_t n = pixelCount(width, height);
    auto quantise = [](const float* in, uint8_t* bytes, size_t samples) {
        grfx::toTruncatedBytes(in, bytes, samples);
        for (size_t i = 0; i < samples; i += 4) bytes[i] = 0;  // alpha byte
    };
    // R, G, B as byte / 255 eight floats at a time, the alpha lanes kept from dst.
    auto expand = [](const uint8_t* bytes, float* out, size_t samples) {
        size_t i = 0;
        for (; i + 8 <= samples; i += 8) {
            const grfx::v8::v8f v = grfx::v8::widen<grfx::v8::v8f>(bytes + i) / 255.0f;
            // Mask 0x11 picks lanes 0 and 4 from dst, the alphas of the two pixels held in eight
            // floats.
            grfx::v8::store(out + i, grfx::v8::blend<0x11>(v, grfx::v8::load(out + i).v));
        }
        // An odd pixel count leaves one pixel for this loop.
        for (; i < samples; i += 4)
            for (size_t c = 1; c < 4; ++c) out[i + c] = static_cast<float>(bytes[i + c]) / 255.0f;
    };
    if (radius >= 1 && radius <= kBandedMedianRadiusMax && dst != src) {  // bands read their neighbours' rows
        const size_t row = 4 * static_cast<size_t>(width);
        medianBands(dst, src, width, height, radius, 4, [&](const float* in, uint8_t* b) { quantise(in, b, row); },
                    [&](const uint8_t* b, float* out) { expand(b, out, row); });
        return;
    }
    // Other radii and in-place calls take this path: the whole source is in bytes before dst is
    // first written.
    auto in = gw::allocateBufferOf<uint8_t>(4 * n), out = gw::allocateBufferOf<uint8_t>(4 * n);
    if (!in || !out) throw std::bad_alloc();
    forPixels(width, height, [&](size_t i0, size_t i1) { quantise(src + 4 * i0, in.get() + 4 * i0, 4 * (i1 - i0)); });
    ctmf(in.get(), out.get(), width, height, 4 * width, 4 * width, radius, 4, 524288);
    forPixels(width, height, [&](size_t i0, size_t i1) { expand(out.get() + 4 * i0, dst + 4 * i0, 4 * (i1 - i0)); });
}

void RDFX_MedianFilterF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    if (radius >= 1 && radius <= kBandedMedianRadiusMax && dst != src) {  // bands read their neighbours' rows
        const size_t row = static_cast<size_t>(width);
        medianBands(dst, src, width, height, radius, 1, [&](const float* in, uint8_t* b) { grfx::toTruncatedBytes(in, b, row); },
                    [&](const uint8_t* b, float* out) { grfx::bytesToUnit(b, out, row); });
        return;
    }
    // As in the ARGB form, full byte planes separate reading from writing, so dst may equal src.
    const size_t n = pixelCount(width, height);
    auto in = gw::allocateBufferOf<uint8_t>(n), out = gw::allocateBufferOf<uint8_t>(n);
    if (!in || !out) throw std::bad_alloc();
    forPixels(width, height, [&](size_t i0, size_t i1) { grfx::toTruncatedBytes(src + i0, in.get() + i0, i1 - i0); });
    ctmf(in.get(), out.get(), width, height, width, width, radius, 1, 524288);
    forPixels(width, height, [&](size_t i0, size_t i1) { grfx::bytesToUnit(out.get() + i0, dst + i0, i1 - i0); });
}

void RDFX_MedianFilter8(uint8_t* dst, const uint8_t* src, int width, int height, int radius) {
    ctmf(src, dst, width, height, width, width, radius, 1, 524288);
}

void generateGradient(const uint8_t* src, uint8_t* dst, int width, int height, float relativeX, float relativeY,
                      float length, float angle, float opacity) {
    requireImage(dst, src, width, height);
    const double cx = std::floor(relativeX * (width - 1.0)), cy = std::floor(relativeY * (height - 1.0));
    // Rows count downward, so the angle is negated: at pi / 2 the direction is (0, -1) and the
    // ramp rises toward the top.
    const double theta = 2.0 * M_PI - angle, dx = std::cos(theta), dy = std::sin(theta);
    // For height 100 and length 0.25 the ramp is 50 pixels wide, running from 0 at d = -25 to 1 at
    // d = 25.
    const double ramp = 2.0 * height * length;
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 0; x < w; ++x) {
                // Distance along the ramp direction from the line through the centre; a ramp
                // of no width is a step.
                const double d = (static_cast<double>(x) - cx) * dx + (static_cast<double>(y) - cy) * dy;
                const double g = ramp > 0.0 ? std::clamp(0.5 + d / ramp, 0.0, 1.0) : (d > 0 ? 1.0 : d < 0 ? 0.0 : 0.5);
                const int t = static_cast<int>(g * opacity * 255.0);
                const int s = src[y * w + x];
                // Screen blend in integers: s = 100 and t = 128 give 228 - 50 = 178. Since the
                // shift divides by 256 rather than 255, s = t = 255 yields 256, which the clamp
                // brings back to 255.
                dst[y * w + x] = static_cast<uint8_t>(std::clamp(s + t - ((s * t) >> 8), 0, 255));
            }
    }, 8);
}

void RDFX_HighlightsFast(const float* src, float* dst, int width, int height, float amount, float scale) {
    // This return leaves dst unwritten, so a caller that goes on to use dst must have filled it
    // already.
    if (amount <= 0.001f) {
        std::printf("RDFX_HighlightsFast: skipped...\n");
        return;
    }
    // The callback must use the w and h it receives, not the outer size, because it runs on the
    // reduced copy.
    RDFX_FastApplying(src, dst, width, height, [amount, scale](float* s, float* d, int w, int h) {
        RDFX_Highlights(s, d, w, h, amount, scale);
    });
}
