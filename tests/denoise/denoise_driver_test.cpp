// The entry points on the CPU context and on the PoCL device: real photo, noise added here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include "denoise/cpu/denoise_context_cpu.h"
#include "denoise/cpu/denoise_cpu.h"
#include "denoise/denoise_contexts_manager.h"
#include "denoise/denoise_driver.h"
#include "denoise/gw_denoise.h"
#include "denoise/opencl/denoise_context_wht_ocl.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

// Noise sigma 0.03 is 7.65 in 8-bit steps; amount x 100 is that level, so 0.08 matches it.
constexpr float kNoise = 0.03f;
constexpr float kAmount = 0.08f;

struct Device {
    const char* name;
    std::vector<DenoiseContextPtr> contexts;
};

std::vector<Device> devices() {
    std::vector<Device> list{{"cpu", {newDenoiseContextCPU()}}};
    if (DenoiseContextPtr cl = openclContext()) list.push_back({"opencl", {cl}});
    return list;
}

class DenoisePhoto : public testing::Test {
protected:
    static void SetUpTestSuite() {
        clean_ = loadCrop(kCoffeePath, 180, 60, 128, 96);
        noisy_ = withNoise(clean_, kNoise, 1234);
    }
    static Photo clean_, noisy_;
};
Photo DenoisePhoto::clean_, DenoisePhoto::noisy_;

TEST_F(DenoisePhoto, EveryEntryRaisesPsnrByThreeDecibels) {
    ASSERT_GT(clean_.width, 0) << "python3-skimage's coffee.png is missing";
    const double before = psnr(clean_, noisy_);
    const std::vector<float> guide = lumaPlane(noisy_);
    for (const Device& d : devices()) {
        SCOPED_TRACE(d.name);
        Photo out = noisy_;
        for (size_t i = 0; i < out.argb.size(); i += 4) out.argb[i] = 0.25f;
        ASSERT_TRUE(denoiseARGB(d.contexts, noisy_.argb.data(), guide.data(), out.argb.data(), out.width, out.height,
                                kAmount));
        EXPECT_GE(psnr(clean_, out), before + 3.0);
        for (size_t i = 0; i < out.argb.size(); i += 4) ASSERT_EQ(out.argb[i], 0.25f) << "alpha written";

        Photo luma = noisy_;
        ASSERT_TRUE(denoiseLuma(d.contexts, noisy_.argb.data(), luma.argb.data(), luma.width, luma.height, kAmount));
        // Only the luma is denoised: compare lumas.
        EXPECT_GE(psnrPlanes(lumaPlane(clean_), lumaPlane(luma)),
                  psnrPlanes(lumaPlane(clean_), lumaPlane(noisy_)) + 3.0);

        const std::vector<float> cleanY = lumaPlane(clean_);
        std::vector<float> gray(guide.size());
        ASSERT_TRUE(denoiseGray(d.contexts, guide.data(), guide.data(), gray.data(), clean_.width, clean_.height,
                                kAmount));
        EXPECT_GE(psnrPlanes(cleanY, gray), psnrPlanes(cleanY, guide) + 3.0);
    }
}

// The CPU context filters 8 x 8 DCT patches on 512-pixel tiles, the OpenCL one 8 x 8
// Walsh-Hadamard patches on 2048-pixel tiles: both estimate the same clean image and agree far
// better than either agrees with the noisy input, though not pixel for pixel. Measured at 2 MP
// (this photo mirrored out to 1760 x 1176, this noise and amount): PSNR between them 45.8 dB,
// mean |d| 0.0037, 99.9th percentile 0.026, largest 0.083 (0.096 on a finer-textured 2 MP
// photo at noise 0.08). The bounds keep a margin over those: PSNR at least 40 dB, mean at most
// 0.01, 99.9th percentile at most 0.05, no value apart by more than 0.12.
// The image is one large OpenCL tile (two CPU tiles); each back end gains 5.2 dB on it, held
// to at least 4 dB, so a broken tile split or a mis-scaled threshold shows.
TEST(DenoiseDevices, AgreeWithinTheStatedToleranceOnALargeTile) {
    const int w = 512, h = 384;
    const Photo clean = mirroredPhoto(kCoffeePath, w, h);
    ASSERT_EQ(clean.width, w) << "python3-skimage's coffee.png is missing";
    const Photo noisy = withNoise(clean, kNoise, 99);
    const std::vector<Device> list = devices();
    ASSERT_EQ(list.size(), 2u);
    const std::vector<float> guide = lumaPlane(noisy);
    Photo out[2] = {noisy, noisy};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(list[k].name);
        ASSERT_TRUE(denoiseARGB(list[k].contexts, noisy.argb.data(), guide.data(), out[k].argb.data(), w, h, kAmount));
        EXPECT_GE(psnr(clean, out[k]), psnr(clean, noisy) + 4.0);
    }
    std::vector<float> d;
    for (size_t i = 0; i < out[0].argb.size(); ++i)
        if (i % 4) d.push_back(std::fabs(out[0].argb[i] - out[1].argb[i]));
    double mean = 0;
    for (float v : d) mean += v / double(d.size());
    std::sort(d.begin(), d.end());
    EXPECT_GE(psnr(out[0], out[1]), 40.0);
    EXPECT_LE(mean, 0.01);
    EXPECT_LE(d[size_t(double(d.size() - 1) * 0.999)], 0.05f);
    EXPECT_LE(d.back(), 0.12f);
}

// Both contexts side by side: the bands run concurrently and meet without a gap.
TEST_F(DenoisePhoto, TwoContextsCoverEveryRow) {
    const std::vector<Device> list = devices();
    ASSERT_EQ(list.size(), 2u);
    std::vector<DenoiseContextPtr> both = {newDenoiseContextCPU(), list[1].contexts[0]};
    both[1]->performance = -1.0;  // not measured: the rows are split evenly
    const std::vector<float> guide = lumaPlane(noisy_);
    std::vector<float> out(guide.size(), std::nanf(""));
    ASSERT_TRUE(denoiseGray(both, guide.data(), guide.data(), out.data(), clean_.width, clean_.height, kAmount));
    EXPECT_TRUE(allFinite(out));
    const std::vector<float> cleanY = lumaPlane(clean_);
    EXPECT_GE(psnrPlanes(cleanY, out), psnrPlanes(cleanY, guide) + 3.0);
    for (const DenoiseContextPtr& c : both) EXPECT_GT(c->performance, 0.0) << c->get_name();
}

// One plane is enough here (the colour entries are the same driver on three planes).
TEST(DenoiseDriver, OddSizesStayFinite) {
    struct Size {
        int w, h;
    };
    for (const Device& d : devices())
        for (const Size s : {Size{1, 1}, Size{7, 300}, Size{545, 545}, Size{2049, 17}}) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            const size_t n = size_t(s.w) * s.h;
            std::vector<float> plane(n);
            for (size_t i = 0; i < n; ++i)
                plane[i] = 0.5f + 0.4f * std::sin(float(i % size_t(s.w)) * 0.3f) * std::cos(float(i / s.w) * 0.2f);
            std::vector<float> dst(n, std::nanf(""));
            ASSERT_TRUE(denoiseGray(d.contexts, plane.data(), plane.data(), dst.data(), s.w, s.h, 0.3f));
            ASSERT_TRUE(allFinite(dst));
        }
}

TEST(DenoiseDriver, FailureLeavesTheDestinationUntouched) {
    const int w = 40, h = 30;
    const size_t n = size_t(w) * h;
    std::vector<float> src(n * 4, 0.5f), guide(n, 0.5f), dst(n * 4, -7.0f);
    EXPECT_FALSE(denoiseARGB({}, src.data(), guide.data(), dst.data(), w, h, 0.5f));
    EXPECT_FALSE(denoiseLuma({}, src.data(), dst.data(), w, h, 0.5f));
    EXPECT_FALSE(denoiseARGB({newDenoiseContextCPU()}, src.data(), nullptr, dst.data(), w, h, 0.5f));
    for (float v : dst) ASSERT_EQ(v, -7.0f);

    // An OpenCL context whose aggregation kernel does not take its arguments fails its band
    // for real (clSetKernelArg); the CPU band beside it succeeds, and still nothing is written.
    auto broken = std::make_shared<DenoiseContextWHTOCL>();
    broken->aggregateKernel = broken->context->kernelFromSource("zero_mem_cl_source", "zero_mem");
    std::vector<float> gray(n, -7.0f);
    EXPECT_FALSE(denoiseGray({newDenoiseContextCPU(), broken}, guide.data(), guide.data(), gray.data(), w, h, 0.5f));
    for (float v : gray) ASSERT_EQ(v, -7.0f);
}

// A context holds one tile's buffers, so the driver keeps calls apart: two at once on the same
// context each give exactly what they give alone.
TEST(DenoiseDriver, SimultaneousCallsOnOneContextEachGiveTheirOwnResult) {
    const std::vector<DenoiseContextPtr> shared = {newDenoiseContextCPU()};
    const int w = 256, h = 192;
    const std::vector<float> planes[2] = {lumaPlane(withNoise(loadCrop(kCoffeePath, 0, 0, w, h), kNoise, 3)),
                                          lumaPlane(withNoise(loadCrop(kCoffeePath, 320, 180, w, h), kNoise, 4))};
    ASSERT_EQ(planes[0].size(), size_t(w) * h);
    ASSERT_EQ(planes[1].size(), size_t(w) * h);
    std::vector<float> alone[2];
    for (int k = 0; k < 2; ++k) {
        alone[k].resize(planes[k].size());
        ASSERT_TRUE(denoiseGray(shared, planes[k].data(), planes[k].data(), alone[k].data(), w, h, kAmount));
    }
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < 3; ++round) {
        std::vector<float> together[2] = {std::vector<float>(planes[0].size()), std::vector<float>(planes[1].size())};
        bool ok[2] = {false, false};
        std::latch start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            ok[1] = denoiseGray(shared, planes[1].data(), planes[1].data(), together[1].data(), w, h, kAmount);
        });
        start.arrive_and_wait();
        ok[0] = denoiseGray(shared, planes[0].data(), planes[0].data(), together[0].data(), w, h, kAmount);
        other.join();
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(ok[k]) << round << " " << k;
            EXPECT_EQ(together[k], alone[k]) << round << " " << k;
        }
    }
}

TEST(DenoiseDriver, LumaIsNotClampedAndEmptyImagesSucceed) {
    const int w = 34, h = 34;
    const size_t n = size_t(w) * h;
    std::vector<float> src(n * 4), dst(n * 4, 0.0f);
    for (size_t i = 0; i < n; ++i) src[i * 4] = 1, src[i * 4 + 1] = 0.0f, src[i * 4 + 2] = 0.0f, src[i * 4 + 3] = 1.4f;
    ASSERT_TRUE(denoiseLuma({newDenoiseContextCPU()}, src.data(), dst.data(), w, h, 0.1f));
    // A flat blue beyond 1: Y = 0.1596, Cb = 0.7, so B = Y + 1.772 Cb comes back as 1.4.
    EXPECT_NEAR(dst[17 * 4 * w + 17 * 4 + 3], 1.4f, 2e-3);
    float one = 0;
    EXPECT_TRUE(denoiseGray({newDenoiseContextCPU()}, &one, &one, &one, 0, 5, 0.5f));
    int64_t work = 42;
    gw_denoiseCalcProgress(100, 100, 0.5f, &work);
    EXPECT_EQ(work, 42);
}

// The whole-image form mirrors at the image's edges, as the driver does with one band, so
// on an image of one tile both give the same pixels.
TEST(DenoiseWholeImage, EqualsTheDriverOnOneTile) {
    const Photo clean = loadCrop(kCoffeePath, 100, 100, 70, 50);
    ASSERT_GT(clean.width, 0);
    const std::vector<float> guide = lumaPlane(withNoise(clean, kNoise, 7));
    std::vector<float> a(guide.size()), b(guide.size());
    ASSERT_TRUE(denoiseGray({newDenoiseContextCPU()}, guide.data(), guide.data(), a.data(), 70, 50, 0.2f));
    const float* src[1] = {guide.data()};
    float* dst[1] = {b.data()};
    gw_denoise_single_guide_gray_cpu(src, guide.data(), dst, 1, 70, 50, 0.2f, {});
    EXPECT_EQ(a, b);
}

}  // namespace

#include "platform/progress.h"

namespace {

// One progress step of width x height / tiles per tile: 600 x 30 is two tiles of 300 x 30.
TEST(DenoiseWholeImage, ReportsProgressPerTile) {
    const int w = 600, h = 30;
    std::vector<float> plane(size_t(w) * h, 0.4f), out(plane.size(), -1.0f);
    const float* src[1] = {plane.data()};
    float* dst[1] = {out.data()};
    GWProgressReset();
    gw_denoise_single_guide_gray_cpu(src, plane.data(), dst, 1, w, 0, 0.2f, {});
    EXPECT_EQ(GWProgressGet(), 0);
    EXPECT_EQ(out[0], -1.0f);
    gw_denoise_single_guide_gray_cpu(src, plane.data(), dst, 1, w, h, 0.2f, {});
    EXPECT_EQ(GWProgressGet(), 2 * 9000);
    for (float v : out) ASSERT_NEAR(v, 0.4f, 1e-5);
}

}  // namespace
