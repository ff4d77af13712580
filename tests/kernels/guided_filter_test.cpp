/*
 * Checks the guided filters, gray and ARGB, full-size and fast, against a slow reference that
 * computes its box means directly in double. The reference fits a line from guide to input in each
 * window, averages the coefficients and applies them to the guide; the fast variant makes the fit
 * on a quarter-size copy. A table of forms lets the same tests run over each variant. Further
 * tests cover flat images, extreme radii and eps, tiny sizes, in-place calls and the forms that
 * deliver their output row by row.
 */
#include "kernels/guided_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kernels/buffers.h"
#include "kernels/resample.h"

namespace {

using Image = std::vector<float>;

// The seed fixes the image, so calls with the same size and seed return the same values; different
// seeds keep input and guide apart.
Image randomImage(int w, int h, int ch, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Image v(size_t(w) * h * ch);
    for (auto& x : v) x = unit(rng);
    return v;
}

// Direct clamped-window mean in double, every channel apart.
std::vector<double> boxMean(const std::vector<double>& x, int w, int h, int ch, int r) {
    std::vector<double> out(x.size());
    // The divisor is the full window, 49 for r = 3, even at the borders, because clamped positions
    // count their edge pixel again. With r = 0 the mean is the input itself.
    const double n = double(2 * r + 1) * (2 * r + 1);
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx)
            for (int c = 0; c < ch; ++c) {
                double s = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        s += x[(size_t(std::clamp(y + j, 0, h - 1)) * w + std::clamp(xx + i, 0, w - 1)) * ch + c];
                out[(size_t(y) * w + xx) * ch + c] = s / n;
            }
    return out;
}

// Slow reference of the coefficient fit: the box means A and B of a and b.
std::pair<Image, Image> referenceCoefficients(const Image& p, const Image& I, int w, int h, int ch, int r,
                                              double eps) {
    const size_t n = p.size();
    std::vector<double> pd(p.begin(), p.end()), Id(I.begin(), I.end()), ip(n), ii(n);
    // The means of these products give covariance and variance below, as mean(xy) - mean(x)
    // mean(y).
    for (size_t k = 0; k < n; ++k) ip[k] = Id[k] * pd[k], ii[k] = Id[k] * Id[k];
    auto mI = boxMean(Id, w, h, ch, r), mP = boxMean(pd, w, h, ch, r);
    auto mIP = boxMean(ip, w, h, ch, r), mII = boxMean(ii, w, h, ch, r);
    std::vector<double> a(n), b(n);
    for (size_t k = 0; k < n; ++k) {
        // Covariance over variance plus eps squared. When the image guides itself this is var /
        // (var + eps^2): a variance of 0.04 with eps 0.1 gives 0.04 / 0.05 = 0.8, while a flat
        // window gives 0.
        a[k] = (mIP[k] - mI[k] * mP[k]) / (mII[k] - mI[k] * mI[k] + eps * eps);
        // Chosen so that the fitted line passes through the window's two means; with a = 0 the
        // output is just the local mean of p.
        b[k] = mP[k] - a[k] * mI[k];
    }
    // A pixel lies in many windows, each with its own fit, so the coefficients are averaged over
    // the same box before use.
    auto A = boxMean(a, w, h, ch, r), B = boxMean(b, w, h, ch, r);
    return {Image(A.begin(), A.end()), Image(B.begin(), B.end())};
}

Image referenceExact(const Image& p, const Image& I, int w, int h, int ch, float radius, double eps) {
    // The radius is truncated, not rounded, so 2.5 means a box radius of 2.
    auto [A, B] = referenceCoefficients(p, I, w, h, ch, int(radius), eps);
    Image out(p.size());
    for (size_t k = 0; k < out.size(); ++k) out[k] = float(double(A[k]) * I[k] + B[k]);
    return out;
}

// The fast form: the fit on the area-averaged quarter-size copies, coefficients enlarged
// with the corner-aligned bilinear upsampling, then applied to the full-size guide.
Image referenceFast(const Image& p, const Image& I, int w, int h, int ch, float radius, double eps) {
    // Integer division drops the remainder: 37 x 26 becomes 9 x 6. Both sides must be at least 4,
    // or the small image is empty.
    const int ws = w / 4, hs = h / 4;
    auto down = [&](const Image& x) {
        Image out(size_t(ws) * hs * ch);
        if (ch == 1)
            grfx::downsample<grfx::pixel_gray_t>(x.data(), out.data(), w, h, ws, hs);
        else
            grfx::downsample<grfx::pixel_t>(x.data(), out.data(), w, h, ws, hs);
        return out;
    };
    auto up = [&](const Image& x) {
        float* raw = ch == 1 ? grfx::upsample_bilinear<grfx::pixel_gray_t>(x.data(), ws, hs, w, h)
                             : grfx::upsample_bilinear<grfx::pixel_t>(x.data(), ws, hs, w, h);
        // The enlargement comes back as a raw buffer that has to be released with std::free, so it
        // is copied into a vector first.
        Image out(raw, raw + size_t(w) * h * ch);
        std::free(raw);
        return out;
    };
    // The radius shrinks with the image and is truncated after scaling: 2.5, 9 and 17 become box
    // radii 0, 2 and 4.
    auto [A, B] = referenceCoefficients(down(p), down(I), ws, hs, ch, int(radius * 0.25f), eps);
    Image Au = up(A), Bu = up(B), out(p.size());
    // Only the coefficients come from the small image; multiplying by the full-size guide is what
    // brings fine detail back.
    for (size_t k = 0; k < out.size(); ++k) out[k] = Au[k] * I[k] + Bu[k];
    return out;
}

// A failed ASSERT leaves only this helper, so the calling test carries on. The size check comes
// first to keep the loop from reading past the end of want.
void expectNear(const Image& got, const Image& want, float tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << "at " << i;
}

using SelfFn = void (*)(const float*, float*, uint64_t, uint64_t, float, float);
using GuidedFn = void (*)(const float*, const float*, float*, uint64_t, uint64_t, float, float);

// One filter variant in its self-guided and separately guided form. The flag selects which
// reference applies, since fast results differ from the full-size ones by design.
struct Form {
    const char* name;
    int channels;
    SelfFn self;
    GuidedFn guided;
    bool fast;
};
const Form kForms[] = {
    {"gray", 1, guided_filter_gray, guided_filter_gray_guided, false},
    {"argb", 4, guided_filter_argb, guided_filter_argb_guided, false},
    {"gray fast", 1, guided_filter_gray_fast, guided_filter_gray_guided_fast, true},
    {"argb fast", 4, guided_filter_argb_fast, guided_filter_argb_guided_fast, true},
};

}  // namespace

TEST(GuidedFilter, EveryFormEqualsTheSlowReference) {
    const int w = 37, h = 26;
    for (const Form& f : kForms)
        for (float radius : {2.5f, 9.0f, 17.0f})
            for (float eps : {0.05f, 0.3f}) {
                SCOPED_TRACE(testing::Message() << f.name << " radius " << radius << " eps " << eps);
                Image p = randomImage(w, h, f.channels, 1), I = randomImage(w, h, f.channels, 2);
                // Smooth the guide a little so that the fit has structure to follow.
                for (size_t k = 0; k < I.size(); ++k) I[k] = 0.5f * I[k] + 0.5f * p[k];
                Image self(p.size()), guided(p.size());
                f.self(p.data(), self.data(), w, h, radius, eps);
                f.guided(p.data(), I.data(), guided.data(), w, h, radius, eps);
                auto reference = f.fast ? referenceFast : referenceExact;
                // Passing p twice makes the input its own guide, which is what the self form
                // computes.
                expectNear(self, reference(p, p, w, h, f.channels, radius, eps), 1e-4f);
                expectNear(guided, reference(p, I, w, h, f.channels, radius, eps), 1e-4f);
            }
    Image p = randomImage(w, h, 1, 5), I = randomImage(w, h, 1, 6), a(p.size()), b(p.size());
    guided_filter_gray_guided(p.data(), I.data(), a.data(), w, h, 4, 0.1f);
    // The two entry points must agree bit for bit, not just within a tolerance.
    __guided_filter_gray_guided(p.data(), I.data(), b.data(), w, h, 4, 0.1f);
    EXPECT_EQ(a, b);
}

TEST(GuidedFilter, ConstantImagesStayConstantAndAlphaIsKept) {
    const int w = 41, h = 30;
    for (const Form& f : kForms)
        for (float radius : {0.5f, 3.0f, 20.0f, 200.0f}) {
            Image p(size_t(w) * h * f.channels);
            // Each ARGB channel gets its own constant, 0.2, 0.4, 0.6 and 0.8, so mixed-up channels
            // would show.
            for (size_t k = 0; k < p.size(); ++k) p[k] = f.channels == 4 ? 0.2f + 0.2f * float(k % 4) : 0.37f;
            Image out(p.size());
            f.self(p.data(), out.data(), w, h, radius, 0.04f);
            SCOPED_TRACE(testing::Message() << f.name << " radius " << radius);
            expectNear(out, p, 1e-5f);
        }
    // Alpha constant, colour random: alpha comes back unchanged.
    Image argb = randomImage(w, h, 4, 9);
    for (size_t k = 0; k < argb.size(); k += 4) argb[k] = 0.75f;
    Image out(argb.size());
    guided_filter_argb_fast(argb.data(), out.data(), w, h, 24, 0.1f);
    // Channels are fitted apart, so constant alpha has zero variance, a = 0 and b = 0.75, whatever
    // the colours do.
    for (size_t k = 0; k < out.size(); k += 4) ASSERT_NEAR(out[k], 0.75f, 1e-5f);
}

TEST(GuidedFilter, SmallRadiiAreIdentityOrTheEnlargedQuarterImage) {
    const int w = 24, h = 20;
    Image p = randomImage(w, h, 1, 3), out(p.size());
    // Radius 0.9 truncates to 0: each window is a single pixel with no variance, so a = 0, b = p
    // and the output equals the input exactly.
    guided_filter_gray(p.data(), out.data(), w, h, 0.9f, 0.1f);
    EXPECT_EQ(out, p);
    // Fast radius 3.9 gives box radius 0: the bilinear enlargement of the quarter image.
    guided_filter_gray_fast(p.data(), out.data(), w, h, 3.9f, 0.1f);
    Image small(size_t(w / 4) * (h / 4));
    grfx::downsample<grfx::pixel_gray_t>(p.data(), small.data(), w, h, w / 4, h / 4);
    float* up = grfx::upsample_bilinear<grfx::pixel_gray_t>(small.data(), w / 4, h / 4, w, h);
    Image want(up, up + p.size());
    std::free(up);
    expectNear(out, want, 1e-6f);
}

TEST(GuidedFilter, LargeEpsGivesTheMeanOfTheMeanAndSmallEpsKeepsTexture) {
    const int w = 30, h = 22, r = 3;
    Image p = randomImage(w, h, 1, 4), out(p.size());
    // Values between 0 and 1 have a variance of at most 0.25, so against eps^2 = 1e6 the slope a
    // is at most 2.5e-7.
    guided_filter_gray(p.data(), out.data(), w, h, r, 1000.0f);
    // a -> 0, b -> mean(p): the result is the mean of the mean.
    auto mean = boxMean(boxMean(std::vector<double>(p.begin(), p.end()), w, h, 1, r), w, h, 1, r);
    expectNear(out, Image(mean.begin(), mean.end()), 1e-4f);
    // Here eps^2 is 1e-8, tiny beside the variance of the noise, so a is nearly 1, b nearly 0 and
    // the texture survives.
    guided_filter_gray(p.data(), out.data(), w, h, r, 1e-4f);
    expectNear(out, p, 1e-3f);
}

TEST(GuidedFilter, InPlaceOddSizesAndTinyImagesWriteEveryPixel) {
    for (const Form& f : kForms)
        for (auto [w, h] : {std::pair{10, 7}, std::pair{3, 9}, std::pair{9, 2}, std::pair{1, 1}}) {
            SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
            Image p = randomImage(w, h, f.channels, 8);
            // Prefilled with NAN so that a pixel the filter never writes fails the finite check.
            Image separate(p.size(), NAN);
            f.self(p.data(), separate.data(), w, h, 9.0f, 0.2f);
            for (float v : separate) ASSERT_TRUE(std::isfinite(v));
            Image inPlace = p;
            f.self(inPlace.data(), inPlace.data(), w, h, 9.0f, 0.2f);
            EXPECT_EQ(inPlace, separate);
            Image guide = randomImage(w, h, f.channels, 11), guidedSeparate(p.size()), guideInPlace = guide;
            f.guided(p.data(), guide.data(), guidedSeparate.data(), w, h, 9.0f, 0.2f);
            // The output lands on the guide here, not on the input, so guide values must not be
            // lost before they are used.
            f.guided(p.data(), guideInPlace.data(), guideInPlace.data(), w, h, 9.0f, 0.2f);
            EXPECT_EQ(guideInPlace, guidedSeparate);
        }
    // Below 4 pixels the fast form falls back to the full-size filter.
    Image p = randomImage(3, 9, 1, 12), fast(p.size()), exact(p.size());
    guided_filter_gray_fast(p.data(), fast.data(), 3, 9, 6.0f, 0.2f);
    guided_filter_gray(p.data(), exact.data(), 3, 9, 6.0f, 0.2f);
    EXPECT_EQ(fast, exact);
}

TEST(GuidedFilter, ZeroEpsOnAFlatAreaStaysFinite) {
    const int w = 16, h = 16;
    Image p(size_t(w) * h, 0.6f), out(p.size());
    // Variance and eps are both 0, so the plain quotient for a would be 0 / 0; the flat value must
    // still come out.
    guided_filter_gray(p.data(), out.data(), w, h, 2, 0.0f);
    expectNear(out, p, 1e-5f);
    // The temporary input lives until the end of the full expression, so its pointer holds for the
    // call. The output is resized to four channels inside the argument, before its pointer is
    // taken.
    guided_filter_argb_fast(Image(size_t(w) * h * 4, 0.3f).data(), (out = Image(size_t(w) * h * 4)).data(), w, h, 8, 0);
    for (float v : out) ASSERT_NEAR(v, 0.3f, 1e-5f);
}

TEST(GuidedFilter, RowsFormsEqualTheWholeFastFiltersAndMayOverwriteTheirInput) {
    // Pairs a whole-image filter with its row form, which takes no output pointer and hands each
    // finished row to a callback instead.
    struct RowsForm {
        const char* name;
        int channels;
        void (*whole)(const float*, float*, uint64_t, uint64_t, float, float);
        void (*rows)(const float*, uint64_t, uint64_t, float, float, const GuidedRowSink&);
    };
    const RowsForm forms[] = {{"argb", 4, guided_filter_argb_fast, guided_filter_argb_fast_rows},
                              {"gray", 1, guided_filter_gray_fast, guided_filter_gray_fast_rows}};
    // Sizes with a quarter-size fit and below it (the full-size fallback).
    for (const RowsForm& f : forms)
        for (auto [w, h] : {std::pair{37, 29}, std::pair{3, 9}}) {
            SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
            const size_t row = size_t(w) * f.channels;
            const Image p = randomImage(w, h, f.channels, 21);
            Image whole(p.size());
            f.whole(p.data(), whole.data(), w, h, 7.0f, 0.1f);
            Image rows(p.size(), NAN);
            std::vector<int> seen(size_t(h), 0);
            f.rows(p.data(), w, h, 7.0f, 0.1f, [&](size_t y, const float* r) {
                ++seen[y];
                // The row is placed by its index y, so the test doesn't depend on the order in
                // which rows arrive.
                std::copy(r, r + row, rows.begin() + std::ptrdiff_t(y * row));
            });
            EXPECT_EQ(rows, whole);
            // A count of exactly 1 for each row catches skipped rows as well as rows delivered
            // twice.
            EXPECT_EQ(seen, std::vector<int>(size_t(h), 1));
            // Writing each row over the input as it comes gives the same image.
            Image inPlace = p;
            // The callback destroys input row y while the filter is still running. The result
            // stays equal only if no later output row depends on input that has already been
            // overwritten.
            f.rows(inPlace.data(), w, h, 7.0f, 0.1f, [&](size_t y, const float* r) {
                std::copy(r, r + row, inPlace.begin() + std::ptrdiff_t(y * row));
            });
            EXPECT_EQ(inPlace, whole);
        }
}
