// CLAHE against a slow reference: direct counts, the bilinear blend in exact integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/RD_PixelOperators.h"

namespace {

unsigned binOf(unsigned v, unsigned minimum, unsigned maximum, unsigned bins) {
    return std::min(bins - 1, (std::clamp(v, minimum, maximum) - minimum) / (1 + (maximum - minimum) / bins));
}

// Where a coordinate lies between the region centres: the lower and upper region, the offset
// from the subregion's start and its size. Before the first centre and after the last, both
// regions are the border region; the last subregion takes the odd pixel of an odd region.
struct Between {
    unsigned lo, hi, offset, size;
};
Between between(unsigned p, unsigned regions, unsigned size) {
    const unsigned half = size / 2, last = half + (regions - 1) * size;
    if (p < half) return {0, 0, p, half};
    if (p >= last) return {regions - 1, regions - 1, p - last, size - half};
    const unsigned i = (p - half) / size;
    return {i, i + 1, (p - half) % size, size};
}

std::vector<uint8_t> slowHistEq(const std::vector<uint8_t>& in, unsigned W, unsigned H, unsigned minimum,
                                unsigned maximum, unsigned rx, unsigned ry, unsigned bins, float clipLimit) {
    if (bins == 0) bins = 128;
    const unsigned rw = W / rx, rh = H / ry;
    const uint64_t pixels = uint64_t(rw) * rh;
    const uint64_t clip = std::max<uint64_t>(1, uint64_t(double(clipLimit) * double(pixels) / bins));
    std::vector<std::vector<uint64_t>> maps(size_t(rx) * ry, std::vector<uint64_t>(bins, 0));
    for (unsigned y = 0; y < ry * rh; ++y)
        for (unsigned x = 0; x < rx * rw; ++x) ++maps[(y / rh) * rx + x / rw][binOf(in[size_t(y) * W + x], minimum, maximum, bins)];
    for (auto& m : maps) {
        RDFX_ClipHistogram(m.data(), bins, clip);
        RDFX_MapHistogram(m.data(), minimum, maximum, bins, pixels);
    }
    std::vector<uint8_t> out(in.size());
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const Between bx = between(x, rx, rw), by = between(y, ry, rh);
            const unsigned b = binOf(in[size_t(y) * W + x], minimum, maximum, bins);
            auto m = [&](unsigned mx, unsigned my) { return maps[my * rx + mx][b]; };
            const uint64_t xc = bx.offset, xi = bx.size - xc, yc = by.offset, yt = by.size - yc;
            const uint64_t num = yt * (xi * m(bx.lo, by.lo) + xc * m(bx.hi, by.lo)) + yc * (xi * m(bx.lo, by.hi) + xc * m(bx.hi, by.hi));
            out[size_t(y) * W + x] = uint8_t(num / (uint64_t(bx.size) * by.size));
        }
    return out;
}

// Noise over a different level and spread in each region, so that neighbouring mappings differ.
std::vector<uint8_t> patchyImage(unsigned W, unsigned H, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image(size_t(W) * H);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const unsigned level = (x * 7 / std::max(1u, W) * 37 + y * 5 / std::max(1u, H) * 53) % 200;
            image[size_t(y) * W + x] = uint8_t(std::min(255u, level + unsigned(rng() % (20 + level / 2))));
        }
    return image;
}

}  // namespace

TEST(HistEq, MatchesTheSlowReferenceForEveryRegionLayout) {
    // Wide subregions (row tables, 16 pixels at a time and their tails), narrow ones (down to
    // one pixel), odd region sizes, grey ranges, bin counts and clip limits below and above 1.
    struct Case {
        unsigned w, h, rx, ry, min, max, bins;
        float clip;
    };
    const Case cases[] = {
        {600, 64, 2, 2, 0, 255, 256, 4.0f},  {606, 90, 3, 5, 16, 240, 64, 2.5f}, {134, 74, 2, 2, 0, 255, 0, 3.0f},
        {40, 30, 20, 10, 0, 255, 256, 8.0f}, {6, 4, 2, 2, 0, 255, 256, 2.0f},   {96, 64, 3, 2, 10, 200, 32, 0.5f},
        {258, 40, 2, 4, 0, 254, 255, 1.5f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = patchyImage(c.w, c.h, c.w + c.h);
        const std::vector<uint8_t> want = slowHistEq(image, c.w, c.h, c.min, c.max, c.rx, c.ry, c.bins, c.clip);
        ASSERT_EQ(RDFX_HistEq(image.data(), c.w, c.h, c.min, c.max, c.rx, c.ry, c.bins, c.clip), 0);
        for (size_t i = 0; i < image.size(); ++i)
            ASSERT_EQ(int(image[i]), int(want[i])) << c.w << "x" << c.h << " at " << i % c.w << "," << i / c.w;
    }
}

TEST(HistEq, InterpolateBlendsAnyFourMappings) {
    // Mappings up to 255 take the integer quotient, larger ones the exact one through doubles;
    // both truncate (yt (xi LU + xc RU) + yb (xi LB + xc RB)) / area to a byte.
    std::mt19937 rng(5);
    for (const unsigned top : {255u, 300u}) {
        for (const unsigned subWidth : {20u, 83u}) {
            const unsigned width = subWidth + 3, subHeight = 5, bins = 64;
            uint8_t lut[256];
            RDFX_MakeLut(lut, 0, 255, bins);
            std::vector<uint64_t> maps(4 * bins);
            for (auto& v : maps) v = rng() % (top + 1);
            std::vector<uint8_t> image(size_t(width) * subHeight);
            for (auto& v : image) v = uint8_t(rng());
            const std::vector<uint8_t> before = image;
            RDFX_Interpolate(image.data(), width, &maps[0], &maps[bins], &maps[2 * bins], &maps[3 * bins], subWidth, subHeight, lut);
            for (unsigned y = 0; y < subHeight; ++y)
                for (unsigned x = 0; x < width; ++x) {
                    const size_t i = size_t(y) * width + x;
                    if (x >= subWidth) {
                        ASSERT_EQ(image[i], before[i]);
                        continue;
                    }
                    const unsigned b = before[i] / 4;
                    const uint64_t xi = subWidth - x, yt = subHeight - y;
                    const uint64_t num = yt * (xi * maps[b] + x * maps[bins + b]) + y * (xi * maps[2 * bins + b] + x * maps[3 * bins + b]);
                    ASSERT_EQ(int(image[i]), int(uint8_t(num / (subWidth * subHeight)))) << top << " " << x << "," << y;
                }
        }
    }
}

TEST(HistEq, MakeHistogramCountsEveryPixelOfTheRegion) {
    // A region inside a wider plane, once small and once large enough to be counted in bands.
    std::mt19937 rng(3);
    for (const unsigned height : {7u, 2100u}) {
        const unsigned width = 2101, regionWidth = 2003, bins = 50;
        std::vector<uint8_t> plane(size_t(width) * height);
        for (auto& v : plane) v = uint8_t(rng() % 97 + (rng() % 4 == 0 ? 150 : 0));
        uint8_t lut[256];
        RDFX_MakeLut(lut, 20, 230, bins);
        std::vector<uint64_t> want(bins, 0), got(bins, 7);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < regionWidth; ++x) ++want[binOf(plane[size_t(y) * width + x], 20, 230, bins)];
        RDFX_MakeHistogram(plane.data(), width, regionWidth, height, got.data(), bins, lut);
        EXPECT_EQ(got, want) << height;
    }
}
