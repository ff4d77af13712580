// The look groups (colour, structure, details, depth, vignette, filter) on a 24 MP photo at
// typical preset values, each group's effects run in place as the layer runs them. The
// structure group is measured beside an unsharp mask made of cv::GaussianBlur with a kernel
// half-width equal to the structure base radius (the group's widest operator), in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_timing.h"
#include "effects/GWEnhancementGroupsII.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace {

constexpr int64_t kWidth = 6000, kHeight = 4000;

// Smooth gradients with fine texture, so every operator has edges and flat parts to work on.
gw::GWImagePtr photo() {
    static gw::GWImagePtr image = [] {
        auto* buffer = static_cast<float*>(std::malloc(size_t(kWidth * kHeight * 16)));
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x) {
                float* p = buffer + (y * kWidth + x) * 4;
                const float texture = 0.05f * float((x * 7 + y * 13) % 17) / 17.0f;
                p[0] = 1;
                p[1] = 0.2f + 0.6f * float(x) / float(kWidth) + texture;
                p[2] = 0.3f + 0.4f * float(y) / float(kHeight) + texture;
                p[3] = 0.5f + 0.3f * std::sin(float(x + y) * 0.002f) + texture;
            }
        return gw::GWImage::initWithBuffer(buffer, kWidth, kHeight);
    }();
    return image;
}

// Typical values, in the range the built-in presets use.
const std::map<std::string, float> kTypical = {
    {"GWFoilageEnhanceEffect_amount", 30},
    {"GWPolarizeEffect_amount", 25},
    {"GWStructureEffect_LStructureAmountGlobal", 60},
    {"GWStructureEffect_SmoothProt", 50},
    {"GWStructureEffect_LStructureHP", 30},
    {"GWClarityEffect_Clarity", 15},
    {"GWSharpenEffect_Amount", 15},
    {"GWDetailsEffect_Amount", 10},
    {"GWDetailsEffect_HProtect", 30},
    {"GWDepthEffect_Amount1", 30},
    {"GWVignetteEffect_Amount", -30},
    {"GWHMSFilterEffect_Amount", 50},
};

void runGroup(benchmark::State& state, const char* groupClass) {
    gw::GWRegisterEnhancementGroupsIIClasses();
    auto group = gw::GWLayer::makeGroups({groupClass}).at(0);
    for (auto& p : group->parameters()) {
        auto it = kTypical.find(p->identifier());
        if (it != kTypical.end()) p->setValue(it->second);
    }
    auto source = photo();
    const gw::Size size{double(kWidth), double(kHeight)};
    gw::GWPreprocessor pre;
    pre.setImage(source, source, size, gw::Rect{{0, 0}, size}, gw::neutralCamData(), {});
    auto work = source->copy();
    for (auto _ : state) {
        for (auto& e : group->effects())
            if (e->hasChangedValues()) e->processImage(work, work, nullptr, pre);
        benchmark::DoNotOptimize(work->data());
    }
}

// Unsharp mask: out = 2 x - blur(x), with a box of (2 r + 1) taps and OpenCV's sigma for it.
void unsharpMask(benchmark::State& state) {
    const int radius = int(state.range(0));
    cv::Mat in(int(kHeight), int(kWidth), CV_32FC4, photo()->data());
    cv::Mat blurred, out;
    for (auto _ : state) {
        cv::GaussianBlur(in, blurred, cv::Size(2 * radius + 1, 2 * radius + 1), 0);
        cv::addWeighted(in, 2.0, blurred, -1.0, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// The structure base radius at the default Radius slider: 3.62 x 23.04.
constexpr int kStructureRadius = 83;

}  // namespace

BENCHMARK_CAPTURE(runGroup, color, "GWColorGroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(runGroup, structure, "GWStructureAndDetailsGroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unsharpMask)->Name("opencv_unsharp/structure_radius")->Arg(kStructureRadius)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(runGroup, details, "GWDetailsGroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(runGroup, depth, "GWDepthGroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(runGroup, vignette, "GWVignetteGroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(runGroup, filter, "GWHMSFilterGroup")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gwbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.ms.find("runGroup/structure/real_time");
    const auto peer = reporter.ms.find("opencv_unsharp/structure_radius/" + std::to_string(kStructureRadius) + "/real_time");
    if (ours != reporter.ms.end() && peer != reporter.ms.end())
        std::printf("\nstructure group / opencv unsharp mask (radius %d): %.1f / %.1f ms = %.2f (target <= 2.0)\n",
                    kStructureRadius, ours->second, peer->second, ours->second / peer->second);
    const auto colour = reporter.ms.find("runGroup/color/real_time");
    if (colour != reporter.ms.end())
        std::printf("colour group at 24 MP: %.1f ms (target <= 100)\n", colour->second);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %.0f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
