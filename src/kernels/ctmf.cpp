#include "kernels/ctmf.h"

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
#include "platform/simd.h"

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
    int dstRow0 = 0;  // the image row that dst holds first

    unsigned char* out(int64_t y) const { return dst + dstStep * (y - dstRow0); }
};

// Filters the rows [y0, y1) of one stripe. Column histograms start from the rows above y0,
// so bands of one stripe run independently with the output of a single pass.
GW_HOT void filterBand(const Image& im, const ctmf_detail::Stripe& stripe, int y0, int y1) {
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
// 32 samples in the compiler's vector type: one register with AVX2, two without.
typedef unsigned char Bytes32 __attribute__((vector_size(32)));
[[gnu::always_inline]] inline Bytes32 lower(Bytes32 a, Bytes32 b) { return a < b ? a : b; }
[[gnu::always_inline]] inline Bytes32 upper(Bytes32 a, Bytes32 b) { return a > b ? a : b; }

template <class T>
[[gnu::always_inline]] inline void sort2(T& a, T& b) {
    T lo = lower(a, b);
    b = upper(a, b);
    a = lo;
}
template <class T>
[[gnu::always_inline]] inline T median3(T a, T b, T c) {
    return upper(lower(a, b), lower(upper(a, b), c));
}
// Columns (top, middle, bottom) left, centre and right.
template <class T>
[[gnu::always_inline]] inline T median9(T t0, T m0, T b0, T t1, T m1, T b1, T t2, T m2, T b2) {
    sort2(t0, m0), sort2(m0, b0), sort2(t0, m0);
    sort2(t1, m1), sort2(m1, b1), sort2(t1, m1);
    sort2(t2, m2), sort2(m2, b2), sort2(t2, m2);
    return median3(upper(upper(t0, t1), t2), median3(m0, m1, m2), lower(lower(b0, b1), b2));
}

[[gnu::always_inline]] inline Bytes32 load32(const unsigned char* p) {
    Bytes32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store32(unsigned char* p, Bytes32 v) { std::memcpy(p, &v, sizeof v); }

GW_HOT void median3x3Rows(const Image& im, int width, int first, int end) {
    const int64_t n = int64_t(width) * im.cn, cn = im.cn;
    {
        for (int64_t y = first; y < end; ++y) {
            const unsigned char* t = im.src + im.srcStep * std::max<int64_t>(0, int64_t(y) - 1);
            const unsigned char* m = im.src + im.srcStep * int64_t(y);
            const unsigned char* b = im.src + im.srcStep * std::min<int64_t>(im.height - 1, int64_t(y) + 1);
            unsigned char* out = im.out(y);
            // Samples one pixel left and right, edges repeated.
            auto one = [&](int64_t i) {
                const int64_t l = i < cn ? i : i - cn, r = i + cn >= n ? i : i + cn;
                out[i] = static_cast<unsigned char>(median9<unsigned>(t[l], m[l], b[l], t[i], m[i], b[i], t[r], m[r], b[r]));
            };
            int64_t i = 0;
            for (; i < std::min(cn, n); ++i) one(i);
            for (; i + 32 + cn <= n; i += 32) {
                const Bytes32 v = median9(load32(t + i - cn), load32(m + i - cn), load32(b + i - cn), load32(t + i),
                                          load32(m + i), load32(b + i), load32(t + i + cn), load32(m + i + cn),
                                          load32(b + i + cn));
                store32(out + i, v);
            }
            for (; i < n; ++i) one(i);
        }
    }
}

// Small windows (radius 2 and 3): exact medians by comparator networks, 32 samples at a time;
// cheaper than the column histograms while the window holds few values.
constexpr int kSmallRadiusMax = 3;

// Comparator a <- min, b <- max; only the sides read later are kept.
struct Comparator {
    int a = 0, b = 0;
    bool min = false, max = false;
};

// Batcher's odd-even merge sort over the next power of two of n; the missing values count as
// +inf, so their comparators do nothing and are left out.
constexpr std::vector<std::pair<int, int>> batcherPairs(int n) {
    int P = 1;
    while (P < n) P *= 2;
    std::vector<std::pair<int, int>> all;
    for (int p = 1; p < P; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < P; j += 2 * k)
                for (int i = 0; i < std::min(k, P - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) all.push_back({i + j, i + j + k});
    return all;
}

// The comparators of Batcher's network that the wires holding ranks [first, first + ranks) of
// the sorted n values depend on, for inputs laid out as runs that are already sorted (run
// sizes in wire order). A comparator is dropped when no 0-1 input consistent with the sorted
// runs makes it exchange: by the 0-1 principle no input at all does (thresholding any input
// keeps the runs sorted and would show the exchange). The rest is cut back from the outputs,
// each comparator reduced to the side that is read later. Built at compile time.
template <int N>
class Selection {
public:
    std::array<Comparator, 512> ops{};
    int count = 0;
    std::array<int, N> wire{};  // wire[k] holds rank first + k

    constexpr Selection(std::array<int, N> runs, int first, int ranks) {
        bool presorted = false;
        for (int r : runs) presorted |= r > 1;
        if (!presorted) {  // nothing to learn from 0-1 inputs: rank q ends on wire q
            std::vector<Comparator> all;
            for (auto [a, b] : batcherPairs(N)) all.push_back({a, b});
            std::array<bool, N> live{};
            for (int k = 0; k < ranks; ++k) wire[size_t(k)] = first + k, live[size_t(first + k)] = true;
            cutBack(all, live);
            return;
        }
        size_t inputs = 1;
        for (int r : runs) inputs *= size_t(r + 1);
        const size_t words = (inputs + 63) / 64;
        std::vector<uint64_t> bits(static_cast<size_t>(N) * words, 0);  // wire w, input k: bit k of row w
        std::vector<int> ones(inputs, 0);                                   // ones of input k
        // Raw pointers: Clang counts every call of operator[] against its constant-evaluation budget.
        uint64_t* const rows = bits.data();
        // Input k has digit[j] ones at the end of run j: k's digits in the mixed radix (runs + 1),
        // counted up like an odometer.
        const int* const run = runs.data();
        int used = N;
        while (used > 0 && run[used - 1] == 0) --used;
        std::array<int, N> digits{};
        int* const digit = digits.data();
        for (size_t k = 0; k < inputs; ++k) {
            uint64_t* const column = rows + k / 64;
            const uint64_t bit = uint64_t(1) << (k % 64);
            int end = 0, total = 0;
            for (int j = 0; j < used; ++j) {
                end += run[j];
                for (int w = end - digit[j]; w < end; ++w) column[size_t(w) * words] |= bit;
                total += digit[j];
            }
            ones[k] = total;
            for (int j = 0; j < used && ++digit[j] > run[j]; ++j) digit[j] = 0;
        }
        std::vector<Comparator> kept;
        for (auto [a, b] : batcherPairs(N)) {
            // Applied in one pass: a comparator that never exchanges leaves both rows as they are.
            uint64_t* const rowA = rows + size_t(a) * words;
            uint64_t* const rowB = rows + size_t(b) * words;
            bool exchanges = false;
            for (size_t i = 0; i < words; ++i) {
                const uint64_t x = rowA[i], y = rowB[i];
                exchanges |= (x & ~y) != 0;
                rowA[i] = x & y, rowB[i] = x | y;
            }
            if (exchanges) kept.push_back({a, b});
        }
        // Rank q of the sorted values is 1 exactly when at least N - q inputs are 1.
        std::array<bool, N> live{};
        for (int q = first; q < first + ranks; ++q) {
            std::vector<uint64_t> wantWords(words, 0);
            uint64_t* const want = wantWords.data();
            const int* const onesOf = ones.data();
            for (size_t k = 0; k < inputs; ++k)
                if (onesOf[k] >= N - q) want[k / 64] |= uint64_t(1) << (k % 64);
            int found = -1;
            for (int w = 0; w < N && found < 0; ++w) {
                const uint64_t* const row = rows + size_t(w) * words;
                bool same = true;
                for (size_t i = 0; i < words && same; ++i) same = row[i] == want[i];
                if (same) found = w;
            }
            if (found < 0) throw "rank not on a wire";  // stops compilation
            wire[size_t(q - first)] = found;
            live[size_t(found)] = true;
        }
        cutBack(kept, live);
    }

private:
    constexpr void cutBack(const std::vector<Comparator>& kept, std::array<bool, N> live) {
        std::vector<Comparator> needed;
        for (size_t c = kept.size(); c-- > 0;) {
            Comparator op = kept[c];
            op.min = live[size_t(op.a)], op.max = live[size_t(op.b)];
            if (!op.min && !op.max) continue;
            live[size_t(op.a)] = live[size_t(op.b)] = true;
            needed.push_back(op);
        }
        for (size_t c = 0; c < needed.size(); ++c) ops[c] = needed[needed.size() - 1 - c];
        count = int(needed.size());
    }
};

template <int N>
constexpr std::array<int, N> unsortedRuns() {
    std::array<int, N> runs{};
    runs.fill(1);
    return runs;
}

// Radius 3: the median of 49 values from the plain network.
constexpr Selection<49> kMedian49(unsortedRuns<49>(), 24, 1);
// Radius 2, two output rows at once. Their windows share four rows; per column those four are
// sorted once, and the 20 shared values (five sorted runs of four) reduce to their ranks 7 to 12.
// Each row's own fifth row (five values) then joins those six: the median of the 25 is the
// median of these 11 (with o ones among the 20 and e among the five, ranks 7 to 12 hold
// clamp(o - 7, 0, 6) of them, and clamp(o - 7, 0, 6) + e >= 6 exactly when o + e >= 13).
constexpr Selection<20> kSharedRanks({4, 4, 4, 4, 4}, 7, 6);
constexpr Selection<11> kMedian11({6, 1, 1, 1, 1, 1}, 5, 1);

template <const auto& Net, size_t I>
[[gnu::always_inline]] inline void compareStep(Bytes32* v) {
    constexpr Comparator op = Net.ops[I];
    const Bytes32 a = v[op.a], b = v[op.b];
    if constexpr (op.min) v[op.a] = lower(a, b);
    if constexpr (op.max) v[op.b] = upper(a, b);
}
// Comparators [First, First + sizeof...(I)).
template <const auto& Net, size_t First, size_t... I>
[[gnu::always_inline]] inline void runSteps(Bytes32* v, std::index_sequence<I...>) {
    (compareStep<Net, First + I>(v), ...);
}
// Folds of at most kFoldLength comparators each: Clang's default nesting limit is 256.
constexpr size_t kFoldLength = 128;
template <const auto& Net, size_t... Chunk>
[[gnu::always_inline]] inline void runChunks(Bytes32* v, std::index_sequence<Chunk...>) {
    constexpr size_t count = size_t(Net.count);
    (runSteps<Net, Chunk * kFoldLength>(
         v, std::make_index_sequence<std::min(kFoldLength, count - Chunk * kFoldLength)>{}),
     ...);
}
// Runs the network as straight-line code on v.
template <const auto& Net>
[[gnu::always_inline]] inline void run(Bytes32* v) {
    runChunks<Net>(v, std::make_index_sequence<(size_t(Net.count) + kFoldLength - 1) / kFoldLength>{});
}

GW_HOT void median7x7Rows(const Image& im, int width, int first, int end) {
    const int64_t n = int64_t(width) * im.cn, cn = im.cn;
    const int r = im.r, side = 2 * r + 1, count = side * side, half = count / 2;
    {
        const unsigned char* rows[2 * kSmallRadiusMax + 1];
        std::vector<unsigned char> window(static_cast<size_t>(count));
        Bytes32 values[(2 * kSmallRadiusMax + 1) * (2 * kSmallRadiusMax + 1)];
        for (int64_t y = first; y < end; ++y) {
            for (int j = 0; j < side; ++j)
                rows[j] = im.src + im.srcStep * std::clamp<int64_t>(y + j - r, 0, im.height - 1);
            unsigned char* out = im.out(y);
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
                run<kMedian49>(values);
                store32(out + i, values[kMedian49.wire[0]]);
            }
            for (; i < n; ++i) one(i);
        }
    }
}

// A row of samples with two pixels of repeated edge on each side and slack up to whole vectors,
// so that every window of the row is read by plain loads.
class PaddedRow {
public:
    PaddedRow(int64_t n, int64_t cn) : n_(n), cn_(cn), data_(size_t(4 * cn + (n + 31) / 32 * 32 + 32)) {}
    unsigned char* begin() { return data_.data() + 2 * cn_; }
    const unsigned char* begin() const { return data_.data() + 2 * cn_; }
    // Repeats the first and last pixel into the margins once begin()[0, n) is written.
    void extendEdges() {
        unsigned char* p = begin();
        for (int64_t k = -2 * cn_; k < 0; ++k) p[k] = p[(k + 2 * cn_) % cn_];
        for (int64_t k = n_; k < int64_t(data_.size()) - 2 * cn_; ++k) p[k] = p[n_ - cn_ + (k - n_) % cn_];
    }

private:
    int64_t n_, cn_;
    std::vector<unsigned char> data_;
};

// Radius 2 over rows [first, end): two rows per step, see kSharedRanks.
GW_HOT void median5x5Rows(const Image& im, int width, int first, int end) {
    const int64_t n = int64_t(width) * im.cn, cn = im.cn;
    auto rowAt = [&](int64_t y) { return im.src + im.srcStep * std::clamp<int64_t>(y, 0, im.height - 1); };
    std::array<PaddedRow, 4> sorted{PaddedRow(n, cn), PaddedRow(n, cn), PaddedRow(n, cn), PaddedRow(n, cn)};
    std::array<PaddedRow, 2> own{PaddedRow(n, cn), PaddedRow(n, cn)};  // rows y - 2 and y + 3
    for (int64_t y = first; y < end; y += 2) {
        const bool pair = y + 1 < end;
        const unsigned char* shared[4] = {rowAt(y - 1), rowAt(y), rowAt(y + 1), rowAt(y + 2)};
        int64_t i = 0;
        for (; i + 32 <= n; i += 32) {
            Bytes32 v[4] = {load32(shared[0] + i), load32(shared[1] + i), load32(shared[2] + i), load32(shared[3] + i)};
            sort2(v[0], v[1]), sort2(v[2], v[3]), sort2(v[0], v[2]), sort2(v[1], v[3]), sort2(v[1], v[2]);
            for (int k = 0; k < 4; ++k) store32(sorted[size_t(k)].begin() + i, v[k]);
        }
        for (; i < n; ++i) {
            unsigned v[4] = {shared[0][i], shared[1][i], shared[2][i], shared[3][i]};
            sort2(v[0], v[1]), sort2(v[2], v[3]), sort2(v[0], v[2]), sort2(v[1], v[3]), sort2(v[1], v[2]);
            for (int k = 0; k < 4; ++k) sorted[size_t(k)].begin()[i] = static_cast<unsigned char>(v[k]);
        }
        for (PaddedRow& row : sorted) row.extendEdges();
        std::memcpy(own[0].begin(), rowAt(y - 2), size_t(n));
        own[0].extendEdges();
        if (pair) {
            std::memcpy(own[1].begin(), rowAt(y + 3), size_t(n));
            own[1].extendEdges();
        }
        unsigned char* out[2] = {im.out(y), pair ? im.out(y + 1) : nullptr};
        for (i = 0; i < n; i += 32) {
            Bytes32 core[20];
            for (int c = 0; c < 5; ++c)
                for (int k = 0; k < 4; ++k) core[4 * c + k] = load32(sorted[size_t(k)].begin() + i + (c - 2) * cn);
            run<kSharedRanks>(core);
            for (int o = 0; o < (pair ? 2 : 1); ++o) {
                Bytes32 v[11];
                for (int k = 0; k < 6; ++k) v[k] = core[kSharedRanks.wire[size_t(k)]];
                for (int c = 0; c < 5; ++c) v[6 + c] = load32(own[size_t(o)].begin() + i + (c - 2) * cn);
                run<kMedian11>(v);
                const Bytes32 m = v[kMedian11.wire[0]];
                if (i + 32 <= n) {
                    store32(out[o] + i, m);
                } else {
                    alignas(32) unsigned char last[32];
                    store32(last, m);
                    std::memcpy(out[o] + i, last, size_t(n - i));
                }
            }
        }
    }
}

void smallRows(const Image& im, int width, int first, int end) {
    if (im.r == 1) median3x3Rows(im, width, first, end);
    else if (im.r == 2) median5x5Rows(im, width, first, end);
    else median7x7Rows(im, width, first, end);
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
    if (r >= 1 && r <= kSmallRadiusMax) {
        constexpr size_t kRowsPerTask = 8;  // even: radius 2 filters two rows per step
        gw::parallelForRange((size_t(height) + kRowsPerTask - 1) / kRowsPerTask, [&](size_t t0, size_t t1) {
            smallRows(im, width, int(t0 * kRowsPerTask), int(std::min(t1 * kRowsPerTask, size_t(height))));
        });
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

void ctmfRows(const unsigned char* src, int width, int height, int src_step, int r, int cn, int first, int end,
              unsigned char* dst, int dst_step) {
    GW_REQUIRE(src && dst, "src && dst");
    GW_REQUIRE(r >= 1 && r <= kSmallRadiusMax, "r >= 1 && r <= 3");
    GW_REQUIRE(width >= 1 && height >= 1 && cn >= 1 && cn <= 4, "width >= 1 && height >= 1 && cn >= 1 && cn <= 4");
    GW_REQUIRE(0 <= first && first <= end && end <= height, "0 <= first <= end <= height");
    const Image im{src, dst, height, src_step, dst_step, r, cn, first};
    smallRows(im, width, first, end);
}
