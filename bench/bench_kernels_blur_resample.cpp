// Blurs, resampling and gray conversion on a 24-megapixel image, each beside its OpenCV peer
// in the same run (all cores on both sides). Prints our time / OpenCV's time per pair.
#include <benchmark/benchmark.h>

#include "bench_timing.h"
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/resample.h"

namespace {

// 24 million pixels: at four floats each an ARGB image takes 384 MB, a gray plane 96 MB.
constexpr int kW = 6000, kH = 4000;

// One set of buffers for both sides. The Mats are only views of the memory that the images and
// planes own, so both sides read the same input and write to the same output pages, and a copy of
// this struct would still point into the first one.
struct Images {
    grfx::AlignedImage argb{kW, kH}, argbOut{kW, kH};
    grfx::Plane gray{kW, kH}, grayOut{kW, kH};
    cv::Mat cvArgb, cvArgbOut, cvGray, cvGrayOut;
    Images() {
        // A fixed pattern from 0 to 0.999, the same in every run: i = 1 gives 2654435761 % 1000 =
        // 761, so 0.761.
        for (size_t i = 0; i < argb.floatCount(); ++i) argb.data()[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
        // Gray takes the second float of each ARGB pixel, not a weighted sum.
        for (size_t i = 0; i < gray.floatCount(); ++i) gray.data()[i] = argb.data()[4 * i + 1];
        // Touch the outputs once so no side pays for the first page faults.
        std::fill(argbOut.data(), argbOut.data() + argbOut.floatCount(), 0.0f);
        std::fill(grayOut.data(), grayOut.data() + grayOut.floatCount(), 0.0f);
        // No step is given, so OpenCV takes the rows as tightly packed. An output Mat keeps its
        // buffer as long as the result has its size and type; otherwise OpenCV would allocate a
        // new one, inside the timed loop.
        cvArgb = cv::Mat(kH, kW, CV_32FC4, argb.data());
        cvArgbOut = cv::Mat(kH, kW, CV_32FC4, argbOut.data());
        cvGray = cv::Mat(kH, kW, CV_32FC1, gray.data());
        cvGrayOut = cv::Mat(kH, kW, CV_32FC1, grayOut.data());
    }
};

Images& images() {
    static Images im;
    return im;
}

// Gaussian of our kernel e^-(e*d/r)^2: sigma = r / (e * sqrt 2), n = 2*ceil(r)+1 taps.
double sigmaOf(float r) { return r / (2.718281828459045 * std::sqrt(2.0)); }
int tapsOf(float r) { return 2 * std::max(1, static_cast<int>(std::ceil(r))) + 1; }

// Defines and registers two benchmarks whose suffixes main uses to match them. images() is called
// outside the timed loop. Real time is measured because the work is spread over cores. A comma
// outside round brackets in OURS or PEER would split the macro's arguments.
#define PAIR(NAME, OURS, PEER)                                         \
    void NAME##_ours(benchmark::State& s) {                            \
        auto& im = images();                                           \
        for (auto _ : s) { OURS; }                                     \
    }                                                                  \
    void NAME##_opencv(benchmark::State& s) {                          \
        auto& im = images();                                           \
        for (auto _ : s) { PEER; }                                     \
    }                                                                  \
    BENCHMARK(NAME##_ours)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(NAME##_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();

// A box radius r is set against a window of 2r + 1: 10 against 21, 1500 against 3001. The resize
// pairs wrap part of a shared buffer in a local Mat (rows first, unlike cv::Size), so OpenCV needs
// no new output. 6000 / 1621 and 4000 / 1081 are both about 3.7, a ratio that is not whole; the
// upsamples read the start of the input buffer as a 1500 x 1000 image.
PAIR(boxBlurPlanar_r10, RDFX_FastBlurPlanarF(im.grayOut.data(), im.gray.data(), kW, kH, 10),
     cv::blur(im.cvGray, im.cvGrayOut, cv::Size(21, 21), cv::Point(-1, -1), cv::BORDER_REPLICATE))
PAIR(boxBlurPlanar_r1500, RDFX_FastBlurPlanarF(im.grayOut.data(), im.gray.data(), kW, kH, 1500),
     cv::blur(im.cvGray, im.cvGrayOut, cv::Size(3001, 3001), cv::Point(-1, -1), cv::BORDER_REPLICATE))
PAIR(boxBlurARGB_r10, RDFX_FastBlurARGBFFFF(im.argbOut.data(), im.argb.data(), kW, kH, 10),
     cv::blur(im.cvArgb, im.cvArgbOut, cv::Size(21, 21), cv::Point(-1, -1), cv::BORDER_REPLICATE))
PAIR(gaussianPlanar_r5, RDFX_GaussianBlurF(im.grayOut.data(), im.gray.data(), kW, kH, 5.0f),
     cv::GaussianBlur(im.cvGray, im.cvGrayOut, cv::Size(tapsOf(5), tapsOf(5)), sigmaOf(5), sigmaOf(5), cv::BORDER_REPLICATE))
PAIR(gaussianARGB_r5, RDFX_GaussianBlurARGBFFFF(im.argbOut.data(), im.argb.data(), kW, kH, 5.0f),
     cv::GaussianBlur(im.cvArgb, im.cvArgbOut, cv::Size(tapsOf(5), tapsOf(5)), sigmaOf(5), sigmaOf(5), cv::BORDER_REPLICATE))
PAIR(gaussianARGB_r20, RDFX_GaussianBlurARGBFFFF(im.argbOut.data(), im.argb.data(), kW, kH, 20.0f),
     cv::GaussianBlur(im.cvArgb, im.cvArgbOut, cv::Size(tapsOf(20), tapsOf(20)), sigmaOf(20), sigmaOf(20), cv::BORDER_REPLICATE))
PAIR(downsampleARGB_area_4x, grfx::downsample<grfx::pixel_t>(im.argb.data(), im.argbOut.data(), kW, kH, kW / 4, kH / 4),
     { cv::Mat out(kH / 4, kW / 4, CV_32FC4, im.argbOut.data()); cv::resize(im.cvArgb, out, out.size(), 0, 0, cv::INTER_AREA); })
PAIR(downsampleGray_area_3_7x, grfx::downsample<grfx::pixel_gray_t>(im.gray.data(), im.grayOut.data(), kW, kH, 1621, 1081),
     { cv::Mat out(1081, 1621, CV_32FC1, im.grayOut.data()); cv::resize(im.cvGray, out, out.size(), 0, 0, cv::INTER_AREA); })
PAIR(upsampleARGB_bilinear_4x,
     grfx::upsample_bilinear<grfx::pixel_t>(im.argb.data(), im.argbOut.data(), kW / 4, kH / 4, kW, kH),
     { cv::Mat in(kH / 4, kW / 4, CV_32FC4, im.argb.data()); cv::resize(in, im.cvArgbOut, im.cvArgbOut.size(), 0, 0, cv::INTER_LINEAR); })
PAIR(upsampleGray_bilinear_4x,
     grfx::upsample_bilinear<grfx::pixel_gray_t>(im.gray.data(), im.grayOut.data(), kW / 4, kH / 4, kW, kH),
     { cv::Mat in(kH / 4, kW / 4, CV_32FC1, im.gray.data()); cv::resize(in, im.cvGrayOut, im.cvGrayOut.size(), 0, 0, cv::INTER_LINEAR); })
PAIR(argbToGray, RDFX_ARGBtoGrayF(im.argb.data(), im.grayOut.data(), kW, kH),
     cv::cvtColor(im.cvArgb, im.cvGrayOut, cv::COLOR_RGBA2GRAY))

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds and fills the buffers now, so the first benchmark does not pay for it.
    images();
    gwbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %10s %10s %7s\n", "pair", "ours ms", "opencv ms", "ratio");
    for (const auto& [name, t] : reporter.ms) {
        const auto pos = name.find("_ours");
        if (pos == std::string::npos) continue;
        const std::string stem = name.substr(0, pos);
        // The 5 is the length of "_ours". What follows it is kept, as UseRealTime adds to the
        // name: "argbToGray_ours/real_time" looks up "argbToGray_opencv/real_time".
        const auto peer = reporter.ms.find(stem + "_opencv" + name.substr(pos + 5));
        // The peer is absent when a benchmark filter on the command line leaves it out; the pair
        // then gets no row.
        if (peer == reporter.ms.end()) continue;
        std::printf("%-28s %10.2f %10.2f %7.2f\n", stem.c_str(), t, peer->second, t / peer->second);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in kilobytes. It is the peak of the whole process, shared buffers and
    // both sides included.
    std::printf("peak memory: %.0f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
