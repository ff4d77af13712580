// Every smoothing filter of the toolbox that no other test holds to it takes noise out of a real
// photo: its PSNR rises by near what it reaches here (the bound about three quarters of the
// measured gain), so a threshold off by two or a wrong parameter mapping shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "denoise/dt_bilateral.h"
#include "denoise/fdct.h"
#include "denoise/fpbd.h"
#include "denoise/opencl/bilateral_filter_cl.h"
#include "denoise/tv_denoise.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

Photo grayOf(const Photo& photo) {
    Photo gray{photo.width, photo.height, std::vector<float>(size_t(photo.width) * photo.height)};
    for (size_t p = 0; p < gray.argb.size(); ++p)
        gray.argb[p] = (photo.argb[p * 4 + 1] + photo.argb[p * 4 + 2] + photo.argb[p * 4 + 3]) / 3.0f;
    return gray;
}

TEST(DenoisePsnr, EachFilterRaisesThePsnrOfANoisyPhoto) {
    const Photo clean = loadCrop(kCoffeePath, 150, 40, 96, 80);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.04f, 17);
    const int w = clean.width, h = clean.height;
    using Filter = std::function<void(const float*, float*)>;
    struct Case {
        std::string name;
        bool gray;
        Filter run;
        double gain;  // dB the filter must add; measured gain in the comment
    };
    const Case cases[] = {
        {"denoiseF", false, [&](const float* s, float* d) { denoiseF(s, d, w, h, 0.5f, 0.02f); }, 1.8},  // 2.37
        {"fpbd_denoise_color_only", false,
         [&](const float* s, float* d) { fpbd_denoise_color_only(s, s, d, w, h, 0.75f, 0.5f, 0, 0.01f, 0.28f, 0.3f, 0.3f); },
         0.6},  // 0.84
        {"tv_denoiseGray", true, [&](const float* s, float* d) { tv_denoiseGray(s, d, w, h, 0.6f, 0.04f); }, 4.5},  // 6.02
        {"fdct_denoise_gray", true, [&](const float* s, float* d) { fdct_denoise_gray(s, d, w, h, 0.08f); }, 4.0},  // 5.39
        {"fpbd_denoise_gray", true, [&](const float* s, float* d) { fpbd_denoise_gray(s, s, d, w, h, 0.7f, 0.0f, 0.06f); }, 1.3},  // 1.74
        {"dt_bilateral_gray", true, [&](const float* s, float* d) { dt_bilateral_gray(s, d, w, h, 16.0f, 0.1f); }, 1.1},  // 1.49
        {"bilateral_filter_gray_cl", true,
         [&](const float* s, float* d) { ASSERT_TRUE(bilateral_filter_gray_cl(s, d, w, h, nullptr)); }, 4.3},  // 5.73
    };
    // The gray filters get the channel mean, with noise of its own at the same sigma.
    const Photo cleanGray = grayOf(clean);
    Photo noisyGray = cleanGray;
    {
        const Photo noise = withNoise(Photo{w, h, std::vector<float>(size_t(w) * h * 4, 0.0f)}, 0.04f, 18);
        for (size_t p = 0; p < noisyGray.argb.size(); ++p) noisyGray.argb[p] += noise.argb[p * 4 + 1];
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Photo& in = c.gray ? noisyGray : noisy;
        const Photo& reference = c.gray ? cleanGray : clean;
        Photo out = in;
        c.run(in.argb.data(), out.argb.data());
        const double before = c.gray ? psnrPlanes(reference.argb, in.argb) : psnr(reference, in);
        const double after = c.gray ? psnrPlanes(reference.argb, out.argb) : psnr(reference, out);
        EXPECT_GE(after, before + c.gain) << after << " vs " << before;
    }
}

}  // namespace
