// Total-variation and edge-following denoise.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "denoise/tv_denoise.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

TEST(TvDenoise, CopiesConstantsAndAmountZero) {
    const int w = 19, h = 11;
    std::mt19937 random(6);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    // Four floats per pixel. The 0.5 preset differs from nearly every source value, so a write to
    // a component that must be left alone shows up.
    std::vector<float> src(size_t(w) * h * 4), dst(src.size(), 0.5f);
    for (float& v : src) v = value(random);
    // No iteration: a copy; amount 0: lambda 0 keeps the source through the sweeps.
    for (const auto [amount, factor] : {std::pair{0.5f, -0.02f}, std::pair{0.0f, 0.1f}}) {
        EXPECT_EQ(tv_denoise(src.data(), dst.data(), w, h, amount, factor), 0);
        // Indices 0, 4, 8 and so on are each pixel's first component, which must still hold the
        // preset 0.5; the other three must match the source.
        for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], i % 4 ? src[i] : 0.5f, 1e-6) << i;
    }
    // The grey form takes one float per pixel, so every element is compared.
    std::vector<float> flat(size_t(w) * h, 0.3f), out(flat.size());
    tv_denoiseGray(flat.data(), out.data(), w, h, 0.8f, 0.0f);
    for (float v : out) ASSERT_NEAR(v, 0.3f, 1e-6);
    // One-pixel-wide and -high images.
    for (const auto [ww, hh] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{1, 1}}) {
        std::vector<float> line(size_t(ww) * hh, 0.6f), lineOut(line.size());
        tv_denoiseGray(line.data(), lineOut.data(), ww, hh, 0.8f, 0.04f);
        for (float v : lineOut) ASSERT_NEAR(v, 0.6f, 1e-6);
    }
}

TEST(TvDenoise, RaisesPsnrAndConcurrentCallsAgree) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 64, 48);
    // Stops here when the crop did not load, before its buffers are used.
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 41);
    Photo a = noisy, b = noisy;
    // Both calls read the same noisy pixels but write separate photos, so a mismatch would come
    // from state shared inside the denoiser.
    std::thread other([&] { tv_denoise(noisy.argb.data(), b.argb.data(), b.width, b.height, 0.6f, 0.04f); });
    tv_denoise(noisy.argb.data(), a.argb.data(), a.width, a.height, 0.6f, 0.04f);
    // b may be read only once the thread has finished.
    other.join();
    EXPECT_EQ(a.argb, b.argb);
    // The gain is taken relative to the noisy input, so the limit does not depend on the crop's
    // own noise level.
    EXPECT_GE(psnr(clean, a), psnr(clean, noisy) + 2.0) << psnr(clean, a) << " vs " << psnr(clean, noisy);
}

TEST(EdgeFollowingDenoise, BoundedConstantAndNoSteps) {
    const int w = 23, h = 17;
    std::vector<float> flat(size_t(w) * h * 4, 0.4f), out(flat.size(), 0.9f);
    denoiseF(flat.data(), out.data(), w, h, 0.5f, 0.1f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], i % 4 ? 0.4f : 0.9f, 1e-6);
    std::mt19937 random(7);
    // Values reach 1.5 so that the clamp has work to do: 1.3 must come out as 1, while 0.7 is
    // under the limit.
    std::uniform_real_distribution<float> value(0.0f, 1.5f);
    std::vector<float> src(flat.size());
    for (float& v : src) v = value(random);
    denoiseF(src.data(), out.data(), w, h, 0.0f, 0.05f);
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4) ASSERT_LE(out[i], 1.0f);
    // A step factor that gives no step copies the source (clamped to 1 like every result).
    denoiseF(src.data(), out.data(), w, h, -0.1f, 0.05f);
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4) ASSERT_EQ(out[i], std::min(1.0f, src[i]));
    // 36 floats hold nine pixels, enough for both the 1 x 9 and the 9 x 1 shape.
    std::vector<float> line(9 * 4, 0.2f), lineOut(line.size());
    denoiseF(line.data(), lineOut.data(), 1, 9, 0.3f, 0.1f);
    denoiseF(line.data(), lineOut.data(), 9, 1, 0.3f, 0.1f);
    for (size_t i = 0; i < lineOut.size(); ++i)
        if (i % 4) ASSERT_NEAR(lineOut[i], 0.2f, 1e-6);
}

}  // namespace
