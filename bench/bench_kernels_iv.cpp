// The further kernels with an OpenCV counterpart on 24 MP images, ours beside OpenCV: box
// cascades, gradients, unsharp masks, medians, CLAHE, its grey-bin table and the edge
// convolution, both sides on the same number of threads. Pairs are named
// "ours/<case>" and "opencv/<case>"; the ratio ours / opencv is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <tbb/global_control.h>
#include <vector>

#include "bench_pattern.h"
#include "bench_timing.h"
#include "kernels/RD_Effects.h"
#include "kernels/RD_PixelOperators.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<float>& gray() { return gwbench::pattern24MP(1); }
const std::vector<float>& argb() { return gwbench::pattern24MP(4); }
std::vector<uint8_t> bytes(const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size());
    for (size_t i = 0; i < v.size(); ++i) b[i] = uint8_t(v[i] * 255.0f);
    return b;
}
const std::vector<uint8_t>& gray8() {
    static const std::vector<uint8_t> g = bytes(gray());
    return g;
}
cv::Mat grayMat() { return cv::Mat(kH, kW, CV_32F, const_cast<float*>(gray().data())); }
cv::Mat argbMat() { return cv::Mat(kH, kW, CV_32FC4, const_cast<float*>(argb().data())); }

// One untimed call first on both sides: the outputs' pages are faulted in before timing.
// Scratch images are reused as within a render, as OpenCV's side reuses its matrices.
template <class Fn>
void run(benchmark::State& state, Fn&& fn) {
    gw::LargeBufferReuse reuse;
    fn();
    for (auto _ : state) fn();
}

// Gaussian radius 26 -> three box means of radius 10.
constexpr int kGaussRadius = 26, kBox = 2 * int(kGaussRadius * 0.39f) + 1;
const double kSigma = std::sqrt(3.0 * (kBox * kBox - 1) / 12.0);

void ours_gauss_gray(benchmark::State& s) {
    std::vector<float> dst(gray().size());
    run(s, [&] { RDFX_FastGaussianBlurPlanarF(dst.data(), gray().data(), kW, kH, kGaussRadius); });
}
void cv_gauss_gray_boxes(benchmark::State& s) {
    cv::Mat a, b;
    run(s, [&] {
        cv::blur(grayMat(), a, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::blur(a, b, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::blur(b, a, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
    });
}
void cv_gauss_gray(benchmark::State& s) {
    cv::Mat a;
    run(s, [&] { cv::GaussianBlur(grayMat(), a, {0, 0}, kSigma, kSigma, cv::BORDER_REPLICATE); });
}
void ours_gauss_argb(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_FastGaussianBlurARGBFFFF(dst.data(), argb().data(), kW, kH, kGaussRadius); });
}
void cv_gauss_argb_boxes(benchmark::State& s) {
    cv::Mat a, b;
    run(s, [&] {
        cv::blur(argbMat(), a, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::blur(a, b, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::blur(b, a, {kBox, kBox}, {-1, -1}, cv::BORDER_REPLICATE);
    });
}
void cv_gauss_argb(benchmark::State& s) {
    cv::Mat a;
    run(s, [&] { cv::GaussianBlur(argbMat(), a, {0, 0}, kSigma, kSigma, cv::BORDER_REPLICATE); });
}

// Luma central differences into an ARGB gradient image; OpenCV: luma by transform, two
// first-order Sobels of aperture 1 ([-1 0 1]), magnitude, merge.
void ours_gradient(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_GradientAGGxGyFromARGBF(argb().data(), dst.data(), kW, kH, 0, 0, 0); });
}
void cv_gradient(benchmark::State& s) {
    const cv::Matx14f weights(0.0f, 0.299f, 0.587f, 0.114f);
    cv::Mat y, gx, gy, mag, out;
    run(s, [&] {
        cv::transform(argbMat(), y, weights);
        cv::Sobel(y, gx, CV_32F, 1, 0, 1, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(y, gy, CV_32F, 0, 1, 1, 1, 0, cv::BORDER_REPLICATE);
        cv::magnitude(gx, gy, mag);
        cv::merge(std::vector<cv::Mat>{y, mag, gx, gy}, out);
    });
}
// The gradient map of the gray at radius 3; OpenCV: gray, box 7, half Sobels, magnitude.
void ours_gradient_map(benchmark::State& s) {
    std::vector<float> dst(gray().size());
    run(s, [&] { RDFX_GradientMapARGBtoF(argb().data(), dst.data(), kW, kH, 3); });
}
void cv_gradient_map(benchmark::State& s) {
    const cv::Matx14f weights(0.0f, 0.299f, 0.587f, 0.114f);
    cv::Mat y, b, gx, gy, mag;
    run(s, [&] {
        cv::transform(argbMat(), y, weights);
        cv::blur(y, b, {7, 7}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::Sobel(b, gx, CV_32F, 1, 0, 1, 0.5, 0, cv::BORDER_REPLICATE);
        cv::Sobel(b, gy, CV_32F, 0, 1, 1, 0.5, 0, cv::BORDER_REPLICATE);
        cv::magnitude(gx, gy, mag);
    });
}
// Weighted 7 x 7 window mean of Gx and Gy; OpenCV: filter2D of both planes with the weights.
void ours_average_gradient(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_AverageGradientAGGxGy(argb().data(), dst.data(), kW, kH, 3.0f); });
}
void cv_average_gradient(benchmark::State& s) {
    cv::Mat kernel(7, 7, CV_32F);
    for (int y = -3; y <= 3; ++y)
        for (int x = -3; x <= 3; ++x) kernel.at<float>(y + 3, x + 3) = (1.0f - std::sqrt((x * x + y * y) / 49.0f)) / 49.0f;
    std::vector<cv::Mat> planes;
    cv::split(argbMat(), planes);
    cv::Mat x, y, mag, out;
    run(s, [&] {
        cv::filter2D(planes[2], x, CV_32F, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE);
        cv::filter2D(planes[3], y, CV_32F, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE);
        cv::magnitude(x, y, mag);
        cv::merge(std::vector<cv::Mat>{planes[0], mag, x, y}, out);
    });
}

// Unsharp mask of side 7, amount 0.8; OpenCV: box mean, weighted sum, clamp.
void ours_unsharp(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_UnsharpMaskF(dst.data(), argb().data(), kW, kH, 7, 0.8f); });
}
void cv_unsharp(benchmark::State& s) {
    cv::Mat mean, sharp;
    run(s, [&] {
        cv::blur(argbMat(), mean, {7, 7}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::addWeighted(argbMat(), 1.8, mean, -0.8, 0.0, sharp);
        cv::min(sharp, 1.0, sharp);
        cv::max(sharp, 0.0, sharp);
    });
}
// The 8-bit box blur of side 7 with its conversions; OpenCV: to 8 bits, box, back to floats.
void ours_box8(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_BoxBlur_ARGBFFFF(dst.data(), argb().data(), kW, kH, 7); });
}
void cv_box8(benchmark::State& s) {
    cv::Mat b8, blurred, out;
    run(s, [&] {
        argbMat().convertTo(b8, CV_8UC4, 255.0);
        cv::blur(b8, blurred, {7, 7}, {-1, -1}, cv::BORDER_REPLICATE);
        blurred.convertTo(out, CV_32FC4, 1.0 / 255.0);
    });
}

// Medians: the 8-bit plane at radii 2 and 3, the float plane and image at radius 2.
template <int R>
void ours_median8(benchmark::State& s) {
    std::vector<uint8_t> dst(gray8().size());
    run(s, [&] { RDFX_MedianFilter8(dst.data(), gray8().data(), kW, kH, R); });
}
template <int R>
void cv_median8(benchmark::State& s) {
    cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(gray8().data())), dst;
    run(s, [&] { cv::medianBlur(src, dst, 2 * R + 1); });
}
void ours_median_gray(benchmark::State& s) {
    std::vector<float> dst(gray().size());
    run(s, [&] { RDFX_MedianFilterF(dst.data(), gray().data(), kW, kH, 2); });
}
void cv_median_gray(benchmark::State& s) {
    cv::Mat dst;
    run(s, [&] { cv::medianBlur(grayMat(), dst, 5); });
}
void ours_median_argb(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_MedianFilterARGBFFFF(dst.data(), argb().data(), kW, kH, 2); });
}
void cv_median_argb(benchmark::State& s) {
    cv::Mat dst;
    run(s, [&] { cv::medianBlur(argbMat(), dst, 5); });
}

// CLAHE, 8 x 8 regions, 256 bins, clip 4 (both count the limit per bin of the mean).
void ours_clahe(benchmark::State& s) {
    std::vector<uint8_t> image = gray8();
    RDFX_HistEq(image.data(), kW, kH, 0, 255, 8, 8, 256, 4.0f);
    for (auto _ : s) {
        s.PauseTiming();
        image = gray8();
        s.ResumeTiming();
        RDFX_HistEq(image.data(), kW, kH, 0, 255, 8, 8, 256, 4.0f);
    }
}
void cv_clahe(benchmark::State& s) {
    cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(gray8().data())), dst;
    auto clahe = cv::createCLAHE(4.0, {8, 8});
    run(s, [&] { clahe->apply(src, dst); });
}

// CLAHE's grey-bin table (64 bins over 16..240) applied to every pixel and counted, the
// table built each time; OpenCV: the same table through cv::LUT, then cv::calcHist of the bins.
void ours_lut(benchmark::State& s) {
    std::vector<uint64_t> histogram(64);
    run(s, [&] {
        uint8_t lut[256];
        RDFX_MakeLut(lut, 16, 240, 64);
        RDFX_MakeHistogram(gray8().data(), kW, kW, kH, histogram.data(), 64, lut);
    });
}
void cv_lut(benchmark::State& s) {
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) table.at<uint8_t>(v) = uint8_t(std::min(63, (std::clamp(v, 16, 240) - 16) / 4));
    cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(gray8().data())), binned, histogram;
    const int bins = 64;
    const float range[] = {0, 64};
    const float* ranges[] = {range};
    run(s, [&] {
        cv::LUT(src, table, binned);
        cv::calcHist(&binned, 1, nullptr, cv::Mat(), histogram, 1, &bins, ranges);
    });
}

// The edge convolution (0 1 0 / -1 0 -1 / 0 1 0) of all four channels.
void ours_edges(benchmark::State& s) {
    std::vector<float> dst(argb().size());
    run(s, [&] { RDFX_EdgesARGBFFFF(dst.data(), argb().data(), kW, kH); });
}
void cv_edges(benchmark::State& s) {
    const cv::Matx33f kernel(0, 1, 0, -1, 0, -1, 0, 1, 0);
    cv::Mat dst;
    run(s, [&] { cv::filter2D(argbMat(), dst, CV_32F, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE); });
}

}  // namespace

// Real time, and the CPU time of all threads of the process: on a loaded machine the real
// time depends on what the scheduler grants each side, the CPU time much less.
#define GW_PAIR(name, ours, theirs)                                                                          \
    BENCHMARK(ours)->Name("ours/" name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0); \
    BENCHMARK(theirs)->Name("opencv/" name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);

GW_PAIR("gaussian_gray_r26_boxes", ours_gauss_gray, cv_gauss_gray_boxes)
GW_PAIR("gaussian_gray_r26_gauss", ours_gauss_gray, cv_gauss_gray)
GW_PAIR("gaussian_argb_r26_boxes", ours_gauss_argb, cv_gauss_argb_boxes)
GW_PAIR("gaussian_argb_r26_gauss", ours_gauss_argb, cv_gauss_argb)
GW_PAIR("gradient_agg_gx_gy", ours_gradient, cv_gradient)
GW_PAIR("gradient_map_r3", ours_gradient_map, cv_gradient_map)
GW_PAIR("average_gradient_r3", ours_average_gradient, cv_average_gradient)
GW_PAIR("unsharp_7", ours_unsharp, cv_unsharp)
GW_PAIR("box8_argb_7", ours_box8, cv_box8)
GW_PAIR("median8_r3", ours_median8<3>, cv_median8<3>)
GW_PAIR("median8_r2", ours_median8<2>, cv_median8<2>)
GW_PAIR("median_gray_f_r2", ours_median_gray, cv_median_gray)
GW_PAIR("median_argb_f_r2", ours_median_argb, cv_median_argb)
GW_PAIR("clahe_8x8", ours_clahe, cv_clahe)
GW_PAIR("lut_bins_counted", ours_lut, cv_lut)
GW_PAIR("edges_argb", ours_edges, cv_edges)

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // --threads=N runs both sides on N threads (one thread compares the work alone, which a
    // loaded machine disturbs least); by default both take every thread they are given.
    size_t threads = gw::parallelWidth();
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--threads=", 0) == 0) threads = std::max(1, std::atoi(argv[i] + 10));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    cv::setNumThreads(int(threads));
    std::printf("OpenCV %s, %d threads; ours %zu threads\n", CV_VERSION, cv::getNumThreads(), threads);
    gwbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio ours/opencv (goal <= 1.0): real time, CPU time of all threads\n");
    for (const auto& [name, t] : reporter.ms) {
        // With repetitions, the medians only.
        const bool aggregate = name.find("real_time_") != std::string::npos;
        if (name.rfind("ours/", 0) != 0 || (aggregate && name.find("_median") == std::string::npos)) continue;
        const std::string peer = "opencv/" + name.substr(5);
        const auto it = reporter.ms.find(peer);
        if (it == reporter.ms.end()) continue;
        const double cpu = reporter.cpuMs[name], peerCpu = reporter.cpuMs[peer];
        std::printf("  %-26s %8.1f ms %8.1f ms %6.2f | cpu %8.1f ms %8.1f ms %6.2f\n", name.substr(5, name.find('/', 5) - 5).c_str(),
                    t, it->second, t / it->second, cpu, peerCpu, cpu / peerCpu);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    benchmark::Shutdown();
    return 0;
}
