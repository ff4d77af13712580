#include "kernels/ctmf.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/parallel.h"

namespace {

// Histogram memory per column and channel (16 coarse + 256 fine 16-bit counts); the stripe
// width is derived from the budget in these units.
constexpr uint64_t kColumnBytes = 544;

inline void add16(uint16_t* __restrict d, const uint16_t* __restrict s) {
    for (int i = 0; i < 16; ++i) d[i] = uint16_t(d[i] + s[i]);
}
inline void sub16(uint16_t* __restrict d, const uint16_t* __restrict s) {
    for (int i = 0; i < 16; ++i) d[i] = uint16_t(d[i] - s[i]);
}

struct AlignedFree {
    void operator()(uint16_t* p) const noexcept { std::free(p); }
};
using Counts = std::unique_ptr<uint16_t[], AlignedFree>;

Counts allocCounts(size_t count) {
    size_t bytes = (count * sizeof(uint16_t) + 31) / 32 * 32;
    auto* p = static_cast<uint16_t*>(std::aligned_alloc(32, bytes));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return Counts(p);
}

struct Image {
    const unsigned char* src;
    unsigned char* dst;
    int height;
    int64_t srcStep, dstStep;
    int r, cn;
};

// Filters the rows [y0, y1) of one stripe. Column histograms start from the rows above y0,
// so bands of one stripe run independently with the output of a single pass.
void filterBand(const Image& im, const ctmf_detail::Stripe& stripe, int y0, int y1) {
    const int n = stripe.width, cn = im.cn, r = im.r, m = im.height;
    const int t = 2 * r * r + 2 * r;
    // coarse entry (c, j, k) at 16*(n*c + j) + k; fine entry (c, k, j, b) at 16*(n*(16*c + k) + j) + b
    Counts coarse = allocCounts(size_t(16) * n * cn);
    Counts fine = allocCounts(size_t(256) * n * cn);
    const unsigned char* srcStripe = im.src + int64_t(cn) * stripe.first;
    unsigned char* dstStripe = im.dst + int64_t(cn) * stripe.first;

    auto countRow = [&](int y, bool add) {
        const unsigned char* p = srcStripe + im.srcStep * y;
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < cn; ++c) {
                unsigned v = p[int64_t(cn) * j + c];
                uint16_t& cc = coarse[16 * (size_t(n) * c + j) + (v >> 4)];
                uint16_t& fc = fine[16 * (size_t(n) * (16 * c + (v >> 4)) + j) + (v & 15)];
                cc = uint16_t(add ? cc + 1 : cc - 1);
                fc = uint16_t(add ? fc + 1 : fc - 1);
            }
    };
    for (int yy = y0 - r - 1; yy <= y0 + r - 1; ++yy) countRow(std::clamp(yy, 0, m - 1), true);

    struct alignas(32) Kernel {
        uint16_t coarse[16];
        uint16_t fine[16][16];
        int mark[16];  // column just past the window that fine segment k was last built for
    };
    Kernel kernels[4];
    auto coarseOf = [&](int c, int j) { return &coarse[16 * (size_t(n) * c + j)]; };
    auto fineOf = [&](int c, int k, int j) { return &fine[16 * (size_t(n) * (16 * c + k) + j)]; };

    const int jBegin = stripe.padLeft ? 0 : r;
    const int jEnd = stripe.padRight ? n : n - r;
    for (int i = y0; i < y1; ++i) {
        countRow(std::max(0, i - r - 1), false);
        countRow(std::min(m - 1, i + r), true);
        for (int c = 0; c < cn; ++c) {
            Kernel& h = kernels[c];
            std::memset(h.coarse, 0, sizeof h.coarse);
            for (int k = 0; k < 16; ++k) h.mark[k] = std::numeric_limits<int>::min() / 2;  // forces a rebuild
            // Window of column jBegin without its rightmost column.
            if (stripe.padLeft) {
                for (int q = 0; q < r; ++q) add16(h.coarse, coarseOf(c, 0));
                for (int j = 0; j < r; ++j) add16(h.coarse, coarseOf(c, j));
            } else {
                for (int j = 0; j < 2 * r; ++j) add16(h.coarse, coarseOf(c, j));
            }
        }
        unsigned char* out = dstStripe + im.dstStep * i;
        for (int j = jBegin; j < jEnd; ++j) {
            for (int c = 0; c < cn; ++c) {
                Kernel& h = kernels[c];
                add16(h.coarse, coarseOf(c, std::min(j + r, n - 1)));
                int sum = 0, k = 0;
                while (k < 16 && sum + h.coarse[k] <= t) sum += h.coarse[k++];
                GW_REQUIRE(k < 16, "k < 16");
                uint16_t* seg = h.fine[k];
                int& mark = h.mark[k];
                if (mark <= j - r) {
                    std::memset(seg, 0, 16 * sizeof(uint16_t));
                    for (int q = j - r; q <= j + r; ++q) add16(seg, fineOf(c, k, std::clamp(q, 0, n - 1)));
                    mark = j + r + 1;
                } else {
                    for (; mark < j + r + 1; ++mark) {
                        sub16(seg, fineOf(c, k, std::max(mark - 2 * r - 1, 0)));
                        add16(seg, fineOf(c, k, std::min(mark, n - 1)));
                    }
                }
                sub16(h.coarse, coarseOf(c, std::max(j - r, 0)));
                int b = 0;
                for (; b < 16; ++b) {
                    sum += seg[b];
                    if (sum > t) break;
                }
                GW_REQUIRE(b < 16, "b < 16");
                out[int64_t(cn) * j + c] = static_cast<unsigned char>(16 * k + b);
            }
        }
    }
}

// Radius 1: the median of nine from sorted columns, the median of (largest low, middle
// middle, smallest high); an exact median, 32 samples at a time.
inline unsigned lower(unsigned a, unsigned b) { return std::min(a, b); }
inline unsigned upper(unsigned a, unsigned b) { return std::max(a, b); }
inline __m256i lower(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
inline __m256i upper(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }

template <class T>
inline void sort2(T& a, T& b) {
    T lo = lower(a, b);
    b = upper(a, b);
    a = lo;
}
template <class T>
inline T median3(T a, T b, T c) {
    return upper(lower(a, b), lower(upper(a, b), c));
}
// Columns (top, middle, bottom) left, centre and right.
template <class T>
inline T median9(T t0, T m0, T b0, T t1, T m1, T b1, T t2, T m2, T b2) {
    sort2(t0, m0), sort2(m0, b0), sort2(t0, m0);
    sort2(t1, m1), sort2(m1, b1), sort2(t1, m1);
    sort2(t2, m2), sort2(m2, b2), sort2(t2, m2);
    return median3(upper(upper(t0, t1), t2), median3(m0, m1, m2), lower(lower(b0, b1), b2));
}

inline __m256i load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

void median3x3(const Image& im, int width) {
    const int64_t n = int64_t(width) * im.cn, cn = im.cn;
    constexpr size_t kRowsPerTask = 8;
    gw::parallelForRange((size_t(im.height) + kRowsPerTask - 1) / kRowsPerTask, [&](size_t t0, size_t t1) {
        for (size_t y = t0 * kRowsPerTask; y < std::min(t1 * kRowsPerTask, size_t(im.height)); ++y) {
            const unsigned char* t = im.src + im.srcStep * std::max<int64_t>(0, int64_t(y) - 1);
            const unsigned char* m = im.src + im.srcStep * int64_t(y);
            const unsigned char* b = im.src + im.srcStep * std::min<int64_t>(im.height - 1, int64_t(y) + 1);
            unsigned char* out = im.dst + im.dstStep * int64_t(y);
            // Samples one pixel left and right, edges repeated.
            auto one = [&](int64_t i) {
                const int64_t l = i < cn ? i : i - cn, r = i + cn >= n ? i : i + cn;
                out[i] = static_cast<unsigned char>(median9<unsigned>(t[l], m[l], b[l], t[i], m[i], b[i], t[r], m[r], b[r]));
            };
            int64_t i = 0;
            for (; i < std::min(cn, n); ++i) one(i);
            for (; i + 32 + cn <= n; i += 32) {
                const __m256i v = median9(load32(t + i - cn), load32(m + i - cn), load32(b + i - cn), load32(t + i),
                                          load32(m + i), load32(b + i), load32(t + i + cn), load32(m + i + cn),
                                          load32(b + i + cn));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
            }
            for (; i < n; ++i) one(i);
        }
    });
}

// Small windows (radius 2 and 3): the median of each sample's (2r+1)^2 values by a median
// network, 32 samples at a time; exact, and cheaper than the column histograms while the window
// holds few values.
constexpr int kSmallRadiusMax = 3;

// The middle output of a sorting network over N values, 32 byte lanes at a time: Batcher's
// odd-even merge sort over the next power of two (the missing values count as +inf, so their
// comparators do nothing), cut back to the comparators the middle output depends on, each
// reduced to its min or max where only one side is read later. Built at compile time and run
// as straight-line code.
struct Comparator {
    int a = 0, b = 0;
    bool min = false, max = false;  // which of a <- min, b <- max is needed
};
template <int N>
struct MedianNetwork {
    std::array<Comparator, 1024> ops{};
    int count = 0;
    constexpr MedianNetwork() {
        int P = 1;
        while (P < N) P *= 2;
        std::array<Comparator, 1024> all{};
        int n = 0;
        for (int p = 1; p < P; p *= 2)
            for (int k = p; k >= 1; k /= 2)
                for (int j = k % p; j + k < P; j += 2 * k)
                    for (int i = 0; i < std::min(k, P - j - k); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < N) all[n++] = {i + j, i + j + k};
        std::array<bool, N> live{};
        live[N / 2] = true;
        std::array<Comparator, 1024> kept{};
        int m = 0;
        for (int c = n - 1; c >= 0; --c) {
            Comparator op = all[c];
            op.min = live[op.a], op.max = live[op.b];
            if (!op.min && !op.max) continue;
            live[op.a] = live[op.b] = true;
            kept[m++] = op;
        }
        for (int c = 0; c < m; ++c) ops[c] = kept[m - 1 - c];
        count = m;
    }
};
template <int N>
constexpr MedianNetwork<N> kMedianNetwork{};

template <int N, size_t I>
inline void compareStep(__m256i* v) {
    constexpr Comparator op = kMedianNetwork<N>.ops[I];
    const __m256i a = v[op.a], b = v[op.b];
    if constexpr (op.min) v[op.a] = _mm256_min_epu8(a, b);
    if constexpr (op.max) v[op.b] = _mm256_max_epu8(a, b);
}
template <int N, size_t... I>
inline __m256i medianOf(__m256i* v, std::index_sequence<I...>) {
    (compareStep<N, I>(v), ...);
    return v[N / 2];
}
template <int N>
inline __m256i medianOf(__m256i* v) {
    return medianOf<N>(v, std::make_index_sequence<size_t(kMedianNetwork<N>.count)>{});
}

void medianSmall(const Image& im, int width) {
    const int64_t n = int64_t(width) * im.cn, cn = im.cn;
    const int r = im.r, side = 2 * r + 1, count = side * side, half = count / 2;
    constexpr size_t kRowsPerTask = 4;
    gw::parallelForRange((size_t(im.height) + kRowsPerTask - 1) / kRowsPerTask, [&](size_t t0, size_t t1) {
        const unsigned char* rows[2 * kSmallRadiusMax + 1];
        std::vector<unsigned char> window(static_cast<size_t>(count));
        __m256i values[(2 * kSmallRadiusMax + 1) * (2 * kSmallRadiusMax + 1)];
        for (size_t y = t0 * kRowsPerTask; y < std::min(t1 * kRowsPerTask, size_t(im.height)); ++y) {
            for (int j = 0; j < side; ++j)
                rows[j] = im.src + im.srcStep * std::clamp<int64_t>(int64_t(y) + j - r, 0, im.height - 1);
            unsigned char* out = im.dst + im.dstStep * int64_t(y);
            auto one = [&](int64_t i) {  // edges repeated
                const int64_t x = i / cn, c = i % cn;
                size_t k = 0;
                for (int j = 0; j < side; ++j)
                    for (int64_t dx = -r; dx <= r; ++dx)
                        window[k++] = rows[j][std::clamp<int64_t>(x + dx, 0, width - 1) * cn + c];
                std::nth_element(window.begin(), window.begin() + half, window.end());
                out[i] = window[size_t(half)];
            };
            const int64_t margin = int64_t(r) * cn;
            int64_t i = 0;
            for (; i < std::min(margin, n); ++i) one(i);
            for (; i + 32 + margin <= n; i += 32) {
                int k = 0;
                for (int j = 0; j < side; ++j)
                    for (int64_t dx = -r; dx <= r; ++dx) values[k++] = load32(rows[j] + i + dx * cn);
                const __m256i m = r == 2 ? medianOf<25>(values) : medianOf<49>(values);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), m);
            }
            for (; i < n; ++i) one(i);
        }
    });
}

}  // namespace

namespace ctmf_detail {

std::vector<Stripe> stripes(int width, int r, uint64_t memsize) {
    std::vector<Stripe> result;
    const double capacity = double(memsize / kColumnBytes) - 2.0 * r;
    double count = capacity > 0 ? std::ceil(double(width - 2 * r) / capacity) : 1.0;  // a budget below 2r+1 columns: one stripe
    if (count < 1) count = 1;
    const int stripeSize = int(std::ceil((double(width) + 2.0 * r * count - 2.0 * r) / count));
    for (int i = 0;; i += stripeSize - 2 * r) {
        int stripe = stripeSize;
        int next = i + stripeSize - 2 * r;
        if (next >= width || width - next < 2 * r + 1) stripe = width - i;
        bool padRight = i + stripe >= width;
        result.push_back(Stripe{i, stripe, i == 0, padRight});
        if (padRight) break;
    }
    return result;
}

}  // namespace ctmf_detail

void ctmf(const unsigned char* src, unsigned char* dst, int width, int height, int src_step, int dst_step, int r,
          int cn, uint64_t memsize) {
    GW_REQUIRE(src, "src");
    GW_REQUIRE(dst, "dst");
    GW_REQUIRE(r >= 0, "r >= 0");
    GW_REQUIRE(width >= 2 * r + 1, "width >= 2*r+1");
    GW_REQUIRE(height >= 2 * r + 1, "height >= 2*r+1");
    GW_REQUIRE(src_step != 0, "src_step != 0");
    GW_REQUIRE(dst_step != 0, "dst_step != 0");
    GW_REQUIRE(cn >= 1 && cn <= 4, "cn >= 1 && cn <= 4");
    GW_REQUIRE(r <= 127, "r <= 127");

    const Image im{src, dst, height, src_step, dst_step, r, cn};
    if (r == 1) {
        median3x3(im, width);
        return;
    }
    if (r <= kSmallRadiusMax) {
        medianSmall(im, width);
        return;
    }
    const std::vector<ctmf_detail::Stripe> parts = ctmf_detail::stripes(width, r, memsize);
    // Row bands of each stripe run in parallel; each band is long enough that building its
    // starting column histograms stays a small share of its work.
    const size_t wanted = 4 * gw::parallelWidth();
    const size_t bandsPerStripe = std::max<size_t>(1, (wanted + parts.size() - 1) / parts.size());
    const int bandRows = std::max<int>(4 * (2 * r + 1), int((size_t(height) + bandsPerStripe - 1) / bandsPerStripe));
    const size_t bands = (size_t(height) + bandRows - 1) / bandRows;
    gw::parallelFor(parts.size() * bands, [&](size_t task) {
        const ctmf_detail::Stripe& stripe = parts[task / bands];
        int y0 = int(task % bands) * bandRows;
        filterBand(im, stripe, y0, std::min(height, y0 + bandRows));
    });
}
