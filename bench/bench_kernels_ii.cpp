// Guided filters, 8-bit medians and colour conversions on 24 MP images, ours beside OpenCV.
// Each pair is named "ours/<case>" and "opencv/<case>"; the ratio ours / opencv is printed at
// the end (below 1 means ours is faster), of the medians where a case runs several times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <random>
#include <string>
#include <tbb/global_control.h>
#include <vector>

#include "bench_pattern.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "kernels/colorspace.h"
#include "kernels/ctmf.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace {

constexpr int kW = 6000, kH = 4000;


const std::vector<float>& gray() { return gwbench::pattern24MP(1); }
const std::vector<float>& argb() { return gwbench::pattern24MP(4); }
const std::vector<float>& rgb() { return gwbench::pattern24MP(3); }

// The radius and eps of the tone operators' base layer at scale 1.
constexpr float kRadius = kW * 23.04f / 1024.0f;
constexpr float kEps = 0.4f;

void guidedOursGray(benchmark::State& state, bool fast) {
    std::vector<float> dst(gray().size());
    for (auto _ : state) {
        (fast ? guided_filter_gray_fast : guided_filter_gray)(gray().data(), dst.data(), kW, kH, kRadius, kEps);
        benchmark::DoNotOptimize(dst.data());
    }
}
void guidedOursArgb(benchmark::State& state, bool fast) {
    std::vector<float> dst(argb().size());
    for (auto _ : state) {
        (fast ? guided_filter_argb_fast : guided_filter_argb)(argb().data(), dst.data(), kW, kH, kRadius, kEps);
        benchmark::DoNotOptimize(dst.data());
    }
}
// OpenCV filters one channel with its own guide per call, as ours does per channel.
void guidedOpenCV(benchmark::State& state, int channels) {
    const std::vector<float>& src = channels == 1 ? gray() : argb();
    cv::Mat in(kH, kW, CV_32FC(channels), const_cast<float*>(src.data()));
    std::vector<cv::Mat> planes;
    cv::split(in, planes);
    std::vector<cv::Mat> out(planes.size());
    for (auto _ : state) {
        for (size_t c = 0; c < planes.size(); ++c)
            cv::ximgproc::guidedFilter(planes[c], planes[c], out[c], int(kRadius), double(kEps) * kEps);
        benchmark::DoNotOptimize(out[0].data);
    }
}

void medianOurs(benchmark::State& state, int channels, int r) {
    std::vector<unsigned char> src(size_t(kW) * kH * channels), dst(src.size());
    std::mt19937 rng(2);
    for (auto& v : src) v = static_cast<unsigned char>(rng());
    for (auto _ : state) {
        ctmf(src.data(), dst.data(), kW, kH, kW * channels, kW * channels, r, channels, 524288);
        benchmark::DoNotOptimize(dst.data());
    }
}
void medianOpenCV(benchmark::State& state, int channels, int r) {
    cv::Mat src(kH, kW, CV_8UC(channels)), dst;
    cv::randu(src, 0, 256);
    for (auto _ : state) {
        cv::medianBlur(src, dst, 2 * r + 1);
        benchmark::DoNotOptimize(dst.data);
    }
}

// The worker threads our row loops may use (--one-thread limits them to one).
size_t oursThreads() {
    return std::min(gw::parallelWidth(), tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

using RowConversion = void (*)(const float*, float*, size_t, size_t);

// A 24 MP float RGB buffer as the kernels allocate whole images (on huge pages), faulted in
// before timing as OpenCV's output is by its first call.
std::unique_ptr<float[], gw::FreeDeleter> imageBuffer() {
    std::unique_ptr<float[], gw::FreeDeleter> p(static_cast<float*>(gw::allocateLargeBuffer(rgb().size() * sizeof(float))));
    if (!p) throw std::bad_alloc();
    std::fill_n(p.get(), rgb().size(), 0.0f);
    return p;
}

void convertOurs(benchmark::State& state, RowConversion fn) {
    const auto dst = imageBuffer();
    const float* s = rgb().data();
    for (auto _ : state) {
        gw::parallelFor(kH, [&](size_t y) { fn(s + y * kW * 3, dst.get() + y * kW * 3, kW, 3); });
        benchmark::DoNotOptimize(dst.get());
    }
    state.counters["threads"] = double(oursThreads());
}
void convertOpenCV(benchmark::State& state, int code, bool fromLab) {
    cv::Mat src(kH, kW, CV_32FC3, const_cast<float*>(rgb().data())), input, dst;
    if (fromLab)
        cv::cvtColor(src, input, cv::COLOR_RGB2Lab);
    else
        input = src;
    // Once before timing, so that dst is allocated and touched as ours is.
    cv::cvtColor(input, dst, code);
    for (auto _ : state) {
        cv::cvtColor(input, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = cv::getNumThreads();
}
// The peer of ours/rgb2xyz. OpenCV's RGB2XYZ takes linear light, where ours takes sRGB-encoded
// RGB and decodes the curve first; so the peer does that whole job with OpenCV's vectorised
// calls (the curve's power as cv::exp of 2.4 cv::log of its argument, cv::pow being a slow
// per-element call for a non-integral power; the linear piece under a mask; then the
// matrix), same float RGB in and float XYZ out. OpenCV's element-wise calls run on one
// thread, so both sides are split into the same bands of rows on the same pool, OpenCV kept
// to one thread inside each band: the same thread count for both.
void rgb2xyzOpenCV(benchmark::State& state) {
    constexpr int kBand = 16;
    cv::Mat src(kH, kW, CV_32FC3, const_cast<float*>(rgb().data())), dst(kH, kW, CV_32FC3);
    const int previous = cv::getNumThreads();
    cv::setNumThreads(1);
    auto band = [&](size_t b) {
        const cv::Range rows(int(b) * kBand, std::min(kH, int(b + 1) * kBand));
        const cv::Mat in = src.rowRange(rows);
        cv::Mat curve, linear, mask, out = dst.rowRange(rows);
        in.convertTo(curve, CV_32F, 1.0 / 1.055, 0.055 / 1.055);
        cv::log(curve, curve);
        curve.convertTo(curve, CV_32F, 2.4);
        cv::exp(curve, curve);
        cv::compare(in, 0.0404482362771076, mask, cv::CMP_LE);
        in.convertTo(linear, CV_32F, 1.0 / 12.92);
        linear.copyTo(curve, mask);
        cv::cvtColor(curve, out, cv::COLOR_RGB2XYZ);
    };
    for (auto _ : state) {
        gw::parallelFor(size_t((kH + kBand - 1) / kBand), band);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(previous);
}
// OpenCV writing into the same kind of buffer as ours, for scale: both conversions move 576 MB
// a pass at the memory's pace, so this shows how much of the pair's gap is the output's pages.
void rgb2hsvOpenCVIntoImageBuffer(benchmark::State& state) {
    const auto buffer = imageBuffer();
    cv::Mat src(kH, kW, CV_32FC3, const_cast<float*>(rgb().data())), dst(kH, kW, CV_32FC3, buffer.get());
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_RGB2HSV);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = cv::getNumThreads();
}
// The conversions sit at the machine's memory bandwidth, where one run of each pair differs
// by more than the pair does: several runs each, interleaved at random (see main), compared
// by their medians.
void conversionRuns(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
}
// OpenCV's matrix alone on the same buffer, for scale: less work than either pair member.
void rgb2xyzOpenCVMatrixOnly(benchmark::State& state) { convertOpenCV(state, cv::COLOR_RGB2XYZ, false); }

void convertOursFromLab(benchmark::State& state) {
    std::vector<float> lab(rgb().size());
    const auto dst = imageBuffer();
    const float* s = rgb().data();
    for (size_t i = 0; i < lab.size(); i += 3) Rgb2Lab(&lab[i], &lab[i + 1], &lab[i + 2], s[i], s[i + 1], s[i + 2]);
    for (auto _ : state) {
        gw::parallelFor(kH, [&](size_t y) { Lab2RgbRow(lab.data() + y * kW * 3, dst.get() + y * kW * 3, kW, 3); });
        benchmark::DoNotOptimize(dst.get());
    }
}

// The colour-temperature correction of a whole 24 MP ARGB image as the effect runs it on a
// photo: the half-way mix with the input in the same pass (no peer: the target is 60 ms).
void ctCorrection(benchmark::State& state) {
    std::vector<float> img(argb().size());
    const CTcorrectionGains gains{true, true, 1.3f, 1.0f, 0.6f};
    for (auto _ : state) {
        gw::parallelFor(kH, [&](size_t y) {
            CTcorrectionRowMixed(gains, argb().data() + y * kW * 4, img.data() + y * kW * 4, kW, 0.5f);
        });
        benchmark::DoNotOptimize(img.data());
    }
}

void ours_gray_exact(benchmark::State& s) { guidedOursGray(s, false); }
void ours_gray_fast(benchmark::State& s) { guidedOursGray(s, true); }
void ours_argb_exact(benchmark::State& s) { guidedOursArgb(s, false); }
void ours_argb_fast(benchmark::State& s) { guidedOursArgb(s, true); }
void cv_gray(benchmark::State& s) { guidedOpenCV(s, 1); }
void cv_argb(benchmark::State& s) { guidedOpenCV(s, 4); }

}  // namespace

BENCHMARK(ours_gray_exact)->Name("ours/guided_gray_exact")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cv_gray)->Name("opencv/guided_gray_exact")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ours_gray_fast)->Name("ours/guided_gray_fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cv_gray)->Name("opencv/guided_gray_fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ours_argb_exact)->Name("ours/guided_argb_exact")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cv_argb)->Name("opencv/guided_argb_exact")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ours_argb_fast)->Name("ours/guided_argb_fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cv_argb)->Name("opencv/guided_argb_fast")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(medianOurs, gray_r3, 1, 3)->Name("ours/median8_gray_r3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(medianOpenCV, gray_r3, 1, 3)->Name("opencv/median8_gray_r3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(medianOurs, argb_r1, 4, 1)->Name("ours/median8_argb_r1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(medianOpenCV, argb_r1, 4, 1)->Name("opencv/median8_argb_r1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(medianOurs, argb_r5, 4, 5)->Name("ours/median8_argb_r5")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(medianOpenCV, argb_r5, 4, 5)->Name("opencv/median8_argb_r5")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(convertOurs, rgb2hsv, Rgb2HsvRow)->Name("ours/rgb2hsv")->Apply(conversionRuns);
BENCHMARK_CAPTURE(convertOpenCV, rgb2hsv, cv::COLOR_RGB2HSV, false)->Name("opencv/rgb2hsv")->Apply(conversionRuns);
BENCHMARK(rgb2hsvOpenCVIntoImageBuffer)->Name("opencv_into_image_buffer/rgb2hsv")->Apply(conversionRuns);
BENCHMARK_CAPTURE(convertOurs, rgb2xyz, Rgb2XyzRow)->Name("ours/rgb2xyz")->Apply(conversionRuns);
BENCHMARK(rgb2xyzOpenCV)->Name("opencv/rgb2xyz")->Apply(conversionRuns);
BENCHMARK(rgb2xyzOpenCVMatrixOnly)->Name("opencv_matrix_only/rgb2xyz")->Apply(conversionRuns);
BENCHMARK_CAPTURE(convertOurs, rgb2lab, Rgb2LabRow)->Name("ours/rgb2lab")->Apply(conversionRuns);
BENCHMARK_CAPTURE(convertOpenCV, rgb2lab, cv::COLOR_RGB2Lab, false)->Name("opencv/rgb2lab")->Apply(conversionRuns);
BENCHMARK(convertOursFromLab)->Name("ours/lab2rgb")->Apply(conversionRuns);
BENCHMARK_CAPTURE(convertOpenCV, lab2rgb, cv::COLOR_Lab2RGB, true)->Name("opencv/lab2rgb")->Apply(conversionRuns);
BENCHMARK(ctCorrection)->Name("ours/ct_correction_24mp")->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
// Console output as usual, plus the ours / opencv ratio of every pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Single runs by their time, repeated ones by their median.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration ? r.repetitions <= 1 : r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratio ours/opencv (target <= 1.0 for the fast guided filters and conversions, <= 1.5 else)\n");
        for (const auto& [name, t] : times_) {
            if (name.rfind("ours/", 0) != 0) continue;
            std::string peer = "opencv/" + name.substr(5);
            auto it = times_.find(peer);
            if (it != times_.end()) std::printf("  %-22s %6.2f\n", name.substr(5).c_str(), t / it->second);
        }
        std::printf("for scale, ours beside OpenCV's other forms of the same job\n");
        for (const auto& [name, t] : times_) {
            const size_t slash = name.find('/');
            const std::string form = name.substr(0, slash), job = name.substr(slash + 1);
            if (form == "ours" || form == "opencv") continue;
            auto it = times_.find("ours/" + job);
            if (it != times_.end()) std::printf("  %-22s %6.2f  (%s)\n", job.c_str(), it->second / t, form.c_str());
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak resident memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    }

private:
    std::map<std::string, double> times_;
};
}  // namespace

int main(int argc, char** argv) {
    // --one-thread: ours and OpenCV each on one thread, a per-core comparison that a loaded
    // machine disturbs far less than the parallel one.
    std::unique_ptr<tbb::global_control> oneThread;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--one-thread") {
            oneThread = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
            cv::setNumThreads(1);
            std::printf("one thread each\n");
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    // OpenCV keeps its own default thread count unless --one-thread asks otherwise; the peer
    // of rgb2xyz holds it to one thread a band only while it runs (see there).
    std::printf("threads: ours %zu, OpenCV %d\n", oursThreads(), cv::getNumThreads());
    // Repeated pairs run interleaved unless told otherwise, so that a slower phase of the
    // machine does not fall on one member of a pair.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
        }))
        args.push_back(interleave.data());
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
