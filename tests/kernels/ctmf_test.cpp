/*
 * Checks a median filter for interleaved byte images against a slow reference that gathers each
 * sample's window and takes its middle value. The same reference judges the whole-image call, the
 * call that filters a band of rows and the packed four-channel wrapper, so a change to its edge
 * rule shifts what all three must produce. Other tests use small hand-worked images, the split of
 * a wide image into overlapping stripes, and the text thrown for a broken argument. Random images
 * come from fixed seeds, so a failure repeats.
 */
#include "kernels/ctmf.h"

#include "kernels/detail_operators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/error.h"

namespace {

// Slow reference: sorts the clamped window of every sample.
std::vector<unsigned char> bruteMedian(const std::vector<unsigned char>& src, int w, int h, int step, int r, int cn) {
    // Row padding is never written below, so it stays 0 in the result and takes part in
    // whole-buffer comparisons.
    std::vector<unsigned char> dst(src.size(), 0);
    std::vector<unsigned char> window;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < cn; ++c) {
                window.clear();
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        // Clamping repeats the border samples, so a window holds (2r+1)^2 values
                        // even at a corner. That count is odd, which gives one exact middle value.
                        int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
                        window.push_back(src[size_t(step) * yy + size_t(cn) * xx + c]);
                    }
                // Only the middle element needs its sorted place: for r = 1 that is index 4 of 9,
                // the fifth smallest.
                std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
                dst[size_t(step) * y + size_t(cn) * x + c] = window[window.size() / 2];
            }
    return dst;
}

}  // namespace

TEST(Ctmf, EqualsSortedWindowMedianOnRandomImages) {
    struct Case {
        int w, h, r, cn;
        uint64_t memsize;
    };
    const Case cases[] = {
        {7, 7, 3, 1, 524288},   {23, 17, 0, 1, 524288}, {31, 29, 1, 4, 524288}, {40, 33, 2, 3, 524288},
        {64, 40, 5, 2, 524288}, {1500, 9, 3, 1, 524288}, {97, 60, 2, 1, 544 * 12},  // forced into many stripes
        {120, 41, 4, 4, 544 * 20}, {50, 11, 5, 1, 100},  // budget below one window: one stripe
        {3, 3, 1, 2, 524288},   {100, 5, 1, 1, 524288}, {77, 19, 1, 3, 524288},  // radius 1: vector body and tails
        {70, 12, 2, 4, 524288}, {90, 13, 3, 4, 524288}, {7, 9, 3, 4, 524288},  // radii 2-3: selection networks
        {5, 5, 2, 1, 524288}, {33, 6, 2, 2, 524288}, {64, 21, 2, 1, 524288},  // radius 2: row pairs, tails
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        int step = c.w * c.cn + 3;  // row padding that must stay untouched
        std::vector<unsigned char> src(size_t(step) * c.h);
        for (auto& v : src) v = static_cast<unsigned char>(rng() % 256);
        std::vector<unsigned char> want = bruteMedian(src, c.w, c.h, step, c.r, c.cn);
        // Starts at zero like the reference, while the source padding is random, so copying or
        // filtering padding bytes would show up as a mismatch.
        std::vector<unsigned char> got(src.size(), 0);
        ctmf(src.data(), got.data(), c.w, c.h, step, step, c.r, c.cn, c.memsize);
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " r " << c.r << " cn " << c.cn << " budget " << c.memsize;
    }
}

TEST(Ctmf, RowsOfSmallRadiiInBandsAndOnTinyImages) {
    // ctmfRows filters any run of rows into a buffer that starts at the first of them; images
    // one pixel wide or high, odd and even heights (radius 2 filters rows in pairs), rows
    // narrower than a vector and wider than one with a tail, several channels.
    std::mt19937 rng(11);
    // Widths and heights here may be smaller than the window, which ctmf rejects but ctmfRows has
    // to handle.
    for (int r = 1; r <= 3; ++r)
        for (const int w : {1, 2, 5, 37})
            for (const int h : {1, 2, 5, 8})
                for (const int cn : {1, 4}) {
                    const int step = w * cn;
                    std::vector<unsigned char> src(size_t(step) * h);
                    for (auto& v : src) v = static_cast<unsigned char>(rng() % 256);
                    const std::vector<unsigned char> want = bruteMedian(src, w, h, step, r, cn);
                    // Bands of three rows start on odd rows too and may end short: height 8 gives
                    // rows 0-2, 3-5 and 6-7.
                    for (int first = 0; first < h; first += 3) {
                        const int end = std::min(h, first + 3);
                        std::vector<unsigned char> got(size_t(step) * (end - first));
                        // The source is the whole image, so a band's window can reach rows outside
                        // the band; only the output is relative to first.
                        ctmfRows(src.data(), w, h, step, r, cn, first, end, got.data(), step);
                        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin() + ptrdiff_t(step) * first))
                            << w << "x" << h << " r " << r << " cn " << cn << " rows from " << first;
                    }
                }
}

TEST(Ctmf, SmallShapesFromThePaperExamples) {
    // A 3x3 block of 255 in zeros: with r = 1 each corner sees four bright samples of nine.
    const int w = 9, h = 9;
    // 77 is neither expected value, so a sample left unwritten fails the comparison.
    std::vector<unsigned char> src(w * h, 0), dst(w * h, 77);
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x) src[y * w + x] = 255;
    ctmf(src.data(), dst.data(), w, h, w, w, 1, 1, 524288);
    // A median of nine needs five bright samples. The middle of a block side sees six and stays
    // 255, a corner sees four and turns 0, and a pixel just outside sees at most three.
    std::vector<unsigned char> want(w * h, 0);
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x) want[y * w + x] = (y == 4 || x == 4) ? 255 : 0;
    EXPECT_EQ(dst, want);

    // One bright sample vanishes; a constant image stays as it is; r = 0 copies.
    std::vector<unsigned char> flat(w * h, 131), out(w * h);
    // Index 40 is the centre, x = 4 and y = 4, so the bright sample is at most one of 25 in a
    // window.
    flat[40] = 255;
    ctmf(flat.data(), out.data(), w, h, w, w, 2, 1, 524288);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char v) { return v == 131; }));
    ctmf(src.data(), out.data(), w, h, w, w, 0, 1, 524288);
    EXPECT_EQ(out, src);
}

TEST(Ctmf, StripesOfAWideImageFollowTheBudget) {
    auto parts = ctmf_detail::stripes(4000, 3, 524288);
    ASSERT_EQ(parts.size(), 5u);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Neighbouring stripes overlap by 2r = 6 columns. Starts are 799 apart, so the fifth
        // begins at 3196 and its 804 columns end exactly at 4000.
        EXPECT_EQ(parts[i].first, int(i) * (805 - 6));
        EXPECT_EQ(parts[i].width, i + 1 < parts.size() ? 805 : 804);
        EXPECT_EQ(parts[i].padLeft, i == 0);
        EXPECT_EQ(parts[i].padRight, i + 1 == parts.size());
    }
    // 900 columns fit one stripe under the same budget, so the 805 above is an even share of the
    // width and not the widest stripe allowed.
    auto single = ctmf_detail::stripes(900, 3, 524288);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].width, 900);
}

TEST(Ctmf, BrokenPreconditionsThrowWithTheirConditionText) {
    std::vector<unsigned char> buf(64 * 64);
    // Returns the exception text, or a marker when nothing is thrown; an exception of another type
    // escapes and fails the test.
    auto message = [&](auto call) -> std::string {
        try {
            call();
        } catch (const gw::PreconditionError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { ctmf(nullptr, buf.data(), 8, 8, 8, 8, 1, 1, 524288); }), "src");
    EXPECT_EQ(message([&] { ctmf(buf.data(), nullptr, 8, 8, 8, 8, 1, 1, 524288); }), "dst");
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 8, 8, 8, 8, -1, 1, 524288); }), "r >= 0");
    // With r = 3 the window is 7 wide, so a width of 6 is the first to be refused; the next check
    // does the same for height.
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 6, 8, 8, 8, 3, 1, 524288); }), "width >= 2*r+1");
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 8, 6, 8, 8, 3, 1, 524288); }), "height >= 2*r+1");
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 8, 8, 0, 8, 1, 1, 524288); }), "src_step != 0");
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 8, 8, 8, 0, 1, 1, 524288); }), "dst_step != 0");
    EXPECT_EQ(message([&] { ctmf(buf.data(), buf.data() + 1, 8, 8, 8, 8, 1, 5, 524288); }), "cn >= 1 && cn <= 4");
}

TEST(MedianFilterARGB8, FiltersAllFourChannelsOfPackedPixels) {
    const int w = 30, h = 21;
    std::mt19937 rng(5);
    std::vector<unsigned char> src(size_t(w) * h * 4), dst(src.size());
    for (auto& v : src) v = static_cast<unsigned char>(rng() % 256);
    for (int r : {1, 5}) {
        // The destination comes first here, unlike in ctmf, and rows are packed at 4 * w bytes.
        RDFX_MedianFilterARGB8(dst.data(), src.data(), w, h, r);
        EXPECT_EQ(dst, bruteMedian(src, w, h, 4 * w, r, 4)) << r;
    }
}
