// The tiled block-matching denoiser at 12 MP on the CPU context and on the OpenCL device,
// beside OpenCV's fastNlMeansDenoisingColored and xphoto::bm3dDenoising, all on one noisy
// image (a real photo mirrored out to 4000 x 3000, Gaussian noise sigma 0.03 at a fixed seed).
// Also the contexts a denoise call gets when no back end is picked. Prints wall time, process
// CPU seconds per run (steadier on a loaded machine) and PSNR against the clean image side by
// side, and the peak RSS.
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
#include <opencv2/photo.hpp>
#if __has_include(<opencv2/xphoto/bm3d_image_denoising.hpp>)
#include <opencv2/xphoto/bm3d_image_denoising.hpp>
#define GW_HAVE_XPHOTO 1
#endif

#include "bench_noisy_photo.h"
#include "denoise/cpu/denoise_context_cpu.h"
#include "denoise/denoise_contexts_manager.h"
#include "denoise/denoise_driver.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr float kNoise = 0.03f, kAmount = 0.08f;

std::vector<float> photo12MP() { return bench::mirroredPhotoARGB(kWidth, kHeight); }

using bench::fromBGR8;
using bench::psnr;
cv::Mat toBGR8(const std::vector<float>& argb) { return bench::toBGR8(argb, kWidth, kHeight); }

double peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double lastCpuSeconds = 0;  // per run, of the last timeBest

// Best of runs wall-clock milliseconds.
double timeBest(int runs, const std::function<bool()>& run) {
    double best = INFINITY;
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return NAN;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    lastCpuSeconds = (cpuSeconds() - cpu0) / runs;
    return best;
}

void report(const char* name, double ms, double quality, double noisy) {
    std::printf("%-48s %8.0f ms  %7.1f cpu s   PSNR %6.2f dB (%+.2f)   peak RSS %6.0f MB\n", name, ms,
                lastCpuSeconds, quality, quality - noisy, peakRssMB());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::vector<float> clean = photo12MP();
    if (clean.empty()) {
        std::fprintf(stderr, "cannot read %s\n", bench::kNoisyPhotoSource);
        return 1;
    }
    std::vector<float> noisy = clean;
    std::mt19937 random(1234);
    std::normal_distribution<float> gauss(0.0f, kNoise);
    for (size_t i = 0; i < noisy.size(); ++i)
        if (i % 4) noisy[i] += gauss(random);
    const double noisyPsnr = psnr(clean, noisy);
    std::printf("%d x %d, noise sigma %.2f, amount %.2f, best of %d; noisy PSNR %.2f dB\n", kWidth, kHeight,
                double(kNoise), double(kAmount), runs, noisyPsnr);
    std::vector<float> guide(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < guide.size(); ++i)
        guide[i] = 0.299f * noisy[i * 4 + 1] + 0.587f * noisy[i * 4 + 2] + 0.114f * noisy[i * 4 + 3];

    std::vector<float> out(noisy.size());
    const std::vector<DenoiseContextPtr> cpu = {newDenoiseContextCPU()};
    double ms = timeBest(runs, [&] { return denoiseARGB(cpu, noisy.data(), guide.data(), out.data(), kWidth, kHeight, kAmount); });
    report("gw_denoise, CPU context", ms, psnr(clean, out), noisyPsnr);

    try {
        const std::vector<DenoiseContextPtr> cl = {newDenoiseContextWHTOCL()};
        const std::string name = "gw_denoise, OpenCL (" + cl[0]->get_name() + ")";
        ms = timeBest(runs, [&] { return denoiseARGB(cl, noisy.data(), guide.data(), out.data(), kWidth, kHeight, kAmount); });
        report(name.c_str(), ms, psnr(clean, out), noisyPsnr);
    } catch (const std::exception& e) {
        std::printf("gw_denoise, OpenCL: %s\n", e.what());
    }

    // The contexts a denoise call gets when no back end is picked; built here, so a first use of
    // OpenCL pays its kernel builds inside the timing as the program's first denoise would.
    try {
        ms = timeBest(runs, [&] {
            return denoiseARGB(DenoiseContextsManager::instance().contexts, noisy.data(), guide.data(), out.data(),
                               kWidth, kHeight, kAmount);
        });
        std::string name = "gw_denoise, default (";
        for (const DenoiseContextPtr& c : DenoiseContextsManager::instance().contexts)
            name += (name.back() == '(' ? "" : ", ") + c->get_name();
        report((name + ")").c_str(), ms, psnr(clean, out), noisyPsnr);
    } catch (const std::exception& e) {
        std::printf("gw_denoise, default: %s\n", e.what());
    }

    // h = 10, OpenCV's recommended strength for this noise (7.65 in 8-bit steps) and window sizes.
    const cv::Mat noisy8 = toBGR8(noisy);
    cv::Mat result8;
    ms = timeBest(runs, [&] {
        cv::fastNlMeansDenoisingColored(noisy8, result8, 10.0f, 10.0f, 7, 21);
        return true;
    });
    report("cv::fastNlMeansDenoisingColored h=10", ms, psnr(clean, fromBGR8(result8)), noisyPsnr);

#ifdef GW_HAVE_XPHOTO
    try {
        // bm3dDenoising takes one 8-bit channel: each of B, G, R in turn, sigma h = 7.65.
        std::vector<cv::Mat> channels;
        ms = timeBest(runs, [&] {
            cv::split(noisy8, channels);
            for (cv::Mat& c : channels) {
                cv::Mat d;
                cv::xphoto::bm3dDenoising(c, d, 7.65f);
                c = d;
            }
            cv::merge(channels, result8);
            return true;
        });
        report("cv::xphoto::bm3dDenoising per channel", ms, psnr(clean, fromBGR8(result8)), noisyPsnr);
    } catch (const cv::Exception& e) {
        std::printf("cv::xphoto::bm3dDenoising: not available (%s)\n", e.what());
    }
#endif
    return 0;
}
