// Non-local means, CLAHE and the Hough visualiser on hand-made inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "denoise/further_filters.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

TEST(NonLocalMeans, AutomaticParameters) {
    const float sigma = 100.0f * 0.4f * 0.4f;
    EXPECT_NEAR(sigma, 16.0f, 1e-4);
    const float a = SetParam_a(3, sigma);
    EXPECT_FLOAT_EQ(a, 1.1f);
    EXPECT_EQ(SetParam_Ds(3, sigma, a), 6);
    EXPECT_EQ(SetParam_ds(3, sigma, a), 1);
    EXPECT_NEAR(SetParam_h(3, sigma, a), 19.2f, 1e-4);
    EXPECT_EQ(SetParam_a(2, sigma), -1.0f);
    EXPECT_EQ(nlmp(nullptr, 1, 5, 10, 10, 2, 1.0f, 1.0f, 0), nullptr);
    const std::vector<float>& t = explutTable();
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_NEAR(explut(t, 1.0), std::exp(-1.0), 1e-7);
    EXPECT_NEAR(explut(t, 2.0005), std::exp(-2.0005), 1e-6);
    EXPECT_EQ(explut(t, 31.0), 0.0);
}

TEST(NonLocalMeans, RaisesPsnrAndCopiesWhenItCannotWork) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 48, 40);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 31);
    Photo out = noisy;
    for (size_t i = 0; i < out.argb.size(); i += 4) out.argb[i] = 0.5f;
    // sigma = 100 amount^2 = 7.65 for amount 0.2766.
    nlmp_denoise(noisy.argb.data(), out.argb.data(), out.width, out.height, 0.2766f);
    EXPECT_GE(psnr(clean, out), psnr(clean, noisy) + 2.0) << psnr(clean, out) << " vs " << psnr(clean, noisy);
    for (size_t i = 0; i < out.argb.size(); i += 4) ASSERT_EQ(out.argb[i], 0.5f);
    // Amount 0 (h = 0) and an image smaller than the search border both copy the source.
    Photo copy = noisy;
    nlmp_denoise(noisy.argb.data(), copy.argb.data(), copy.width, copy.height, 0.0f);
    EXPECT_EQ(copy.argb, noisy.argb);
    std::vector<float> tiny(4 * 4 * 4, 0.3f), tinyOut(tiny.size(), 0.0f);
    nlmp_denoise(tiny.data(), tinyOut.data(), 4, 4, 0.4f);
    for (size_t i = 0; i < tiny.size(); ++i) ASSERT_EQ(tinyOut[i], i % 4 ? 0.3f : 0.0f);
}

// With patch radius 2 and flag 0 the patch distances are filtered separably: the same sums in
// another order, so the result is the full patch sums' (flag 1) to 0.01 on the 0..255 scale,
// on one channel and on three, and still a denoise.
TEST(NonLocalMeans, SeparablePatchesGiveTheFullSums) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 40, 32);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.1f, 5);
    const int w = clean.width, h = clean.height;
    const size_t plane = size_t(w) * size_t(h);
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        std::vector<float> planes(plane * size_t(channels)), cleanPlanes(planes.size());
        for (size_t p = 0; p < plane; ++p)
            for (int c = 0; c < channels; ++c) {
                planes[size_t(c) * plane + p] = noisy.argb[p * 4 + 1 + size_t(c)] * 255.0f;
                cleanPlanes[size_t(c) * plane + p] = clean.argb[p * 4 + 1 + size_t(c)] * 255.0f;
            }
        const float sigma = 25.5f, a = SetParam_a(channels, sigma);
        const int Ds = SetParam_Ds(channels, sigma, a);
        const float hh = SetParam_h(channels, sigma, a);
        using Buffer = std::unique_ptr<float, decltype(&std::free)>;
        const Buffer separable(nlmp(planes.data(), 2, Ds, w, h, channels, a, hh, 0), &std::free);
        const Buffer full(nlmp(planes.data(), 2, Ds, w, h, channels, a, hh, 1), &std::free);
        ASSERT_TRUE(separable && full);
        double before = 0, after = 0;
        for (size_t i = 0; i < planes.size(); ++i) {
            ASSERT_NEAR(separable.get()[i], full.get()[i], 0.01) << i;
            before += (planes[i] - cleanPlanes[i]) * (planes[i] - cleanPlanes[i]);
            after += (separable.get()[i] - cleanPlanes[i]) * (separable.get()[i] - cleanPlanes[i]);
        }
        EXPECT_LT(after, before / 2);
    }
}

TEST(Clahe, ReturnCodesAndASmallImage) {
    std::vector<uint16_t> image(16);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint16_t(i * 100);
    const std::vector<uint16_t> original = image;
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 17, 2, 64, 2.0f), -1);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 2, 17, 64, 2.0f), -2);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 3, 2, 64, 2.0f), -3);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 2, 3, 64, 2.0f), -4);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4096, 2, 2, 64, 2.0f), -5);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 100, 100, 2, 2, 64, 2.0f), -6);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 0, 2, 64, 2.0f), -7);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 1, 2, 64, 2.0f), -7);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 2, 2, 64, 1.0f), 0);
    EXPECT_EQ(image, original);
    EXPECT_EQ(CLAHE(image.data(), 4, 4, 0, 4095, 2, 2, 0, 0.0f), 0);
    for (uint16_t v : image) EXPECT_LE(v, 4095);
    // A flat image maps every region alike, its one bin to the top of the range; with odd
    // region sizes (15 x 9) every pixel must still be reached.
    std::vector<uint16_t> flat(size_t(45) * 27, 1000);
    ASSERT_EQ(CLAHE(flat.data(), 45, 27, 0, 4095, 3, 3, 128, 0.0f), 0);
    for (size_t i = 0; i < flat.size(); ++i) ASSERT_EQ(flat[i], 4095) << i;
}

TEST(Hough, DarkImagesComeBackGrayAndALineGivesOnePeak) {
    const int w = 400, h = 300;
    std::vector<float> src(size_t(w) * h * 4, 0.0f), dst(src.size(), -1.0f);
    for (size_t p = 0; p < size_t(w) * h; ++p) src[p * 4 + 1] = 0.3f, src[p * 4 + 2] = 0.6f, src[p * 4 + 3] = 0.0f;
    hough(src.data(), dst.data(), w, h);
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        ASSERT_EQ(dst[p * 4], -1.0f);
        ASSERT_NEAR(dst[p * 4 + 1], 0.3f, 1e-6);
    }
    // A bright horizontal line 40 rows below the centre: r = sin(90 deg) * 40 at theta 90.
    for (int x = 0; x < w; ++x)
        for (int c = 1; c < 4; ++c) src[(size_t(h / 2 + 40) * w + x) * 4 + c] = 1.0f;
    hough(src.data(), dst.data(), w, h);
    float best = 0;
    int bestR = -1, bestTheta = -1;
    for (int r = 0; r < h; ++r)
        for (int t = 0; t < 360; ++t)
            if (r != h / 2 + 40 && dst[(size_t(r) * w + t) * 4 + 1] > best)
                best = dst[(size_t(r) * w + t) * 4 + 1], bestR = r, bestTheta = t;
    EXPECT_EQ(best, 1.0f);
    EXPECT_EQ(bestTheta, 90);
    EXPECT_EQ(bestR, 40);
}

}  // namespace

#include "denoise/opencl/bilateral_filter_cl.h"

namespace {

// Against a slow reference of the same filter; a flat plane stays flat and a step edge
// stays sharp (the intensity weight all but excludes the far side).
TEST(OpenCLBilateral, MatchesTheReferenceAndKeepsEdges) {
    const int w = 37, h = 23;
    std::vector<float> plane(size_t(w) * h), out(plane.size(), -1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = (x < 18 ? 0.2f : 0.8f) + 0.01f * float((x * 7 + y * 3) % 5);
    ASSERT_TRUE(bilateral_filter_gray_cl(plane.data(), out.data(), w, h, nullptr));  // the program's own kernel
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float c = plane[size_t(y) * w + x];
            double sum = 0, weights = 0;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx) {
                    const float v = plane[size_t(std::clamp(y + dy, 0, h - 1)) * w + size_t(std::clamp(x + dx, 0, w - 1))];
                    const double k = std::exp(-(dx * dx + dy * dy) / 8.0 - double(v - c) * (v - c) / 0.02);
                    sum += k * v, weights += k;
                }
            ASSERT_NEAR(out[size_t(y) * w + x], sum / weights, 1e-4) << x << "," << y;
        }
    EXPECT_LT(out[size_t(10) * w + 17], 0.25f);
    EXPECT_GT(out[size_t(10) * w + 18], 0.75f);
}

// The kernel file named by the caller is what runs: here one that doubles each sample and
// adds its column. A missing file, one that does not build and one without the kernel each
// print their line, answer false and leave dst alone.
TEST(OpenCLBilateral, TakesItsKernelFromTheGivenFile) {
    const std::string folder = ::testing::TempDir() + "bilateral_kernels";
    std::filesystem::create_directories(folder);
    auto writeKernel = [&](const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    };
    const std::string doubling = writeKernel("doubling.cl", R"CL(
__kernel void bilateral_filter(__global const float* in, __global float* out, int w, int h) {
    size_t i = get_global_id(0);
    if (i >= (size_t)w * h) return;
    out[i] = 2.0f * in[i] + (float)(i % (size_t)w);
}
)CL");
    const int w = 5, h = 3;
    std::vector<float> plane(size_t(w) * h), out(plane.size(), -1.0f);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = 0.125f * float(i);
    ::testing::internal::CaptureStdout();
    const bool ran = bilateral_filter_gray_cl(plane.data(), out.data(), w, h, doubling.c_str());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("OpenCL images support: "), std::string::npos);
    ASSERT_TRUE(ran);
    for (size_t i = 0; i < plane.size(); ++i) EXPECT_EQ(out[i], 2.0f * plane[i] + float(i % w)) << i;

    const struct {
        std::string path, line;
    } failures[] = {
        {folder + "/missing.cl", "Failed to open OpenCL source file: '" + folder + "/missing.cl'\n"},
        {writeKernel("broken.cl", "__kernel void bilateral_filter(__global float* in) { in[0] = nonsense; }\n"),
         "Error: Failed to build program executable!\n"},
        {writeKernel("other.cl", "__kernel void another(__global float* in) { in[0] = 1.0f; }\n"),
         "Error: Failed to create compute kernel!\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        std::fill(out.begin(), out.end(), -1.0f);
        ::testing::internal::CaptureStdout();
        const bool answered = bilateral_filter_gray_cl(plane.data(), out.data(), w, h, f.path.c_str());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(answered);
        EXPECT_NE(printed.find(f.line), std::string::npos) << printed;
        EXPECT_EQ(out, std::vector<float>(out.size(), -1.0f));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
