/*
 * Fits a linear model of the guide in the window around each pixel, averages the overlapping
 * models and applies the result to the full-size guide. Sizes, radius and eps are checked first,
 * then the pixel type and the policy choose the path. The exact path fits at full size; the fast
 * ones fit on a grid of width >> 2 by height >> 2 cells and enlarge the coefficients, not the
 * image. Each path finishes the fit in its own buffers before it writes any output, and the last
 * pass reads a guide value before storing the result at that index, so dst may share a buffer with
 * input or guide.
 */
#include "kernels/guided_filter.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/resample.h"
#include "platform/error.h"
#include "platform/filterworks/bilinear.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace grfx {
namespace {

// eps^2 never falls below this, so a flat area (variance 0) cannot divide 0 by 0.
constexpr float kMinimumEpsSquared = 1e-10f;

// Working buffer with the same channel layout as the image, so one body of fitting code serves
// both pixel types.
template <class Pixel>
using Scratch = std::conditional_t<std::is_same_v<Pixel, pixel_gray_t>, Plane, AlignedImage>;

// The two blurs differ only in channel layout. Callers here always pass separate buffers for dst
// and src.
template <class Pixel>
void boxMean(float* dst, const float* src, int width, int height, int r) {
    if constexpr (std::is_same_v<Pixel, pixel_gray_t>)
        RDFX_FastBlurPlanarF(dst, src, width, height, r);
    else
        RDFX_FastBlurARGBFFFF(dst, src, width, height, r);
}

// Calls fn(first, count) for the floats of every row, rows in parallel.
template <class Pixel, class Fn>
void forEachRow(int width, int height, Fn&& fn) {
    // Widened before multiplying, so the float count of a row and the offsets built from it do not
    // overflow int.
    const size_t rowFloats = size_t(width) * Pixel::channels;
    // Offsets count floats, not pixels: with 4 channels and width 5, row 2 gets first = 40 and
    // count = 20. Rows do not overlap, so fn may write its own range without locking.
    gw::parallelFor(size_t(height), [&](size_t y) GW_HOT { fn(y * rowFloats, rowFloats); });
}

// The __restrict on out means it must not overlap x or y. The two inputs are only read and may be
// the same buffer, as they are when squaring the guide.
template <class Pixel>
void product(float* __restrict out, const float* x, const float* y, int width, int height) {
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) out[i] = x[i] * y[i];
    });
}

// The local linear coefficients: box means A and B of a and b.
template <class Pixel>
struct Coefficients {
    Scratch<Pixel> A, B;
};

// With the input as its own guide the covariance equals the variance, so a = v / (v + e2) and b =
// mean - a * mean, and three buffers are enough. For a mean of 0.5, a mean square of 0.26 and e2 =
// 0.01, v is 0.01, a is 0.5 and b is 0.25. Strong local contrast pushes a towards 1 and keeps the
// pixel; a flat area pushes it towards 0 and yields the mean.
template <class Pixel>
Coefficients<Pixel> fitSelfGuided(const float* I, int width, int height, int r, float e2) {
    Scratch<Pixel> m(width, height), ii(width, height), s(width, height);
    boxMean<Pixel>(m.data(), I, width, height, r);
    product<Pixel>(ii.data(), I, I, width, height);
    boxMean<Pixel>(s.data(), ii.data(), width, height, r);
    // From here the buffers change roles: m turns from the mean into b, and ii from the squares
    // into a.
    float* mp = m.data();
    float* ap = ii.data();
    const float* sp = s.data();
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) {
            // Copied out first because mp[i] is overwritten with b below.
            float mean = mp[i];
            float v = sp[i] - mean * mean;
            float d = v + e2;
            // Rounding can leave v slightly negative, so d can still reach exactly 0 with a
            // positive e2. Then a = 0 and b = mean, which outputs the plain local mean.
            float a = d != 0.0f ? v / d : 0.0f;
            ap[i] = a;
            mp[i] = mean - a * mean;
        }
    });
    // The mean of a must be taken first: the next call overwrites ii, which holds a, with the mean
    // of b.
    boxMean<Pixel>(s.data(), ii.data(), width, height, r);
    boxMean<Pixel>(ii.data(), m.data(), width, height, r);
    return {std::move(s), std::move(ii)};
}

template <class Pixel>
Coefficients<Pixel> fitGuided(const float* p, const float* I, int width, int height, int r, float e2) {
    Scratch<Pixel> avgI(width, height), avgP(width, height), t(width, height), cov(width, height), var(width, height);
    boxMean<Pixel>(avgI.data(), I, width, height, r);
    boxMean<Pixel>(avgP.data(), p, width, height, r);
    product<Pixel>(t.data(), I, p, width, height);
    boxMean<Pixel>(cov.data(), t.data(), width, height, r);
    // t can be reused, as the mean of I * p is already in cov.
    product<Pixel>(t.data(), I, I, width, height);
    boxMean<Pixel>(var.data(), t.data(), width, height, r);
    // t now receives a, and cov receives b in place of the mean products.
    float* ap = t.data();
    float* bp = cov.data();
    const float *mi = avgI.data(), *mp = avgP.data(), *vp = var.data();
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) {
            // bp[i] still holds the mean of I * p here; b replaces it only at the end of the
            // iteration.
            float c = bp[i] - mi[i] * mp[i];
            float d = vp[i] - mi[i] * mi[i] + e2;
            float a = d != 0.0f ? c / d : 0.0f;
            ap[i] = a;
            bp[i] = mp[i] - a * mi[i];
        }
    });
    boxMean<Pixel>(avgI.data(), t.data(), width, height, r);
    boxMean<Pixel>(avgP.data(), cov.data(), width, height, r);
    return {std::move(avgI), std::move(avgP)};
}

// dst = A * I + B; reads each guide pixel only to write the same destination pixel.
template <class Pixel>
void applyCoefficients(const float* A, const float* B, const float* I, float* dst, int width, int height) {
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) dst[i] = A[i] * I[i] + B[i];
    });
}

// The gray call fills a buffer made here, while the four-channel call returns a buffer that is
// handed to AlignedImage. An empty result there is reported as std::bad_alloc, before the fit
// could read from it.
template <class Pixel>
Scratch<Pixel> downsampled(const float* src, int width, int height, int ws, int hs) {
    if constexpr (std::is_same_v<Pixel, pixel_gray_t>) {
        Plane out(ws, hs);
        downsample<pixel_gray_t>(src, out.data(), width, height, ws, hs);
        return out;
    } else {
        AlignedImage out = AlignedImage::adopt(downsample<pixel_t>(src, width, height, ws, hs), ws, hs);
        if (!out) throw std::bad_alloc();
        return out;
    }
}

// A * I + B with A and B enlarged bilinearly from ws x hs on the fly, row by row, so
// neither is ever held at full size; the same values as enlarging them first. Each result
// row goes to dst, or to emit(y, row) when dst is null.
template <class Pixel>
void applyEnlargedCoefficients(const float* A, const float* B, int ws, int hs, const float* I, float* dst, int width,
                               int height, const GuidedRowSink* emit) {
    const size_t rowOut = size_t(width) * Pixel::channels;
    // This order fixes the row layout in the callback: rows[0] and rows[1] belong to A, rows[2]
    // and rows[3] to B.
    const float* const sources[2] = {A, B};
    filterworks::bilinearRows<Pixel::channels>(
        sources, ws, hs, width, height, [&](size_t y, float* const* rows, float w0, float w1, float* scratch) {
            // scratch is split in two, so it has to hold 2 * rowOut floats.
            float* a = scratch;
            float* b = scratch + rowOut;
            filterworks::blendRows(a, rows[0], rows[1], w0, w1, rowOut);
            filterworks::blendRows(b, rows[2], rows[3], w0, w1, rowOut);
            const float* in = I + y * rowOut;
            // Without dst the result overwrites the enlarged A row. That works because a[i] is
            // read before out[i] is stored and is not needed again.
            float* out = dst ? dst + y * rowOut : a;
            for (size_t i = 0; i < rowOut; ++i) out[i] = a[i] * in[i] + b[i];
            // Called after the last read of guide row y, so the sink is free to overwrite that
            // row.
            if (!dst) (*emit)(y, a);
        });
}

// Arguments after checking: dimensions that fit int, and eps squared with its lower bound applied.
struct Sizes {
    int width, height;
    float e2;
};

// The range test runs on the 64-bit values, before they are narrowed to int. An eps of 0.1 gives
// e2 = 0.01, while an eps of 0 gives the minimum, 1e-10.
Sizes checkedSizes(uint64_t width, uint64_t height, float radius, float eps) {
    GW_REQUIRE(width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX,
               "width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX");
    // A NaN radius fails this comparison too, so it does not reach the conversion to int.
    GW_REQUIRE(radius >= 0, "radius >= 0");
    return {int(width), int(height), std::max(eps * eps, kMinimumEpsSquared)};
}

// guide == nullptr: self-guided.
template <class Pixel>
void filterExact(const float* input, const float* guide, float* dst, int width, int height, float radius, float e2) {
    // Truncates, so a radius of 2.9 filters with r = 2.
    const int r = int(radius);
    const float* I = guide ? guide : input;
    Coefficients<Pixel> c = guide ? fitGuided<Pixel>(input, guide, width, height, r, e2)
                                  : fitSelfGuided<Pixel>(input, width, height, r, e2);
    applyCoefficients<Pixel>(c.A.data(), c.B.data(), I, dst, width, height);
}

// Writes to dst, or hands rows to emit when dst is null; emit must then be set. Only the
// coefficients come from the small grid. The guide they multiply is the full-size one, which is
// how fine detail survives.
template <class Pixel>
void filterFast(const float* input, const float* guide, float* dst, int width, int height, float radius, float e2,
                const GuidedRowSink* emit = nullptr) {
    // A side shorter than 4 pixels gives 0 cells.
    const int ws = width >> 2, hs = height >> 2;
    if (ws == 0 || hs == 0) {  // no quarter-size image to fit on
        if (dst) {
            filterExact<Pixel>(input, guide, dst, width, height, radius, e2);
            return;
        }
        // The exact filter needs a full-size destination, so this case filters into a temporary
        // image and then emits its rows one after another, in order.
        Scratch<Pixel> whole(width, height);
        filterExact<Pixel>(input, guide, whole.data(), width, height, radius, e2);
        const size_t rowFloats = size_t(width) * Pixel::channels;
        for (size_t y = 0; y < size_t(height); ++y) (*emit)(y, whole.data() + y * rowFloats);
        return;
    }
    // The radius shrinks with the grid: 10 becomes 2 cells, and a radius below 4 becomes 0.
    const int r = int(radius * 0.25f);
    Coefficients<Pixel> small;
    {
        // The inner scope frees the small copies as soon as the coefficients exist, before the
        // enlargement starts.
        Scratch<Pixel> p = downsampled<Pixel>(input, width, height, ws, hs);
        if (guide) {
            Scratch<Pixel> I = downsampled<Pixel>(guide, width, height, ws, hs);
            small = fitGuided<Pixel>(p.data(), I.data(), ws, hs, r, e2);
        } else {
            small = fitSelfGuided<Pixel>(p.data(), ws, hs, r, e2);
        }
    }
    applyEnlargedCoefficients<Pixel>(small.A.data(), small.B.data(), ws, hs, guide ? guide : input, dst, width, height,
                                     emit);
}

// One axis of the quarter grid: cell c covers the pixels [ceil(c n / ns), ceil((c + 1) n / ns)).
struct GridAxis {
    // n is the number of pixels along the axis and ns the number of cells. With n = 11 and ns = 2
    // the second cell starts at (11 + 1) / 2 = 6; cellOf(5) = 10 / 11 = 0 and cellOf(6) = 12 / 11
    // = 1, so the two functions agree. Both multiply before dividing, which is why the fields are
    // 64-bit.
    int64_t n, ns;
    int64_t cellOf(int64_t x) const { return x * ns / n; }
    int64_t firstPixel(int64_t c) const { return (c * n + ns - 1) / ns; }
};

// The quarter-size cells [cx0, cx1) x [cy0, cy1) of the whole image's downsampling, each
// summed in the same order as there (rows, then columns) from the pixels of box it has.
template <class Pixel>
Scratch<Pixel> downsampledBox(const float* src, PixelRect box, GridAxis ax, GridAxis ay, int64_t cx0, int64_t cx1,
                              int64_t cy0, int64_t cy1) {
    constexpr int C = Pixel::channels;
    const int64_t sw = cx1 - cx0, sh = cy1 - cy0;
    Scratch<Pixel> out(sw, sh);
    const size_t rowIn = size_t(box.width()) * C;
    gw::parallelFor(size_t(sh), [&](size_t row) GW_HOT {
        const int64_t t = cy0 + int64_t(row);
        // Clips the cell to the box, since src holds no other pixels. A cell cut by the box edge
        // is averaged over the part inside: if it covers pixels 0 to 5 and the box starts at 4,
        // only 4 and 5 count.
        const int64_t y0 = std::max(box.y0, ay.firstPixel(t)), y1 = std::min(box.y1, ay.firstPixel(t + 1));
        for (int64_t c = cx0; c < cx1; ++c) {
            const int64_t x0 = std::max(box.x0, ax.firstPixel(c)), x1 = std::min(box.x1, ax.firstPixel(c + 1));
            float sum[C] = {};
            for (int64_t y = y0; y < y1; ++y) {
                const float* in = src + size_t(y - box.y0) * rowIn;
                for (int64_t x = x0; x < x1; ++x)
                    for (int k = 0; k < C; ++k) sum[k] += in[size_t(x - box.x0) * C + k];
            }
            // Each side is limited to 0 before multiplying; otherwise two negative extents would
            // give a positive count.
            const uint64_t count = uint64_t(std::max<int64_t>(0, y1 - y0)) * uint64_t(std::max<int64_t>(0, x1 - x0));
            // A cell without pixels becomes 0 instead of dividing by zero.
            const float divisor = count == 0 ? 1.0f : float(count);
            float* o = out.data() + (size_t(row) * size_t(sw) + size_t(c - cx0)) * C;
            for (int k = 0; k < C; ++k) o[k] = sum[k] / divisor;
        }
    });
    return out;
}

// The corner-aligned bilinear enlargement of the whole quarter grid (ns cells to n pixels),
// evaluated at the pixels of box from the cells [c0, c0 + count) it holds; taps outside
// them are clamped.
struct BoxTaps {
    // For each pixel of the box along one axis: the two cells to blend, counted from the first
    // held cell, and the weight f of the second one.
    std::vector<int64_t> i0, i1;
    std::vector<float> f;
    BoxTaps(GridAxis a, int64_t p0, int64_t p1, int64_t c0, int64_t count) {
        const float scale = filterworks::cornerAlignedScale(int(a.ns), int(a.n));
        for (int64_t p = p0; p < p1; ++p) {
            // The position is taken from the pixel's place in the whole image, not in the box, so
            // the weights match those of a full enlargement. For u = 2.75 the taps are cells 2 and
            // 3 with f = 0.75; if the held cells start at c0 = 2, they are stored as 0 and 1.
            const float u = float(p) * scale;
            int64_t j0 = int64_t(u);
            // Guards against u being rounded past the last cell.
            if (j0 > a.ns - 1) j0 = a.ns - 1;
            // The last cell has no right neighbour and is blended with itself.
            const int64_t j1 = j0 + 1 < a.ns ? j0 + 1 : j0;
            f.push_back(u - float(j0));
            // Corner-aligned positions drift from the cells that cover the same pixels, so a tap
            // near the box edge may fall outside the held cells. The clamp keeps the index valid
            // but changes the value there, which is part of what fastGuidedMargin allows for.
            i0.push_back(std::clamp<int64_t>(j0 - c0, 0, count - 1));
            i1.push_back(std::clamp<int64_t>(j1 - c0, 0, count - 1));
        }
    }
};

// Rows of the enlargement of one quarter-grid buffer, in the order a thread asks for them;
// the two interpolated source rows stay while consecutive output rows read them again.
template <int C>
class EnlargedRows {
public:
    // Keeps references to both tap tables, so they must outlive this object. The two h_ pointers
    // address halves of rows_, which lets row() exchange cached rows without copying.
    EnlargedRows(const float* src, int64_t sw, const BoxTaps& tx, const BoxTaps& ty)
        : src_(src), sw_(sw), tx_(tx), ty_(ty), rows_(2 * tx.f.size() * C) {
        h_[0] = rows_.data();
        h_[1] = rows_.data() + tx.f.size() * C;
    }
    // Moving down one cell costs one new interpolation. With cells 1 and 2 cached and 2 and 3
    // wanted, the swap puts cell 2 first and only cell 3 is computed. Any order of y gives correct
    // rows, but increasing y reuses the most.
    void row(size_t y, float* out) {
        const int64_t y0 = ty_.i0[y], y1 = ty_.i1[y];
        // The second test avoids a pointless swap when both slots already hold y0, as happens on
        // the last cell.
        if (y0 == have_[1] && y0 != have_[0]) {
            std::swap(h_[0], h_[1]);
            std::swap(have_[0], have_[1]);
        }
        if (have_[0] != y0) horizontal(have_[0] = y0, h_[0]);
        if (have_[1] != y1) horizontal(have_[1] = y1, h_[1]);
        const float fy = ty_.f[y];
        filterworks::blendRows(out, h_[0], h_[1], 1 - fy, fy, tx_.f.size() * C);
    }

private:
    // Stretches one row of cells to the width of the box; the vertical blend is left to row().
    void horizontal(int64_t row, float* o) const {
        const float* in = src_ + size_t(row) * size_t(sw_) * C;
        for (size_t x = 0; x < tx_.f.size(); ++x)
            for (int c = 0; c < C; ++c)
                o[x * C + c] = (1 - tx_.f[x]) * in[size_t(tx_.i0[x]) * C + c] + tx_.f[x] * in[size_t(tx_.i1[x]) * C + c];
    }
    const float* src_;
    int64_t sw_;
    const BoxTaps &tx_, &ty_;
    std::vector<float> rows_;
    float* h_[2];
    // Cell row held by each h_ entry; -1 matches no tap index, so the first call fills both.
    int64_t have_[2] = {-1, -1};
};

// dst = A * I + B with A and B enlarged row by row, never whole.
template <class Pixel>
void applyEnlarged(const float* A, const float* B, int64_t sw, const BoxTaps& tx, const BoxTaps& ty, const float* I,
                   float* dst) {
    constexpr int C = Pixel::channels;
    const size_t n = tx.f.size() * C;
    gw::parallelForRange(ty.f.size(), [&](size_t begin, size_t end) GW_HOT {
        // Each range has its own row caches because row() modifies them. The tap tables are only
        // read and can be shared.
        EnlargedRows<C> a(A, sw, tx, ty), b(B, sw, tx, ty);
        std::vector<float> ra(n), rb(n);
        for (size_t y = begin; y < end; ++y) {
            a.row(y, ra.data());
            b.row(y, rb.data());
            const float* in = I + y * n;
            float* out = dst + y * n;
            for (size_t i = 0; i < n; ++i) out[i] = ra[i] * in[i] + rb[i];
        }
    }, 16);
}

// The grid is derived from the whole image while the buffers cover only the box, so cell borders
// fall where the whole-image filter has them.
template <class Pixel>
void filterFastBox(const float* input, const float* guide, float* dst, int width, int height, PixelRect box,
                   float radius, float e2) {
    const int bw = int(box.width()), bh = int(box.height());
    const GridAxis ax{width, width >> 2}, ay{height, height >> 2};
    if (ax.ns == 0 || ay.ns == 0) {  // the whole image filters at full size
        filterExact<Pixel>(input, guide, dst, bw, bh, radius, e2);
        return;
    }
    const int r = int(radius * 0.25f);
    // cellOf takes the last pixel inside the box, and + 1 makes the end exclusive. For width 100
    // (25 cells) and a box from 10 to 30, cellOf(10) = 2 and cellOf(29) = 7, so cells 2 to 7 are
    // used and sw = 6. Each of them holds at least one pixel of the box.
    const int64_t cx0 = ax.cellOf(box.x0), cx1 = ax.cellOf(box.x1 - 1) + 1;
    const int64_t cy0 = ay.cellOf(box.y0), cy1 = ay.cellOf(box.y1 - 1) + 1;
    const int64_t sw = cx1 - cx0, sh = cy1 - cy0;
    Coefficients<Pixel> small;
    {
        Scratch<Pixel> p = downsampledBox<Pixel>(input, box, ax, ay, cx0, cx1, cy0, cy1);
        if (guide) {
            Scratch<Pixel> I = downsampledBox<Pixel>(guide, box, ax, ay, cx0, cx1, cy0, cy1);
            small = fitGuided<Pixel>(p.data(), I.data(), int(sw), int(sh), r, e2);
        } else {
            small = fitSelfGuided<Pixel>(p.data(), int(sw), int(sh), r, e2);
        }
    }
    const BoxTaps tx(ax, box.x0, box.x1, cx0, sw), ty(ay, box.y0, box.y1, cy0, sh);
    applyEnlarged<Pixel>(small.A.data(), small.B.data(), sw, tx, ty, guide ? guide : input, dst);
}

// Common entry of the whole-image templates. The policy is resolved at compile time, and a null
// guide selects the self-guided fit.
template <class Pixel, class Policy>
void run(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height, float radius,
         float eps) {
    Sizes s = checkedSizes(width, height, radius, eps);
    if constexpr (std::is_same_v<Policy, SamplePolicyFast>)
        filterFast<Pixel>(input, guide, dst, s.width, s.height, radius, s.e2);
    else
        filterExact<Pixel>(input, guide, dst, s.width, s.height, radius, s.e2);
}

}  // namespace

template <class Pixel, class Policy>
void guided_filter(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    run<Pixel, Policy>(input, nullptr, dst, width, height, radius, eps);
}

template <class Pixel, class Policy>
void guided_filter_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                          float radius, float eps) {
    run<Pixel, Policy>(input, guide, dst, width, height, radius, eps);
}

template <class Pixel>
void guided_filter_fast_box(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                            PixelRect box, float radius, float eps) {
    // Must come first, since the box is compared with the checked sizes.
    const Sizes s = checkedSizes(width, height, radius, eps);
    GW_REQUIRE(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= s.width && box.y1 <= s.height && !box.empty(),
               "a non-empty box inside the image");
    filterFastBox<Pixel>(input, guide, dst, s.width, s.height, box, radius, s.e2);
}

// The larger cell size of the two axes is used, so one margin serves all sides. For 1920 x 1080
// and radius 8 the cells are 4 pixels and the small radius is 2, giving (2 * 2 + 4) * 4 = 32.
int64_t fastGuidedMargin(uint64_t width, uint64_t height, float radius) {
    const int64_t ws = int64_t(width >> 2), hs = int64_t(height >> 2);
    if (ws == 0 || hs == 0) return 2 * int64_t(radius) + 1;  // two box means at full size
    // Two box means on the quarter grid, the bilinear pair, the partial cell at the box edge
    // and the corner-aligned taps' drift of under one cell.
    const int64_t cell = std::max((int64_t(width) + ws - 1) / ws, (int64_t(height) + hs - 1) / hs);
    return (2 * int64_t(radius * 0.25f) + 4) * cell;
}

// The template bodies live in this source file, so other files can link only to the combinations
// instantiated here. A new pixel type or policy needs its own lines.
template void guided_filter_fast_box<pixel_gray_t>(const float*, const float*, float*, uint64_t, uint64_t, PixelRect,
                                                   float, float);
template void guided_filter_fast_box<pixel_t>(const float*, const float*, float*, uint64_t, uint64_t, PixelRect, float,
                                              float);

template void guided_filter<pixel_gray_t, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_gray_t, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_t, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_t, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter_guided<pixel_gray_t, SamplePolicyExact>(const float*, const float*, float*, uint64_t,
                                                                    uint64_t, float, float);
template void guided_filter_guided<pixel_gray_t, SamplePolicyFast>(const float*, const float*, float*, uint64_t,
                                                                   uint64_t, float, float);
template void guided_filter_guided<pixel_t, SamplePolicyExact>(const float*, const float*, float*, uint64_t,
                                                               uint64_t, float, float);
template void guided_filter_guided<pixel_t, SamplePolicyFast>(const float*, const float*, float*, uint64_t,
                                                              uint64_t, float, float);

}  // namespace grfx

using grfx::pixel_gray_t;
using grfx::pixel_t;
using grfx::SamplePolicyExact;
using grfx::SamplePolicyFast;

void guided_filter_gray(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_gray_t, SamplePolicyExact>(input, dst, width, height, radius, eps);
}
void guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps) {
    grfx::guided_filter_guided<pixel_gray_t, SamplePolicyExact>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_argb(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_t, SamplePolicyExact>(input, dst, width, height, radius, eps);
}
void guided_filter_argb_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps) {
    grfx::guided_filter_guided<pixel_t, SamplePolicyExact>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_gray_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_gray_t, SamplePolicyFast>(input, dst, width, height, radius, eps);
}
void guided_filter_gray_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps) {
    grfx::guided_filter_guided<pixel_gray_t, SamplePolicyFast>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_argb_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_t, SamplePolicyFast>(input, dst, width, height, radius, eps);
}
// A null dst is what makes filterFast use emit. This path does not go through run, so it checks
// the sizes itself.
void guided_filter_argb_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit) {
    const grfx::Sizes s = grfx::checkedSizes(width, height, radius, eps);
    grfx::filterFast<pixel_t>(input, nullptr, nullptr, s.width, s.height, radius, s.e2, &emit);
}
void guided_filter_gray_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit) {
    const grfx::Sizes s = grfx::checkedSizes(width, height, radius, eps);
    grfx::filterFast<pixel_gray_t>(input, nullptr, nullptr, s.width, s.height, radius, s.e2, &emit);
}
void guided_filter_argb_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps) {
    grfx::guided_filter_guided<pixel_t, SamplePolicyFast>(input, guide, dst, width, height, radius, eps);
}
void __guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                                 float radius, float eps) {
    guided_filter_gray_guided(input, guide, dst, width, height, radius, eps);
}
