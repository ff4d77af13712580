/*
 * Three unrelated filters share this file: non-local means, local histogram equalisation and a
 * line-accumulator drawing. For non-local means, nlmp_denoise turns its amount into a sigma, asks
 * the SetParam functions for kernel width, search radius and strength, and hands planar 0..255
 * data to nlmp. That function mirrors the borders and then runs either a direct patch search or a
 * separable one, both weighting pixels through the exponential table. CLAHE first builds a
 * grey-level map for each region and then blends neighbouring maps in place. The hough function
 * collects votes from bright pixels and paints the vote table over the grey image.
 */
#include "denoise/further_filters.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdlib>

#include "platform/log.h"
#include "platform/parallel.h"

namespace {

// The first bound that holds applies; the last value is for sigma beyond every bound.
float firstBound(float sigma, std::initializer_list<std::pair<float, float>> table, float otherwise) {
    // Bounds are inclusive and must be listed in ascending order, since the search stops at the
    // first match. With {9, 7}, {13, 10}, a sigma of 9 gives 7 and 9.5 gives 10.
    for (const auto& [bound, value] : table)
        if (sigma <= bound) return value;
    return otherwise;
}

}  // namespace

// Gives the width of the Gaussian patch kernel. The table entries are tenths: colour sigma 10
// falls under bound 13 and yields 1.0. Above 19 the fallback is sigma itself, so 25 yields 2.5.
extern "C" float SetParam_a(int channels, float s) {
    if (channels == 3) {
        if (s <= 3) return (s + 2) / 10;
        if (s <= 6) return (s + 1) / 10;
        return firstBound(s, {{9, 7}, {13, 10}, {19, 11}}, s) / 10;
    }
    if (channels == 1) {
        if (s <= 1) return 0.7f;
        if (s < 3) return 0.8f;
        return firstBound(s, {{4, 9}, {5, 10}, {7, 11}, {9, 13}, {13, 14}, {18, 16}, {19, 17}}, s) / 10;
    }
    GWLOG(gw::kGWLogLevelError, "Invalid Nc=%d value", channels);
    return -1;
}

// Patch radius: the patch side is 2 ds + 1. For gray, a matters just by being zero or not, which
// selects the table: sigma 15 gives 3 with a nonzero a and 1 with a = 0.
extern "C" int SetParam_ds(int channels, float s, float a) {
    if (channels == 3) return s <= 46 ? 1 : 2;
    if (channels == 1) return int(a != 0 ? firstBound(s, {{83, 3}}, 4) : firstBound(s, {{19, 1}, {28, 2}, {87, 3}}, 4));
    GWLOG(gw::kGWLogLevelError, "Invalid Nc=%d value", channels);
    return -1;
}

// Search radius, growing with sigma because more noise needs more candidates to average. As in
// SetParam_ds, a zero a selects a separate table; cost rises with the square of the result.
extern "C" int SetParam_Ds(int channels, float s, float a) {
    if (channels == 3)
        return int(a != 0 ? firstBound(s, {{9, 5}, {24, 6}, {45, 8}, {79, 9}}, 10)
                          : firstBound(s, {{3, 2}, {8, 3}, {9, 4}, {17, 5}, {24, 6}, {46, 8}, {75, 9}}, 10));
    if (channels == 1)
        return int(a != 0 ? firstBound(s, {{5, 3}, {9, 4}, {20, 5}, {28, 6}, {67, 7}}, 8)
                          : firstBound(s, {{7, 3}, {9, 4}, {19, 5}, {47, 6}, {70, 7}}, 8));
    GWLOG(gw::kGWLogLevelError, "Invalid Nc=%d value", channels);
    return -1;
}

// Filter strength h as a multiple of sigma, with the multiplier stored in tenths. Colour sigma 10
// with a nonzero a falls under bound 19, so e = 12 and h = 12 * 10 / 10 = 12. A sigma of 0 gives h
// = 0, which nlmp cannot divide by.
extern "C" float SetParam_h(int channels, float s, float a) {
    float e;
    if (channels == 3)
        e = a != 0 ? firstBound(s, {{4, 16}, {5, 15}, {9, 14}, {19, 12}, {24, 11}, {46, 10}}, 9)
                   : firstBound(s, {{3, 15}, {8, 14}, {9, 13}, {17, 12}, {24, 11}, {46, 10}}, 9);
    else if (channels == 1)
        e = a != 0 ? firstBound(s, {{5, 17}, {7, 16}, {9, 14}, {19, 13}, {20, 12}, {28, 11}}, 10)
                   : firstBound(s, {{7, 15}, {9, 14}, {19, 13}, {28, 11}}, 10);
    else {
        GWLOG(gw::kGWLogLevelError, "Invalid Nc=%d value", channels);
        return -1;
    }
    return e * s / 10.0f;
}

const std::vector<float>& explutTable() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the parallel loops can share the reference without a lock.
    static const std::vector<float> table = [] {
        std::vector<float> t(30001);
        for (size_t i = 0; i < t.size(); ++i) t[i] = float(std::exp(-double(i) / 1000.0));
        return t;
    }();
    return table;
}

// x must not be negative, because it becomes an index; the callers pass sums of weighted squares.
// For x = 0.0015, y is 1.5, so the result lies halfway between entries 1 and 2.
double explut(const std::vector<float>& table, double x) {
    if (x > 30.0) return 0.0;
    const double y = 1000.0 * x;
    const int i = int(y);
    // The second test covers x = 30 exactly: i is 30000, the last entry, and interpolating would
    // read one past the end.
    if (y - i < 1e-10 || i + 1 >= int(table.size())) return table[size_t(i)];
    return table[size_t(i)] + (y - i) * (table[size_t(i) + 1] - table[size_t(i)]);
}

namespace {

// The search with the separable patch kernel: for each offset of the window the squared
// differences of the whole image are filtered along x, then along y, so a distance costs
// 2 (2 ds + 1) products instead of (2 ds + 1)^2. The same distances up to float rounding.
void nlmpSeparable(const std::vector<float>& pad, int pw, int ph, int b, int ds, int Ds, int width, int height,
                   int channels, const std::vector<float>& k1, float* out) {
    // The sums stay in double because many small weights are added over the whole search window.
    // The two float planes are reused for each offset, so memory does not grow with Ds.
    const size_t padded = size_t(pw) * size_t(ph), plane = size_t(width) * size_t(height);
    const std::vector<float>& table = explutTable();
    std::vector<double> weights(plane, 0.0), sums(plane * size_t(channels), 0.0);
    std::vector<float> diff(padded), across(padded);
    // Rows and columns whose patches the interior reaches.
    const int y0 = b - ds, y1 = b + height + ds;
    // The offset loops are outermost and run one after another; just the rows inside them are
    // parallel. That way a pixel's weight and sums are updated by a single task at a time.
    for (int dy = -Ds; dy <= Ds; ++dy)
        for (int dx = -Ds; dx <= Ds; ++dx) {
            // Writes rows b - ds up to b + height + ds, since the vertical pass reads ds rows
            // above and below the image. Adding dy moves the row by at most Ds, which stays inside
            // the padding because b = ds + Ds.
            gw::parallelFor(size_t(y1 - y0), [&](size_t r) {
                const int y = y0 + int(r);
                for (int x = b - ds; x < b + width + ds; ++x) {
                    float e2 = 0;
                    for (int c = 0; c < channels; ++c) {
                        const float* u = pad.data() + size_t(c) * padded;
                        const float e = u[size_t(y) * pw + size_t(x)] - u[size_t(y + dy) * pw + size_t(x + dx)];
                        e2 += e * e;
                    }
                    diff[size_t(y) * pw + size_t(x)] = e2;
                }
                // The horizontal filter can run right after the differences of the same row, as it
                // reads nothing from other rows.
                for (int x = b; x < b + width; ++x) {
                    float acc = 0;
                    for (int o = -ds; o <= ds; ++o) acc += k1[size_t(o + ds)] * diff[size_t(y) * pw + size_t(x + o)];
                    across[size_t(y) * pw + size_t(x)] = acc;
                }
            });
            // Must start after the first parallel loop has finished, because it reads across from
            // 2 ds + 1 rows that other tasks wrote.
            gw::parallelFor(size_t(height), [&](size_t row) {
                const int y = b + int(row);
                for (int x = b; x < b + width; ++x) {
                    double d = 0;
                    for (int o = -ds; o <= ds; ++o) d += k1[size_t(o + ds)] * across[size_t(y + o) * pw + size_t(x)];
                    // The distance is averaged over the channels. k1 carries 1 / h and is applied
                    // in both directions, so the value already contains the division by h squared.
                    const double w = explut(table, d / channels);
                    const size_t p = row * size_t(width) + size_t(x - b);
                    weights[p] += w;
                    const size_t q = size_t(y + dy) * pw + size_t(x + dx);
                    for (int c = 0; c < channels; ++c) sums[size_t(c) * plane + p] += w * pad[size_t(c) * padded + q];
                }
            });
        }
    // The offset (0, 0) compares a pixel with itself and contributes weight 1, so for a nonzero h
    // the divisor is at least 1.
    gw::parallelFor(size_t(height), [&](size_t row) {
        for (size_t p = row * size_t(width); p < (row + 1) * size_t(width); ++p)
            for (int c = 0; c < channels; ++c)
                out[size_t(c) * plane + p] = float(std::clamp(sums[size_t(c) * plane + p] / weights[p], 0.0, 255.0));
    });
}

}  // namespace

// The returned block comes from malloc and belongs to the caller, who releases it with std::free
// as nlmp_denoise does. h must not be 0, since the kernel is divided by its square.
extern "C" float* nlmp(const float* planes, int ds, int Ds, int width, int height, int channels, float a, float h,
                       int flag) {
    if (channels != 1 && channels != 3) {
        GWLOG(gw::kGWLogLevelError, "Invalid Nc=%d value", channels);
        return nullptr;
    }
    // Patch radius plus search radius is the farthest distance read from a pixel. The border must
    // be smaller than both sides, or a single mirroring would point outside the image.
    const int b = ds + Ds;
    if (!planes || ds < 0 || Ds < 0 || b >= width || b >= height) {
        GWLOG(gw::kGWLogLevelError, "Image of size (%d,%d) too small regarding border size %d", width, height, b);
        return nullptr;
    }
    const int pw = width + 2 * b, ph = height + 2 * b;
    const size_t plane = size_t(width) * size_t(height), padded = size_t(pw) * size_t(ph);
    std::vector<float> pad(padded * size_t(channels));
    // Maps a padded index to an image index without repeating the edge pixel. With b = 2 and n = 5
    // the padded positions 0 to 8 read 2, 1, 0, 1, 2, 3, 4, 3, 2.
    const auto mirror = [b](int j, int n) { return j < b ? b - j : (j >= b + n ? 2 * n + b - j - 2 : j - b); };
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                pad[size_t(c) * padded + size_t(y) * pw + size_t(x)] =
                    planes[size_t(c) * plane + size_t(mirror(y, height)) * width + size_t(mirror(x, width))];
    // The patch kernel, normalised by its sum and h^2.
    const int side = 2 * ds + 1;
    std::vector<float> K(size_t(side) * side);
    // With a = 0 this is 0, and the test on cst below gives a flat kernel of ones instead of
    // dividing by zero.
    const float cst = 2.0f * a * a;
    double sumK = 0;
    for (int dy = -ds; dy <= ds; ++dy)
        for (int dx = -ds; dx <= ds; ++dx) {
            const float k = cst > 0 ? std::exp(-float(dx * dx + dy * dy) / cst) : 1.0f;
            K[size_t(dy + ds) * side + size_t(dx + ds)] = k;
            sumK += k;
        }
    // After this the kernel sums to 1 / h^2, so the weighted sum of squared differences can go to
    // explut directly.
    for (float& k : K) k = float(k / (sumK * double(h) * double(h)));
    const std::vector<float>& table = explutTable();
    auto* out = static_cast<float*>(std::malloc(plane * size_t(channels) * sizeof(float)));
    if (!out) throw std::bad_alloc();
    // The separable form pays off for larger patches: ds = 2 needs 10 products per distance
    // instead of 25. Radii 0 and 1, or a nonzero flag, take the direct loops below.
    if (flag == 0 && ds > 1) {
        // The one-dimensional factors, each divided by its sum and h: their products are K.
        std::vector<float> k1(static_cast<size_t>(side));
        double sum1 = 0;
        for (int d = -ds; d <= ds; ++d) {
            k1[size_t(d + ds)] = cst > 0 ? std::exp(-float(d * d) / cst) : 1.0f;
            sum1 += k1[size_t(d + ds)];
        }
        for (float& k : k1) k = float(k / (sum1 * double(h)));
        nlmpSeparable(pad, pw, ph, b, ds, Ds, width, height, channels, k1, out);
        return out;
    }
    // Each task writes its own output row and keeps its own sums, while pad, K and the table are
    // just read. Search offset plus patch offset never exceeds b, so the inner loops need no
    // bounds checks.
    gw::parallelFor(size_t(height), [&](size_t y) {
        std::vector<double> sum(static_cast<size_t>(channels));
        for (int x = 0; x < width; ++x) {
            const int px = x + b, py = int(y) + b;
            std::fill(sum.begin(), sum.end(), 0.0);
            double weights = 0;
            for (int qy = py - Ds; qy <= py + Ds; ++qy)
                for (int qx = px - Ds; qx <= px + Ds; ++qx) {
                    double d = 0;
                    for (int c = 0; c < channels; ++c) {
                        const float* u = pad.data() + size_t(c) * padded;
                        for (int oy = -ds; oy <= ds; ++oy)
                            for (int ox = -ds; ox <= ds; ++ox) {
                                const float e = u[size_t(py + oy) * pw + size_t(px + ox)] - u[size_t(qy + oy) * pw + size_t(qx + ox)];
                                d += K[size_t(oy + ds) * side + size_t(ox + ds)] * e * e;
                            }
                    }
                    // Identical patches have d = 0 and weight 1, and the weight falls towards 0 as
                    // they differ. The centre patch is among the candidates, which keeps the total
                    // above zero.
                    const double w = explut(table, d / channels);
                    weights += w;
                    for (int c = 0; c < channels; ++c) sum[size_t(c)] += w * pad[size_t(c) * padded + size_t(qy) * pw + size_t(qx)];
                }
            for (int c = 0; c < channels; ++c)
                out[size_t(c) * plane + y * size_t(width) + size_t(x)] = float(std::clamp(sum[size_t(c)] / weights, 0.0, 255.0));
        }
    });
    return out;
}

// Pixels are four floats with alpha first, which is why the colour index starts at 1. The colours
// are scaled from 0..1 to 0..255 for nlmp and back afterwards.
extern "C" void nlmp_denoise(const float* src, float* dst, int width, int height, float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const size_t plane = size_t(width) * size_t(height);
    // Squaring gives fine control at low amounts: 0.5 means sigma 25, hence a = 2.5, patch radius
    // 1, search radius 8 and h = 25. Here both image sides must exceed 9 pixels, or nlmp returns
    // null.
    const float sigma = 100.0f * amount * amount;
    float* result = nullptr;
    std::vector<float> planes(plane * 3);
    if (sigma > 0.0f) {
        const float a = SetParam_a(3, sigma);
        for (size_t p = 0; p < plane; ++p)
            for (int c = 0; c < 3; ++c) planes[size_t(c) * plane + p] = src[p * 4 + 1 + size_t(c)] * 255.0f;
        result = nlmp(planes.data(), sigma <= 46 ? 1 : 2, SetParam_Ds(3, sigma, a), width, height, 3, a,
                      SetParam_h(3, sigma, a), 0);
    }
    // No noise to remove (h would be 0), or an image smaller than the search border: a copy.
    for (size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c)
            dst[p * 4 + 1 + size_t(c)] = result ? result[size_t(c) * plane + p] / 255.0f : src[p * 4 + 1 + size_t(c)];
    // Freeing a null pointer is a no-op, so the copy case needs no branch.
    std::free(result);
}

namespace {

// Cuts bins down to the limit and spreads the surplus over the others, which bounds the slope of
// the cumulative map and so the local contrast gain.
void clipHistogram(int64_t* hist, unsigned bins, int64_t limit) {
    int64_t excess = 0;
    for (unsigned i = 0; i < bins; ++i)
        if (hist[i] > limit) excess += hist[i] - limit;
    // Bins above upper would pass the limit if given the full increment, so they are set to the
    // limit instead. With limit 96 and increment 4, a bin of 94 becomes 96 and one of 50 becomes
    // 54.
    const int64_t increment = excess / bins, upper = limit - increment;
    for (unsigned i = 0; i < bins; ++i) {
        if (hist[i] > limit) {
            hist[i] = limit;
        } else if (hist[i] > upper) {
            excess -= hist[i] - upper;
            hist[i] = limit;
        } else {
            excess -= increment;
            hist[i] += increment;
        }
    }
    int64_t before;
    // Hands out the remainder one count at a time, spaced evenly: 10 left over 128 bins gives a
    // step of 12. If a whole round places nothing, the bins are full and the loop ends, leaving
    // the surplus undistributed.
    do {
        before = excess;
        for (unsigned start = 0; excess > 0 && start < bins; ++start) {
            const unsigned step = std::max<unsigned>(1, unsigned(bins / uint64_t(excess)));
            for (unsigned i = start; i < bins && excess > 0; i += step)
                if (hist[i] < limit) ++hist[i], --excess;
        }
    } while (excess > 0 && excess < before);
}

}  // namespace

// The order of the checks decides which code a caller sees: width 100 with 3 by 1 regions returns
// -3, not -7. A clip limit of exactly 1 returns success with the image unchanged.
extern "C" int CLAHE(uint16_t* image, unsigned width, unsigned height, uint16_t min, uint16_t max, unsigned regionsX,
                     unsigned regionsY, unsigned bins, float clipLimit) {
    if (regionsX > 16) return -1;
    if (regionsY > 16) return -2;
    if (regionsX == 0 || regionsY == 0) return -7;  // before the divisions below
    if (width % regionsX) return -3;
    if (height % regionsY) return -4;
    if (max > 4095) return -5;
    if (min >= max) return -6;
    if (regionsX < 2 || regionsY < 2) return -7;
    if (clipLimit == 1.0f) return 0;
    if (bins == 0) bins = 128;
    std::vector<int64_t> maps;
    try {
        maps.assign(size_t(regionsX) * regionsY * bins, 0);
    } catch (...) {
        return -8;
    }
    const unsigned sx = width / regionsX, sy = height / regionsY;
    const int64_t pixels = int64_t(sx) * sy;
    // The limit is a multiple of the average bin count: 64 x 64 regions, 128 bins and a clip limit
    // of 3 give 3 * 4096 / 128 = 96. It is kept at 1 or more; a clip limit of zero or below
    // selects the fixed 16384.
    const int64_t limit = clipLimit > 0.0f ? std::max<int64_t>(1, int64_t(clipLimit * float(sx * sy) / float(bins))) : 16384;
    std::vector<unsigned> lut(size_t(max) + 1);
    // The bin width is rounded up so that the index stays below bins. For 0 to 4095 and 128 bins
    // the width is 32, and 4095 lands in bin 127.
    for (unsigned g = min; g <= max; ++g) lut[g] = (g - min) / (1 + (max - min) / bins);
    const auto bin = [&](uint16_t v) { return lut[std::clamp<unsigned>(v, min, max)]; };
    for (unsigned ry = 0; ry < regionsY; ++ry)
        for (unsigned rx = 0; rx < regionsX; ++rx) {
            // The same storage first holds the region's histogram and then, after the running sum,
            // its map from bin to output grey.
            int64_t* hist = &maps[(size_t(ry) * regionsX + rx) * bins];
            for (unsigned y = ry * sy; y < (ry + 1) * sy; ++y)
                for (unsigned x = rx * sx; x < (rx + 1) * sx; ++x) ++hist[bin(image[size_t(y) * width + x])];
            clipHistogram(hist, bins, limit);
            const float scale = float(max - min) / float(pixels);
            int64_t sum = 0;
            for (unsigned i = 0; i < bins; ++i) {
                sum += hist[i];
                hist[i] = std::min<int64_t>(max, int64_t(float(min) + float(sum) * scale));
            }
        }
    // Sub-blocks between region centres; the border ones half a region, the far half taking
    // the odd pixel so that every row and column is covered.
    unsigned y0 = 0;
    // One more block than regions in each direction, because blocks run from centre to centre. Two
    // regions 5 pixels wide give blocks of 2, 5 and 3. The maps are complete by now, so
    // overwriting pixels cannot disturb a histogram.
    for (unsigned by = 0; by <= regionsY; ++by) {
        const unsigned subY = by == 0 ? sy / 2 : by == regionsY ? sy - sy / 2 : sy;
        // At the image edges both indices name the same region, so the blend in that direction has
        // no effect; in the corners a single map applies.
        const unsigned yu = by == 0 ? 0 : by - 1, yb = by == regionsY ? regionsY - 1 : by;
        unsigned x0 = 0;
        for (unsigned bx = 0; bx <= regionsX; ++bx) {
            const unsigned subX = bx == 0 ? sx / 2 : bx == regionsX ? sx - sx / 2 : sx;
            const unsigned xl = bx == 0 ? 0 : bx - 1, xr = bx == regionsX ? regionsX - 1 : bx;
            const int64_t* lu = &maps[(size_t(yu) * regionsX + xl) * bins];
            const int64_t* ru = &maps[(size_t(yu) * regionsX + xr) * bins];
            const int64_t* lb = &maps[(size_t(yb) * regionsX + xl) * bins];
            const int64_t* rb = &maps[(size_t(yb) * regionsX + xr) * bins];
            const int64_t num = int64_t(subX) * subY;
            for (unsigned j = 0; j < subY; ++j)
                for (unsigned i = 0; i < subX; ++i) {
                    uint16_t& v = image[size_t(y0 + j) * width + x0 + i];
                    const unsigned g = bin(v);
                    const int64_t yc = j, yi = subY - j, xc = i, xi = subX - i;
                    // The four weights add up to subX * subY, so dividing by num restores the grey
                    // range. At i = 0 and j = 0 the upper left map counts fully.
                    v = uint16_t((yi * (xi * lu[g] + xc * ru[g]) + yc * (xi * lb[g] + xc * rb[g])) / num);
                }
            x0 += subX;
        }
        y0 += subY;
    }
    return 0;
}

extern "C" void hough(const float* src, float* dst, int width, int height) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<float> gray(pixels);
    for (size_t p = 0; p < pixels; ++p) gray[p] = (src[p * 4 + 1] + src[p * 4 + 2] + src[p * 4 + 3]) / 3.0f;
    // Distances are measured from the image centre, so half the diagonal bounds them: 640 x 480
    // gives n = 400 rows of 360 angles.
    const int hw = width / 2, hh = height / 2;
    const int n = int(std::ceil(std::sqrt(double(hw) * hw + double(hh) * hh)));
    std::vector<float> acc(size_t(std::max(n, 0)) * 360, 0.0f);
    float largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Written as a negated comparison so that a NaN pixel is skipped too.
            if (!(gray[size_t(y) * width + x] >= 0.75f)) continue;
            for (int theta = 0; theta < 360; ++theta) {
                const float rad = float(theta) * float(M_PI) / 180.0f;  // whole degrees, in radians
                const int r = int(std::sin(rad) * float(y - hh) + std::cos(rad) * float(x - hw));
                // A line with a negative distance also appears at theta + 180 with a positive one,
                // so dropping it here loses no line. The upper test catches a corner pixel whose
                // distance equals n.
                if (r < 0 || r >= n) continue;
                float& a = acc[size_t(r) * 360 + size_t(theta)];
                largest = std::max(largest, a += 1.0f);
            }
        }
    // Draws distance downwards and angle to the right from the top left corner, cropped to the
    // image and scaled so that the strongest cell is 1. Cells without votes leave the grey image
    // visible.
    if (largest != 0)
        for (int r = 0; r < std::min(n, height); ++r)
            for (int theta = 0; theta < std::min(360, width); ++theta) {
                const float a = acc[size_t(r) * 360 + size_t(theta)];
                if (a != 0) gray[size_t(r) * width + size_t(theta)] = std::min(1.0f, a / largest);
            }
    // The source was read completely into gray before this, so dst may be the same buffer as src.
    // Element 0 of each pixel is not written.
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 1; c < 4; ++c) dst[p * 4 + size_t(c)] = gray[p];
}
