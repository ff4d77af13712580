/*
 * Checks the float box blurs and the 8-bit fast_blur against slow means over a window clamped at
 * the image edges. A typical float test fills a source from pattern(), runs the blur, copies the
 * result into a vector and hands it to expectNear with the output of bruteBoxMean. Rounding may
 * differ there, so a small tolerance applies; where two runs of the same blur must agree, memcmp
 * compares the bits instead. The 8-bit tests expect exact integers, because those means truncate.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "argb_images.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "platform/error.h"

namespace {

using argb_images::bruteBoxMean;

// Repeatable values from 0 to 0.999 without a random generator: the last three digits of i *
// 2654435761, over 1000. Index 1 gives 0.761, index 2 gives 0.522.
std::vector<float> pattern(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    return v;
}

// The size check comes first because the loop indexes both vectors by got's size. A failed ASSERT
// leaves only this helper, not the calling test, so callers set a SCOPED_TRACE beforehand to name
// the case.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << "at " << i;
}

// Widths 48 and 59 put radius 3 on the strips and 4 on the single-threaded path; 50 and
// 200 exceed the image.
TEST(FastBlurARGB, EqualsBruteForceOnBothPaths) {
    // With w 3 and r 50 the window at x = 0 spans 101 columns: clamping counts column 0 51 times,
    // column 1 once and column 2 49 times.
    for (int w : {48, 59, 3, 11})
        for (int r : {0, 3, 4, 50, 200}) {
            const int h = 17;
            grfx::AlignedImage src(w, h), dst(w, h);
            const auto v = pattern(src.floatCount());
            std::copy(v.begin(), v.end(), src.data());
            RDFX_FastBlurARGBFFFF(dst.data(), src.data(), w, h, r);
            SCOPED_TRACE(testing::Message() << "w " << w << " r " << r);
            expectNear(std::vector<float>(dst.data(), dst.data() + dst.floatCount()), bruteBoxMean(v, w, h, 4, r), 1e-6f);
        }
}

// A 100x40 plane switches to the pipelines' blur at radius 15 (threshold 14.3); a plane with
// a side of 1 always uses it.
TEST(FastBlurPlanar, EqualsBruteForceOnStripsAndPipelinePath) {
    struct Case {
        int w, h, r;
    };
    for (Case c : {Case{100, 40, 14}, Case{100, 40, 15}, Case{100, 40, 0}, Case{9, 1, 1}, Case{1, 9, 3}, Case{3, 5, 60}}) {
        grfx::Plane src(c.w, c.h), dst(c.w, c.h);
        const auto v = pattern(src.floatCount());
        std::copy(v.begin(), v.end(), src.data());
        RDFX_FastBlurPlanarF(dst.data(), src.data(), c.w, c.h, c.r);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r);
        expectNear(std::vector<float>(dst.data(), dst.data() + dst.floatCount()), bruteBoxMean(v, c.w, c.h, 1, c.r), 1e-6f);
    }
}

// Tall images cross several row bands; radius 2 starts each band from its own window, radius
// 33 (a window taller than a band) from sums run down the whole image. The result must not
// depend on the number of worker threads.
TEST(FastBlur, RowBandsEqualBruteForceWhateverTheThreadCount) {
    struct Case {
        int w, h, r, ch;
    };
    for (Case c : {Case{120, 200, 2, 1}, Case{120, 200, 33, 1}, Case{40, 150, 2, 4}, Case{40, 150, 33, 4}}) {
        const size_t n = static_cast<size_t>(c.w) * c.h * c.ch;
        const auto v = pattern(n);
        // Both branches end in a plain vector of n floats, so the runs below can be compared byte
        // by byte.
        auto blur = [&] {
            std::vector<float> out(n);
            if (c.ch == 4) {
                grfx::AlignedImage src(c.w, c.h), dst(c.w, c.h);
                std::copy(v.begin(), v.end(), src.data());
                RDFX_FastBlurARGBFFFF(dst.data(), src.data(), c.w, c.h, c.r);
                std::copy_n(dst.data(), n, out.begin());
            } else {
                RDFX_FastBlurPlanarF(out.data(), v.data(), c.w, c.h, c.r);
            }
            return out;
        };
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r << " channels " << c.ch);
        const std::vector<float> all = blur();
        expectNear(all, bruteBoxMean(v, c.w, c.h, c.ch, c.r), 1e-6f);
        for (int threads : {1, 3}) {
            // The arena caps the threads that parallel work started inside execute can use.
            // execute returns after the lambda has finished, so few is filled before the
            // comparison.
            tbb::task_arena arena(threads);
            std::vector<float> few;
            arena.execute([&] { few = blur(); });
            // Bits, not a tolerance: float sums depend on their order, so a split of the work that
            // followed the thread count would show here.
            EXPECT_EQ(0, std::memcmp(few.data(), all.data(), n * sizeof(float))) << threads << " threads";
        }
    }
}

TEST(FastBlurPlanar, InPlaceEqualsDistinctBuffersAndRadiusZeroCopies) {
    for (int r : {0, 5, 30}) {
        const int w = 64, h = 45;
        grfx::Plane a(w, h), b(w, h);
        const auto v = pattern(a.floatCount());
        std::copy(v.begin(), v.end(), a.data());
        // The distinct-buffer run has to come first, since the in-place run overwrites the source
        // in a.
        RDFX_FastBlurPlanarF(b.data(), a.data(), w, h, r);
        RDFX_FastBlurPlanarF(a.data(), a.data(), w, h, r);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.floatCount() * sizeof(float))) << r;
        if (r == 0) {
            EXPECT_EQ(std::vector<float>(b.data(), b.data() + b.floatCount()), v);
        }
    }
}

TEST(FastBlurPlanar, BrokenArgumentsRaiseTheConditionText) {
    float px = 0;
    // Each triple breaks exactly one part of the condition.
    for (auto [w, h, r] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}, std::tuple{1, 1, -1}}) {
        try {
            RDFX_FastBlurPlanarF(&px, &px, w, h, r);
            FAIL();
        } catch (const gw::PreconditionError& e) {
            // The message is the text of the condition itself, so rewording that check means
            // changing this string too.
            EXPECT_STREQ(e.what(), "width > 0 && height > 0 && radius >= 0");
        }
    }
}

TEST(FastBlurColumn, StripEqualsTheSameColumnsOfTheFullBlur) {
    const int w = 30, h = 12, r = 4;
    grfx::Plane src(w, h), full(w, h), strip(w, h);
    const auto v = pattern(src.floatCount());
    std::copy(v.begin(), v.end(), src.data());
    // No mean of values in [0, 1) can be -1, so a column still holding it was not written.
    std::fill(strip.data(), strip.data() + strip.floatCount(), -1.0f);
    RDFX_FastBlurColumnPlanarF(full.data(), src.data(), w, h, r, 0, w);
    // The column range is half-open, 7 to 18 here, but the window still reads source columns
    // outside it: at x = 7 with radius 4 it covers 3 to 11.
    RDFX_FastBlurColumnPlanarF(strip.data(), src.data(), w, h, r, 7, 19);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float s = strip.data()[y * w + x];
            if (x < 7 || x >= 19) {
                EXPECT_EQ(s, -1.0f);
            } else {
                EXPECT_NEAR(s, full.data()[y * w + x], 1e-6f);
            }
        }
}

TEST(FastBlur8, TruncatedMeansAndChannelStrides) {
    // One 254 among 255s: the 3x3 mean 2294/9 = 254.9 truncates to 254.
    const int w = 5, h = 4;
    std::vector<uint8_t> src(w * h, 255), dst(w * h, 0);
    src[2 * w + 2] = 254;
    std::vector<int> scratch(w);
    fast_blur(src.data(), dst.data(), w, h, w, w, 1, 1, 1, 1, scratch.data());
    EXPECT_EQ(dst[2 * w + 2], 254);
    // The corner's clamped window reaches only rows and columns 0 and 1, so it misses the 254 at
    // (2, 2).
    EXPECT_EQ(dst[0], 255);

    // Channel 2 of one ARGB8 image into channel 1 of another, against a brute-force mean.
    std::vector<uint8_t> a(w * h * 4), b(w * h * 4, 7);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>((i * 97) % 251);
    // The base pointers pick the channel, and the step of 4 moves from pixel to pixel. The two
    // radii, 1 and 2, are vertical and horizontal in the reference below.
    fast_blur(a.data() + 2, b.data() + 1, w, h, w * 4, w * 4, 4, 4, 1, 2, scratch.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -2; i <= 2; ++i)
                    s += a[(std::clamp(y + j, 0, h - 1) * w + std::clamp(x + i, 0, w - 1)) * 4 + 2];
            // The window holds 3 * 5 = 15 samples, and integer division truncates as the blur
            // must.
            EXPECT_EQ(b[(y * w + x) * 4 + 1], s / 15);
            // Channel 0 keeps its fill of 7, which shows that the blur did not spill into it.
            EXPECT_EQ(b[(y * w + x) * 4 + 0], 7);
        }
}

TEST(FastBlur8, LargeWindowsDoNotOverflow) {
    // 255 * 3001 * 3001 passes 2^31: a white plane must stay white.
    const int w = 40, h = 3, r = 1500;
    std::vector<uint8_t> src(w * h, 255), dst(w * h, 0);
    std::vector<int> scratch(w);
    // One window column sums to 255 * 3001 = 765255, which fits an int; the whole window comes to
    // 2296530255, which does not.
    fast_blur(src.data(), dst.data(), w, h, w, w, 1, 1, r, r, scratch.data());
    for (uint8_t v : dst) ASSERT_EQ(v, 255);
}

}  // namespace
