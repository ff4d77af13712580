// Line segments and superpixels on a 2000 × 1333 photo (the preview size), each beside its
// OpenCV peer in the same run: cv::createLineSegmentDetector (standard refinement, 22.5°,
// like angleFactor 2) and cv::ximgproc SLICO with the same step, ten iterations and the
// same quarter-size connectivity. The detectors may find different segments; the timing
// comparison stands. Prints our time / OpenCV's time per pair, and the counts found.
#include <benchmark/benchmark.h>

#include "bench_timing.h"
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/slic.hpp>
#include <string>
#include <vector>

#include "kernels/SLIC.h"
#include "kernels/grfx/line_segment_detection.h"

namespace {

constexpr int kW = 2000, kH = 1333, kStep = 20;

// Both sides of a pair start from the same pixels, held here in the layout each library takes:
// 8-bit BGR and grey matrices for OpenCV, float grey and packed integers for ours.
struct Images {
    cv::Mat bgr, gray8;
    std::vector<float> gray;
    std::vector<unsigned> packed;
    Images() {
        cv::Mat photo = cv::imread("/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg", cv::IMREAD_COLOR);
        if (photo.empty()) {  // a drawn scene when the photo package is missing
            photo = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(90, 120, 150));
            // The modulos spread the corners over the canvas, so i = 7 gives x = 2317 % 2000 =
            // 317. A rectangle that runs past the edge is clipped by OpenCV.
            for (int i = 0; i < 60; ++i)
                cv::rectangle(photo, cv::Rect((i * 331) % kW, (i * 197) % kH, 80 + i * 7 % 300, 60 + i * 11 % 200),
                              cv::Scalar(i * 37 % 255, i * 91 % 255, i * 53 % 255), cv::FILLED);
        }
        // Stretches whatever was loaded to exactly kW x kH, ignoring its aspect ratio; the loops
        // below and the kernel calls rely on that size.
        cv::resize(photo, bgr, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
        cv::cvtColor(bgr, gray8, cv::COLOR_BGR2GRAY);
        gray.resize(static_cast<size_t>(kW) * kH);
        packed.resize(gray.size());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = static_cast<size_t>(y) * kW + x;
                // Scales 0..255 to 0..1. OpenCV's at() takes the row first, hence (y, x).
                gray[i] = gray8.at<uint8_t>(y, x) / 255.0f;
                const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
                // OpenCV stores blue first, so c[2] is red and lands in bits 16 to 23. B, G, R of
                // 90, 120, 150 pack to 0x96785A, with the top byte zero.
                packed[i] = (unsigned{c[2]} << 16) | (unsigned{c[1]} << 8) | c[0];
            }
    }
};

Images& images() {
    static Images im;
    return im;
}

void lsd_ours(benchmark::State& s) {
    auto& im = images();
    int n = 0;
    for (auto _ : s) n = line_segment_detection_gray(im.gray.data(), kW, kH, nullptr, 2.0f);
    s.counters["segments"] = n;
}
void lsd_opencv(benchmark::State& s) {
    auto& im = images();
    auto detector = cv::createLineSegmentDetector(cv::LSD_REFINE_STD);
    std::vector<cv::Vec4f> lines;
    // The detector is built once outside the timing, and each pass replaces the contents of lines,
    // so the counter shows the last pass alone.
    for (auto _ : s) detector->detect(im.gray8, lines);
    s.counters["segments"] = static_cast<double>(lines.size());
}
void slic_ours(benchmark::State& s) {
    auto& im = images();
    std::vector<int> labels(im.packed.size());
    int n = 0;
    for (auto _ : s) {
        grfx::SLIC slic;
        slic.PerformSLICO_ForGivenStepSize(im.packed.data(), kW, kH, labels.data(), n, kStep, 1000.0);
    }
    s.counters["superpixels"] = n;
}
void slic_opencv(benchmark::State& s) {
    auto& im = images();
    int n = 0;
    for (auto _ : s) {
        cv::Mat lab;
        cv::cvtColor(im.bgr, lab, cv::COLOR_BGR2Lab);
        // The object keeps its labels and centres between calls to iterate, so a new one per pass
        // makes every pass do the full ten iterations from fresh seeds. The Lab conversion is
        // timed with it.
        auto slic = cv::ximgproc::createSuperpixelSLIC(lab, cv::ximgproc::SLICO, kStep);
        slic->iterate(10);
        // The argument is a percentage of the mean superpixel size: at step 20 that is 400 pixels,
        // so pieces under about 100 are merged. This changes the count, so it must come before the
        // count is read.
        slic->enforceLabelConnectivity(25);
        n = slic->getNumberOfSuperpixels();
    }
    s.counters["superpixels"] = n;
}
BENCHMARK(lsd_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lsd_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(slic_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(slic_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the shared images now, so that loading and resizing do not fall into the first
    // benchmark that asks for them.
    images();
    gwbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-10s %10s %10s %7s\n", "pair", "ours ms", "opencv ms", "ratio");
    for (const char* stem : {"lsd", "slic"}) {
        // The key is the registered function name plus the suffix UseRealTime adds, so renaming a
        // benchmark or dropping that call breaks the lookup. A benchmark left out by a filter
        // reads as 0, and the ratio then prints as 0.00 instead of dividing by zero.
        const double ours = reporter.ms[std::string(stem) + "_ours/real_time"];
        const double peer = reporter.ms[std::string(stem) + "_opencv/real_time"];
        std::printf("%-10s %10.2f %10.2f %7.2f\n", stem, ours, peer, peer > 0 ? ours / peer : 0.0);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in kilobytes. It is the peak of the whole process, both libraries
    // and the images included.
    std::printf("peak memory: %.0f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
