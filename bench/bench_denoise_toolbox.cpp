// The denoising toolbox beside its nearest OpenCV peers on one noisy image: a real photo
// mirrored out to the given megapixels (default 12), Gaussian noise sigma 0.03 at a fixed
// seed. Prints time, PSNR against the clean image and the peak RSS so far after each run.
// Usage: bench_denoise_toolbox [megapixels] [--skip-slow]
// (--skip-slow leaves out the per-pixel patch denoisers fbm3d, fpbd and nlmp).
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "bench_noisy_photo.h"
#include "denoise/dt_bilateral.h"
#include "denoise/fbm3d.h"
#include "denoise/fdct.h"
#include "denoise/fpbd.h"
#include "denoise/further_filters.h"
#include "denoise/tv_denoise.h"

namespace {

int W = 4000, H = 3000;

std::vector<float> photo() { return bench::mirroredPhotoARGB(W, H); }

using bench::psnr;
cv::Mat toBGR8(const std::vector<float>& argb) { return bench::toBGR8(argb, W, H); }
std::vector<float> fromBGR(const cv::Mat& m) { return bench::fromBGR8(m); }

void report(const char* name, double ms, double quality, double noisy) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (std::isnan(quality))
        std::printf("%-40s %10.0f ms                          peak RSS %6.0f MB\n", name, ms, usage.ru_maxrss / 1024.0);
    else
        std::printf("%-40s %10.0f ms   PSNR %6.2f dB (%+.2f)   peak RSS %6.0f MB\n", name, ms, quality, quality - noisy,
                    usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
}

double timed(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double megapixels = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 12.0;
    const bool skipSlow = argc > 2 && std::string(argv[2]) == "--skip-slow";
    W = int(std::sqrt(megapixels * 1e6 * 4.0 / 3.0));
    H = W * 3 / 4;
    const std::vector<float> clean = photo();
    if (clean.empty()) {
        std::fprintf(stderr, "cannot read %s\n", bench::kNoisyPhotoSource);
        return 1;
    }
    std::vector<float> noisy = clean, out(clean.size());
    std::mt19937 random(1234);
    std::normal_distribution<float> gauss(0.0f, 0.03f);
    for (size_t i = 0; i < noisy.size(); ++i)
        if (i % 4) noisy[i] += gauss(random);
    const double before = psnr(clean, noisy);
    std::printf("%d x %d, noise sigma 0.03; noisy PSNR %.2f dB\n", W, H, before);

    double ms = timed([&] { fdct_denoise(noisy.data(), out.data(), W, H, 0.08f); });
    report("fdct_denoise amount 0.08", ms, psnr(clean, out), before);
    ms = timed([&] { tv_denoise(noisy.data(), out.data(), W, H, 0.6f, 0.04f); });
    report("tv_denoise amount 0.6 factor 0.04", ms, psnr(clean, out), before);
    if (!skipSlow) {
        ms = timed([&] { fbm3d_denoise(noisy.data(), out.data(), W, H, 0.3f); });
        report("fbm3d_denoise amount 0.3", ms, psnr(clean, out), before);
        ms = timed([&] { fpbd_denoise(noisy.data(), noisy.data(), out.data(), W, H, 0.7f, 0.0f, 0.3f); });
        report("fpbd_denoise scale 0.7 amount 0.3", ms, psnr(clean, out), before);
        ms = timed([&] { nlmp_denoise(noisy.data(), out.data(), W, H, 0.2766f); });
        report("nlmp_denoise sigma 7.65", ms, psnr(clean, out), before);
    }

    const cv::Mat noisy8 = toBGR8(noisy);
    cv::Mat result;
    ms = timed([&] { cv::fastNlMeansDenoisingColored(noisy8, result, 10.0f, 10.0f, 7, 21); });
    report("cv::fastNlMeansDenoisingColored h=10", ms, psnr(clean, fromBGR(result)), before);
    ms = timed([&] { cv::bilateralFilter(noisy8, result, 9, 20.0, 3.0); });
    report("cv::bilateralFilter d=9", ms, psnr(clean, fromBGR(result)), before);
    ms = timed([&] {
        std::vector<cv::Mat> channels, denoised(3);
        cv::split(noisy8, channels);
        for (int k = 0; k < 3; ++k) cv::denoise_TVL1({channels[size_t(k)]}, denoised[size_t(k)], 1.0, 30);
        cv::merge(denoised, result);
    });
    report("cv::denoise_TVL1 per channel", ms, psnr(clean, fromBGR(result)), before);

    // Gray-plane filters: time only.
    std::vector<float> gray(size_t(W) * H), grayOut(gray.size());
    for (size_t p = 0; p < gray.size(); ++p) gray[p] = (noisy[p * 4 + 1] + noisy[p * 4 + 2] + noisy[p * 4 + 3]) / 3.0f;
    ms = timed([&] { dt_bilateral_gray(gray.data(), grayOut.data(), W, H, 16.0f, 0.1f); });
    report("dt_bilateral_gray (gray plane)", ms, NAN, before);
    std::vector<uint16_t> levels(gray.size());
    for (size_t p = 0; p < gray.size(); ++p) levels[p] = uint16_t(std::clamp(gray[p], 0.0f, 1.0f) * 4095.0f);
    const int cw = W / 8 * 8, ch = H / 8 * 8;
    std::vector<uint16_t> crop(size_t(cw) * ch);
    for (int y = 0; y < ch; ++y) std::copy_n(&levels[size_t(y) * W], cw, &crop[size_t(y) * cw]);
    cv::Mat crop16(ch, cw, CV_16UC1, crop.data());
    cv::Mat cropCopy = crop16.clone(), claheOut;
    ms = timed([&] { CLAHE(crop.data(), unsigned(cw), unsigned(ch), 0, 4095, 8, 8, 256, 3.0f); });
    report("CLAHE 8 x 8 regions (16-bit gray)", ms, NAN, before);
    ms = timed([&] { cv::createCLAHE(3.0, cv::Size(8, 8))->apply(cropCopy, claheOut); });
    report("cv::CLAHE 8 x 8 tiles", ms, NAN, before);
    ms = timed([&] { hough(noisy.data(), out.data(), W, H); });
    report("hough (bright pixels)", ms, NAN, before);
    return 0;
}
