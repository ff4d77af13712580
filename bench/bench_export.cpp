// Export conversion of a 24-megapixel working-space float image to 8-bit sRGB, beside a
// plain Little CMS float -> 8-bit transform of the same buffer (one call, and the same
// call banded over the worker threads), and the scaled region copy beside OpenCV's resize.
// Prints our time / the peer's time and the peak resident memory.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "image/GWImage.h"
#include "platform/imaging/export_pixels.h"
#include "platform/parallel.h"

namespace {

// At 24 million pixels the float source takes 384 MB (16 bytes a pixel) and the 8-bit output 72 MB
// (3 bytes a pixel).
constexpr int64_t kW = 6000, kH = 4000;

struct Fixture {
    std::shared_ptr<gw::GWImage> image;
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kW * kH * 3));
    cmsHTRANSFORM plain = nullptr;
    Fixture() {
        auto* pixels = static_cast<float*>(std::malloc(size_t(kW * kH * 16)));
        // Alpha comes first in each pixel and is opaque, matching TYPE_ARGB_FLT below. The colour
        // values scatter over 0 to 0.999: i = 1 gives 2654435761 % 1000 = 761, so 0.761.
        for (size_t i = 0; i < size_t(kW * kH * 4); ++i)
            pixels[i] = i % 4 == 0 ? 1.0f : float((i * 2654435761u) % 1000) / 1000.0f;
        image = gw::GWImage::initWithBuffer(pixels, kW, kH);
        image->setColorSpaceType(1);
        image->setExportDepth(8);
        // Both Little CMS benchmarks use this one handle, the banded one from several threads at
        // once. Alpha is read past and not written, as TYPE_RGB_8 has no place for it.
        plain = cmsCreateTransform(gw::ColorProfile::working()->handle(), TYPE_ARGB_FLT,
                                   gw::ColorProfile::sRGB()->handle(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        std::fill(out.begin(), out.end(), 0);
    }
};

// Built on the first call, which each benchmark makes before its timed loop, so filling the pixels
// is never measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void Export8BitSRGB_ours(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) benchmark::DoNotOptimize(f.image->newCGImageForExport());
}

void Export8BitSRGB_lcmsOneCall(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) cmsDoTransform(f.plain, f.image->data(), f.out.data(), cmsUInt32Number(kW * kH));
}

void Export8BitSRGB_lcmsBanded(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) {
        // Each band starts at its own row in both buffers, so no two threads write the same bytes:
        // b = 500 skips 12,000,000 floats of source and 9,000,000 bytes of output.
        gw::parallelForRange(size_t(kH), [&](size_t b, size_t e) {
            cmsDoTransform(f.plain, f.image->data() + b * size_t(kW) * 4, f.out.data() + b * size_t(kW) * 3,
                           cmsUInt32Number((e - b) * size_t(kW)));
        }, 8);
    }
}

void ScaledRegion2000_ours(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) benchmark::DoNotOptimize(f.image->GWImageConstrainedToSize({2000, 2000}));
}

void ScaledRegion2000_opencvLanczos(benchmark::State& s) {
    auto& f = fixture();
    // Mat takes rows before columns and wraps the pixels without copying them. The first resize
    // allocates dst; later ones reuse it.
    cv::Mat src(int(kH), int(kW), CV_32FC4, f.image->data()), dst;
    // The height keeps the 3:2 shape: 4000 * 2000 / 6000 = 1333.3, taken up to 1334.
    for (auto _ : s) cv::resize(src, dst, cv::Size(2000, 1334), 0, 0, cv::INTER_LANCZOS4);
}

void ScaledRegion2000_opencvArea(benchmark::State& s) {
    auto& f = fixture();
    cv::Mat src(int(kH), int(kW), CV_32FC4, f.image->data()), dst;
    for (auto _ : s) cv::resize(src, dst, cv::Size(2000, 1334), 0, 0, cv::INTER_AREA);
}

// Wall time counts here, since the main thread's CPU time would miss work done on other threads.
// It also adds "/real_time" to the names, which the ratio lookups must match.
BENCHMARK(Export8BitSRGB_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export8BitSRGB_lcmsOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export8BitSRGB_lcmsBanded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScaledRegion2000_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScaledRegion2000_opencvLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScaledRegion2000_opencvArea)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // A repeated name overwrites the earlier time, so the last run is the one compared.
        for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* ours, const char* peer) {
            // A pair with one side filtered out prints nothing. Below 1 ours is faster: 50 ms
            // against 200 ms gives 0.25.
            if (times_.count(ours) && times_.count(peer))
                std::printf("%-34s / %-34s = %.2f\n", ours, peer, times_[ours] / times_[peer]);
        };
        ratio("Export8BitSRGB_ours/real_time", "Export8BitSRGB_lcmsOneCall/real_time");
        ratio("Export8BitSRGB_ours/real_time", "Export8BitSRGB_lcmsBanded/real_time");
        ratio("ScaledRegion2000_ours/real_time", "ScaledRegion2000_opencvLanczos/real_time");
        ratio("ScaledRegion2000_ours/real_time", "ScaledRegion2000_opencvArea/real_time");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux reports ru_maxrss in kilobytes. The peak covers the whole process, fixture and
        // peers included.
        std::printf("peak resident memory: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
