// Contrast-limited adaptive histogram equalisation of 8-bit planes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "kernels/RD_PixelOperators.h"
#include "kernels/vec8.h"
#include "platform/error.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace {

// Raw counts of the 256 grey values of a block of rows, added to counts. Four partial tables,
// so that runs of one value do not wait on each other's increments; they are 32-bit and
// emptied before 2^32 pixels can have reached one.
void countValues(const uint8_t* image, size_t stride, size_t width, size_t rows, uint64_t* counts) {
    if (width == 0) return;
    alignas(64) uint32_t part[4][256];
    const size_t rowsPerFlush = std::max<size_t>(1, (size_t{1} << 31) / width);
    for (size_t y0 = 0; y0 < rows; y0 += rowsPerFlush) {
        std::fill(&part[0][0], &part[0][0] + 4 * 256, 0u);
        for (size_t y = y0; y < std::min(rows, y0 + rowsPerFlush); ++y) {
            const uint8_t* row = image + y * stride;
            size_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint64_t v;
                __builtin_memcpy(&v, row + x, 8);
                ++part[0][v & 0xff];
                ++part[1][(v >> 8) & 0xff];
                ++part[2][(v >> 16) & 0xff];
                ++part[3][(v >> 24) & 0xff];
                ++part[0][(v >> 32) & 0xff];
                ++part[1][(v >> 40) & 0xff];
                ++part[2][(v >> 48) & 0xff];
                ++part[3][v >> 56];
            }
            for (; x < width; ++x) ++part[0][row[x]];
        }
        for (unsigned v = 0; v < 256; ++v) counts[v] += uint64_t{part[0][v]} + part[1][v] + part[2][v] + part[3][v];
    }
}

// floor(n / d) for 0 <= n <= 255 d, as (n * magic) >> shift. With 2^shift > 255 d^2 and
// magic = ceil(2^shift / d), n / d is overestimated by less than n / 2^shift < 1 / d, which
// cannot reach the next integer. For d < 2^23 the magic has 32 bits and n * magic stays
// below 2^63.
struct ByteQuotient {
    static constexpr uint64_t kLargestDivisor = (uint64_t{1} << 23) - 1;
    uint64_t magic = 0;
    unsigned shift = 0;
    explicit ByteQuotient(uint64_t d) {
        while ((uint64_t{1} << shift) <= 255 * d * d) ++shift;
        magic = ((uint64_t{1} << shift) + d - 1) / d;
    }
    uint32_t operator()(uint32_t n) const { return static_cast<uint32_t>((n * magic) >> shift); }
};

// The four mappings of a subregion, indexed by grey value (the bin table folded in).
struct Corners {
    const uint32_t *lu, *ru, *lb, *rb;
};

// One row of a subregion, yc rows below its top: floor of the bilinear blend
// (yt (xi LU + xc RU) + yb (xi LB + xc RB)) / area, xi = subWidth - x, xc = x, yt = subHeight - yc, yb = yc.
// Without a quotient (large areas or mapped values above 255), the integer quotient goes
// through doubles: numerators stay far below 2^53, where the rounded quotient of a fraction just
// under an integer cannot reach it, so truncation is exact.
GW_HOT void interpolateRow(uint8_t* row, const Corners& m, unsigned subWidth, unsigned subHeight, unsigned yc,
                    const ByteQuotient* quotient) {
    if (!quotient) {
        const double area = static_cast<double>(subWidth) * subHeight;
        const uint64_t yb = yc, yt = subHeight - yc;
        for (unsigned x = 0; x < subWidth; ++x) {
            const uint64_t xc = x, xi = subWidth - x;
            const uint8_t v = row[x];
            const uint64_t num = yt * (xi * m.lu[v] + xc * m.ru[v]) + yb * (xi * m.lb[v] + xc * m.rb[v]);
            row[x] = static_cast<uint8_t>(static_cast<uint64_t>(static_cast<double>(num) / area));
        }
        return;
    }
    // Below: all terms fit in 32 bits, as 255 area < 2^31.
    const int32_t yb = static_cast<int32_t>(yc), yt = static_cast<int32_t>(subHeight - yc);
    const int32_t w = static_cast<int32_t>(subWidth);
    if (subWidth < 64) {
        // Too narrow to pay for the row tables.
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = row[x];
            const int32_t left = yt * int32_t(m.lu[v]) + yb * int32_t(m.lb[v]);
            const int32_t right = yt * int32_t(m.ru[v]) + yb * int32_t(m.rb[v]);
            row[x] = static_cast<uint8_t>((*quotient)(static_cast<uint32_t>((w - x) * left + x * right)));
        }
        return;
    }
    // The blend is w L + x (R - L) with L and R the columns' vertical blends: tables of
    // w L and R - L per grey value leave one multiply-add per pixel.
    alignas(32) int32_t base[256], slope[256];
    for (unsigned v = 0; v < 256; ++v) {
        const int32_t left = yt * int32_t(m.lu[v]) + yb * int32_t(m.lb[v]);
        const int32_t right = yt * int32_t(m.ru[v]) + yb * int32_t(m.rb[v]);
        base[v] = w * left;
        slope[v] = right - left;
    }
    int32_t x = 0;
    {
        // Eight at a time: the quotient of each lane from its 64-bit product, as the scalar
        // form.
        using grfx::v8::v8i;
        typedef uint64_t Products __attribute__((vector_size(64)));
        typedef uint8_t Bytes __attribute__((vector_size(8)));
        const v8i steps{0, 1, 2, 3, 4, 5, 6, 7};
        for (; x + 8 <= w; x += 8) {
            const v8i v = __builtin_convertvector(grfx::v8::loadLanes<Bytes>(row + x), v8i);
            const v8i n = grfx::v8::gather(base, v) + (steps + x) * grfx::v8::gather(slope, v);
            const Products q = (__builtin_convertvector(std::bit_cast<grfx::v8::v8u>(n), Products) * quotient->magic) >> quotient->shift;
            grfx::v8::storeLanes(row + x, __builtin_convertvector(q, Bytes));
        }
    }
    for (; x < w; ++x) {
        const uint8_t v = row[x];
        row[x] = static_cast<uint8_t>((*quotient)(static_cast<uint32_t>(base[v] + x * slope[v])));
    }
}

using ValueMap = std::array<uint32_t, 256>;

// A region's mapping by grey value: the mapping of the grey value's bin.
void foldBins(ValueMap& out, const uint64_t* map, const uint8_t* lut) {
    for (unsigned v = 0; v < 256; ++v)
        out[v] = static_cast<uint32_t>(std::min<uint64_t>(map[lut[v]], std::numeric_limits<uint32_t>::max()));
}

bool quotientFits(uint64_t area, const ValueMap* const* maps, size_t count) {
    if (area == 0 || area > ByteQuotient::kLargestDivisor) return false;
    for (size_t i = 0; i < count; ++i)
        if (*std::max_element(maps[i]->begin(), maps[i]->end()) > 255) return false;
    return true;
}

}  // namespace

void RDFX_MakeLut(uint8_t* lut, unsigned minimum, unsigned maximum, unsigned bins) {
    const unsigned binSize = 1 + (maximum - minimum) / bins;
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned v = std::clamp(i, minimum, maximum);
        lut[i] = static_cast<uint8_t>(std::min(bins - 1, (v - minimum) / binSize));
    }
}

void RDFX_MakeHistogram(const uint8_t* image, unsigned width, unsigned regionWidth, unsigned regionHeight,
                        uint64_t* histogram, unsigned bins, const uint8_t* lut) {
    std::array<uint64_t, 256> counts{};
    // Large regions (a whole photo) count bands of rows in parallel; a region of CLAHE is
    // smaller and already has a thread of its own.
    constexpr size_t kBandPixels = size_t{1} << 20;
    const size_t pixels = static_cast<size_t>(regionWidth) * regionHeight;
    if (pixels >= 4 * kBandPixels) {
        const size_t bandRows = std::max<size_t>(1, kBandPixels / regionWidth);
        const size_t bands = (regionHeight + bandRows - 1) / bandRows;
        std::vector<std::array<uint64_t, 256>> partial(bands);
        gw::parallelFor(bands, [&](size_t b) {
            partial[b].fill(0);
            const size_t y0 = b * bandRows, rows = std::min<size_t>(bandRows, regionHeight - y0);
            countValues(image + y0 * width, width, regionWidth, rows, partial[b].data());
        });
        for (const auto& p : partial)
            for (unsigned v = 0; v < 256; ++v) counts[v] += p[v];
    } else {
        countValues(image, width, regionWidth, regionHeight, counts.data());
    }
    std::fill(histogram, histogram + bins, 0);
    for (unsigned v = 0; v < 256; ++v) histogram[lut[v]] += counts[v];
}

void RDFX_ClipHistogram(uint64_t* histogram, unsigned bins, uint64_t clipLimit) {
    uint64_t excess = 0;
    for (unsigned i = 0; i < bins; ++i)
        if (histogram[i] > clipLimit) excess += histogram[i] - clipLimit;
    const uint64_t increment = excess / bins, upper = clipLimit - std::min(increment, clipLimit);
    for (unsigned i = 0; i < bins; ++i) {
        uint64_t& h = histogram[i];
        if (h > clipLimit) {
            h = clipLimit;
        } else if (h > upper) {
            excess -= clipLimit - h;
            h = clipLimit;
        } else {
            excess -= increment;
            h += increment;
        }
    }
    // The rest one by one over the bins below the limit, spread evenly; once every bin is full
    // the remainder has nowhere to go and is dropped.
    while (excess > 0) {
        const uint64_t before = excess;
        for (unsigned start = 0; start < bins && excess > 0; ++start) {
            const uint64_t step = std::max<uint64_t>(1, bins / excess);
            for (uint64_t i = start; i < bins && excess > 0; i += step)
                if (histogram[i] < clipLimit) {
                    ++histogram[i];
                    --excess;
                }
        }
        if (excess == before) break;
    }
}

void RDFX_MapHistogram(uint64_t* histogram, unsigned minimum, unsigned maximum, unsigned bins, uint64_t pixels) {
    const float scale = static_cast<float>(maximum - minimum) / static_cast<float>(pixels);
    uint64_t sum = 0;
    for (unsigned i = 0; i < bins; ++i) {
        sum += histogram[i];
        const uint64_t v = minimum + static_cast<uint64_t>(static_cast<float>(sum) * scale);
        histogram[i] = std::min<uint64_t>(v, maximum);
    }
}

void RDFX_Interpolate(uint8_t* image, unsigned width, const uint64_t* mapLU, const uint64_t* mapRU,
                      const uint64_t* mapLB, const uint64_t* mapRB, unsigned subWidth, unsigned subHeight,
                      const uint8_t* lut) {
    ValueMap lu, ru, lb, rb;
    foldBins(lu, mapLU, lut);
    foldBins(ru, mapRU, lut);
    foldBins(lb, mapLB, lut);
    foldBins(rb, mapRB, lut);
    const ValueMap* all[] = {&lu, &ru, &lb, &rb};
    const uint64_t area = static_cast<uint64_t>(subWidth) * subHeight;
    const bool fits = quotientFits(area, all, 4);
    const ByteQuotient quotient(fits ? area : 1);
    const Corners corners{lu.data(), ru.data(), lb.data(), rb.data()};
    for (unsigned y = 0; y < subHeight; ++y)
        interpolateRow(image + static_cast<size_t>(y) * width, corners, subWidth, subHeight, y, fits ? &quotient : nullptr);
}

int RDFX_HistEq(uint8_t* image, unsigned width, unsigned height, unsigned minimum, unsigned maximum, unsigned regionsX,
                unsigned regionsY, unsigned bins, float clipLimit) {
    if (clipLimit >= 0.99f && clipLimit <= 1.01f) return 0;
    if (regionsX > 640) return -1;
    if (regionsY > 640) return -2;
    if (regionsX == 0 || width % regionsX) return -3;
    if (regionsY == 0 || height % regionsY) return -4;
    if (maximum > 255) return -5;
    if (minimum >= maximum) return -6;
    if (regionsX < 2 || regionsY < 2) return -7;
    GW_REQUIRE(image != nullptr, "image");
    if (bins == 0) bins = 128;
    std::vector<uint64_t> histograms;
    std::vector<ValueMap> maps;
    try {
        histograms.resize(static_cast<size_t>(regionsX) * regionsY * bins);
        maps.resize(static_cast<size_t>(regionsX) * regionsY);
    } catch (const std::bad_alloc&) {
        return -8;
    }
    const unsigned rw = width / regionsX, rh = height / regionsY;
    const uint64_t regionPixels = static_cast<uint64_t>(rw) * rh;
    const double limit = static_cast<double>(clipLimit) * static_cast<double>(regionPixels) / bins;
    const uint64_t clip = limit >= 1.0 ? static_cast<uint64_t>(std::min(limit, 1.8e19)) : 1;
    uint8_t lut[256];
    RDFX_MakeLut(lut, minimum, maximum, bins);

    gw::parallelFor(static_cast<size_t>(regionsX) * regionsY, [&](size_t k) {
        const size_t ry = k / regionsX, rx = k % regionsX;
        uint64_t* h = &histograms[k * bins];
        RDFX_MakeHistogram(image + ry * rh * static_cast<size_t>(width) + rx * rw, width, rw, rh, h, bins, lut);
        RDFX_ClipHistogram(h, bins, clip);
        RDFX_MapHistogram(h, minimum, maximum, bins, regionPixels);
        foldBins(maps[k], h, lut);
    });

    // Subregions between the region centres: half regions at the borders, whose last one takes
    // the odd row or column, with the mappings of the nearest regions. The mapped values are
    // at most maximum <= 255.
    struct Span {
        unsigned first, size, lo, hi;
    };
    auto spans = [](unsigned regions, unsigned size) {
        std::vector<Span> out;
        unsigned at = 0;
        for (unsigned i = 0; i <= regions; ++i) {
            Span s{at, size, i == 0 ? 0 : i - 1, i == regions ? regions - 1 : i};
            if (i == 0) s.size = size / 2;
            if (i == regions) s.size = size - size / 2;
            out.push_back(s);
            at += s.size;
        }
        return out;
    };
    const std::vector<Span> xs = spans(regionsX, rw), ys = spans(regionsY, rh);
    // One quotient per subregion shape: at most three sizes per axis.
    std::vector<ByteQuotient> quotients;
    std::vector<uint64_t> areas;
    std::vector<int> quotientOf(xs.size() * ys.size(), -1);
    for (size_t j = 0; j < ys.size(); ++j)
        for (size_t i = 0; i < xs.size(); ++i) {
            const uint64_t area = static_cast<uint64_t>(xs[i].size) * ys[j].size;
            if (area == 0 || area > ByteQuotient::kLargestDivisor) continue;
            const auto known = std::find(areas.begin(), areas.end(), area);
            quotientOf[j * xs.size() + i] = static_cast<int>(known - areas.begin());
            if (known == areas.end()) {
                areas.push_back(area);
                quotients.emplace_back(area);
            }
        }
    // Rows in parallel: each row lies in one band of subregions.
    std::vector<unsigned> bandOfRow(height);
    for (unsigned b = 0; b < ys.size(); ++b)
        for (unsigned y = ys[b].first; y < ys[b].first + ys[b].size; ++y) bandOfRow[y] = b;
    auto map = [&](unsigned mx, unsigned my) { return maps[static_cast<size_t>(my) * regionsX + mx].data(); };
    gw::parallelForRange(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const unsigned band = bandOfRow[y];
            const Span& sy = ys[band];
            uint8_t* row = image + y * width;
            for (size_t i = 0; i < xs.size(); ++i) {
                const Span& sx = xs[i];
                if (sx.size == 0) continue;
                const Corners corners{map(sx.lo, sy.lo), map(sx.hi, sy.lo), map(sx.lo, sy.hi), map(sx.hi, sy.hi)};
                const int q = quotientOf[band * xs.size() + i];
                interpolateRow(row + sx.first, corners, sx.size, sy.size, static_cast<unsigned>(y - sy.first),
                               q < 0 ? nullptr : &quotients[static_cast<size_t>(q)]);
            }
        }
    }, 16);
    return 0;
}
