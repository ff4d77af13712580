/*
 * Resizes float images of one or four channels, with one template per method compiled for both
 * pixel layouts. Shrinking averages the source pixels that fall into each destination cell; the
 * whole-image form wraps its buffer as a row source and hands the work to the row-based form.
 * Enlarging either repeats source pixels through an index table or passes on to the platform's
 * bilinear resize. Sizes are checked before work starts, and equal sizes in the whole-image forms
 * end in a plain copy. The allocating forms pass null on when they get no buffer.
 */
#include "kernels/resample.h"

#include <cstring>
#include <vector>

#include "kernels/buffers.h"
#include "platform/error.h"
#include "platform/filterworks/bilinear.h"
#include "platform/parallel.h"

namespace grfx {

namespace {
// The same texts accompany the size checks in the allocating and the in-place forms, so both
// report a refused size alike.
constexpr const char* kDownsampleSizes = "width >= widthDst && height >= heightDst";
constexpr const char* kUpsampleSizes = "width <= widthDst && height <= heightDst";

// Runs after the check on the order of the sizes. The index formulas below divide by source and
// destination sizes, so zero must not get past this point.
void requirePositive(int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width > 0 && height > 0 && widthDst > 0 && heightDst > 0,
               "width > 0 && height > 0 && widthDst > 0 && heightDst > 0");
}

template <class Pixel>
void copyPixels(const float* src, float* dst, int width, int height) {
    // Being a memcpy, this needs src and dst not to overlap.
    std::memcpy(dst, src, floatCount<Pixel>(width, height) * sizeof(float));
}

// Adds one source row into the destination row cells given by cell[x].
inline void accumulateRow(const float* src, float* dst, const std::vector<uint32_t>& cell, pixel_gray_t) {
    // Neighbouring columns often share a cell, so each addition must see the one before it. The
    // unnamed last parameter only selects the overload for the pixel layout.
    for (size_t x = 0; x < cell.size(); ++x) dst[cell[x]] += src[x];
}
inline void accumulateRow(const float* src, float* dst, const std::vector<uint32_t>& cell, pixel_t) {
    for (size_t x = 0; x < cell.size(); ++x) {
        // memcpy moves the four floats because a v4f access through a cast pointer would demand
        // 16-byte alignment, which a caller's float pointer need not have.
        v4f s, d;
        std::memcpy(&s, src + 4 * x, sizeof s);
        std::memcpy(&d, dst + 4 * static_cast<size_t>(cell[x]), sizeof d);
        d += s;
        std::memcpy(dst + 4 * static_cast<size_t>(cell[x]), &d, sizeof d);
    }
}
}  // namespace

template <class Pixel>
void downsample(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width >= widthDst && height >= heightDst, kDownsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    if (width == widthDst && height == heightDst) {
        copyPixels<Pixel>(src, dst, width, height);
        return;
    }
    const size_t rowIn = static_cast<size_t>(width) * Pixel::channels;
    // The rows already lie in memory, so the lambda ignores the scratch pointer and returns an
    // address inside src.
    downsampleRows<Pixel>([src, rowIn](size_t y, float*) { return src + y * rowIn; }, dst, width, height, widthDst,
                          heightDst);
}

template <class Pixel>
void downsampleRows(const SourceRows& row, float* dst, int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width >= widthDst && height >= heightDst, kDownsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    constexpr int C = Pixel::channels;
    // Destination cell of every source column, and how many columns each cell receives.
    std::vector<uint32_t> cell(static_cast<size_t>(width));
    std::vector<uint32_t> columnsPerCell(static_cast<size_t>(widthDst), 0);
    for (int64_t x = 0; x < width; ++x) {
        // Rounds down, so 5 columns into 2 cells give 0,0,0,1,1 and counts of 3 and 2. The 64-bit
        // x keeps the product from overflowing int, and since widthDst <= width no cell stays
        // empty.
        cell[static_cast<size_t>(x)] = static_cast<uint32_t>(x * widthDst / width);
        ++columnsPerCell[cell[static_cast<size_t>(x)]];
    }
    const size_t rowIn = static_cast<size_t>(width) * C, rowOut = static_cast<size_t>(widthDst) * C;
    // Each destination row owns a contiguous band of source rows, so rows run in parallel and
    // every cell still sums its pixels in source order (rows, then columns).
    gw::parallelFor(static_cast<size_t>(heightDst), [&](size_t ty) {
        const int64_t t = static_cast<int64_t>(ty);
        // Rounding up gives the first source row whose y * heightDst / height equals t, the same
        // split as for columns. With 5 rows into 2, the bands are 0 to 2 and 3 to 4. The end of
        // one band is the start of the next, so no source row is skipped or read twice.
        const int64_t y0 = (t * height + heightDst - 1) / heightDst;
        const int64_t y1 = ((t + 1) * height + heightDst - 1) / heightDst;
        float* out = dst + ty * rowOut;
        // accumulateRow adds to what is there, so the row has to start from zero.
        std::memset(out, 0, rowOut * sizeof(float));
        // One buffer per thread, kept between rows, so that threads never share scratch space and
        // memory is not requested again for each row.
        thread_local std::vector<float> scratch;
        scratch.resize(rowIn);
        for (int64_t y = y0; y < y1; ++y) accumulateRow(row(static_cast<size_t>(y), scratch.data()), out, cell, Pixel{});
        const auto rows = static_cast<uint64_t>(y1 - y0);
        for (size_t tx = 0; tx < static_cast<size_t>(widthDst); ++tx) {
            // Cells can differ in size, so each has its own divisor: 3 columns in a band of 2 rows
            // divide by 6.
            const uint64_t count = rows * columnsPerCell[tx];
            const float divisor = count == 0 ? 1.0f : static_cast<float>(count);
            for (int c = 0; c < C; ++c) out[tx * C + c] /= divisor;
        }
    });
}

template <class Pixel>
float* downsample(const float* src, int width, int height, int widthDst, int heightDst) {
    // Checked before allocating, so that a refused size leaves no buffer behind.
    GW_REQUIRE(width >= widthDst && height >= heightDst, kDownsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    float* dst = allocPixels<Pixel>(widthDst, heightDst);
    if (dst) downsample<Pixel>(src, dst, width, height, widthDst, heightDst);
    return dst;
}

template <class Pixel>
float* upsample_near(const float* src, int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width <= widthDst && height <= heightDst, kUpsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    float* dst = allocPixels<Pixel>(widthDst, heightDst);
    if (!dst) return nullptr;
    if (width == widthDst && height == heightDst) {
        copyPixels<Pixel>(src, dst, width, height);
        return dst;
    }
    constexpr int C = Pixel::channels;
    // The column mapping is the same for every row, so its divisions are done once. Enlarging 2
    // columns to 5 gives 0,0,0,1,1.
    std::vector<size_t> sourceColumn(static_cast<size_t>(widthDst));
    for (int64_t tx = 0; tx < widthDst; ++tx)
        sourceColumn[static_cast<size_t>(tx)] = static_cast<size_t>(tx * width / widthDst);
    const size_t rowIn = static_cast<size_t>(width) * C, rowOut = static_cast<size_t>(widthDst) * C;
    gw::parallelFor(static_cast<size_t>(heightDst), [&](size_t ty) {
        // Rounds down like the columns; the product is taken in 64 bits. Each task writes only its
        // own destination row.
        const auto sy = static_cast<size_t>(static_cast<int64_t>(ty) * height / heightDst);
        const float* in = src + sy * rowIn;
        float* out = dst + ty * rowOut;
        for (size_t tx = 0; tx < sourceColumn.size(); ++tx)
            for (int c = 0; c < C; ++c) out[tx * C + c] = in[sourceColumn[tx] * C + c];
    });
    return dst;
}

template <class Pixel>
void upsample_bilinear(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width <= widthDst && height <= heightDst, kUpsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    if (width == widthDst && height == heightDst) {
        copyPixels<Pixel>(src, dst, width, height);
        return;
    }
    // Only the channel count is fixed at compile time here; the interpolation itself is done by
    // the platform routine.
    filterworks::bilinearResize<Pixel::channels>(src, dst, width, height, widthDst, heightDst);
}

template <class Pixel>
float* upsample_bilinear(const float* src, int width, int height, int widthDst, int heightDst) {
    GW_REQUIRE(width <= widthDst && height <= heightDst, kUpsampleSizes);
    requirePositive(width, height, widthDst, heightDst);
    float* dst = allocPixels<Pixel>(widthDst, heightDst);
    if (dst) upsample_bilinear<Pixel>(src, dst, width, height, widthDst, heightDst);
    return dst;
}

// The template bodies live in this source file, so other units can link only against the layouts
// instantiated here. A new pixel type needs its own line below.
#define GRFX_RESAMPLE_INSTANTIATE(P)                                                     \
    template void downsample<P>(const float*, float*, int, int, int, int);               \
    template void downsampleRows<P>(const SourceRows&, float*, int, int, int, int);      \
    template float* downsample<P>(const float*, int, int, int, int);                     \
    template float* upsample_near<P>(const float*, int, int, int, int);                  \
    template void upsample_bilinear<P>(const float*, float*, int, int, int, int);        \
    template float* upsample_bilinear<P>(const float*, int, int, int, int);
GRFX_RESAMPLE_INSTANTIATE(pixel_t)
GRFX_RESAMPLE_INSTANTIATE(pixel_gray_t)
#undef GRFX_RESAMPLE_INSTANTIATE

}  // namespace grfx

// These wrappers give the templates plain names. Passing no dst selects the allocating overload,
// so the caller receives a new buffer or null.
float* downsample_gray(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::downsample<grfx::pixel_gray_t>(src, width, height, widthDst, heightDst);
}
float* downsample_argb(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::downsample<grfx::pixel_t>(src, width, height, widthDst, heightDst);
}
float* upsample_near_gray(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::upsample_near<grfx::pixel_gray_t>(src, width, height, widthDst, heightDst);
}
float* upsample_near_argb(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::upsample_near<grfx::pixel_t>(src, width, height, widthDst, heightDst);
}
float* upsample_bilinear_gray(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::upsample_bilinear<grfx::pixel_gray_t>(src, width, height, widthDst, heightDst);
}
float* upsample_bilinear_argb(const float* src, int width, int height, int widthDst, int heightDst) {
    return grfx::upsample_bilinear<grfx::pixel_t>(src, width, height, widthDst, heightDst);
}
