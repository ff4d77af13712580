// The render of a 24 MP photo through the layer's groups at their defaults, beside a plain
// memcpy of the same image: the render should cost one copy plus the always-running effects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace {

constexpr int64_t kWidth = 6000, kHeight = 4000;

gw::GWImagePtr photo() {
    static gw::GWImagePtr image = [] {
        auto* buffer = static_cast<float*>(std::malloc(size_t(kWidth * kHeight * 16)));
        for (int64_t i = 0; i < kWidth * kHeight * 4; ++i) buffer[i] = float(i % 251) / 251.0f;
        return gw::GWImage::initWithBuffer(buffer, kWidth, kHeight);
    }();
    return image;
}

void BM_Memcpy(benchmark::State& state) {
    auto src = photo();
    std::vector<float> dst(size_t(kWidth * kHeight * 4));
    for (auto _ : state) {
        std::memcpy(dst.data(), src->data(), dst.size() * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16);
}

// A full-image copy into fresh memory, as the render's working copy is made.
void BM_CopyFresh(benchmark::State& state) {
    auto src = photo();
    for (auto _ : state) {
        auto copy = src->copy();
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16);
}

void BM_RenderDefaults(benchmark::State& state) {
    auto src = photo();
    const gw::Size size{double(kWidth), double(kHeight)};
    auto layer = gw::GWLayer::quenmoreLayer(src->camData());
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(src->camData());
    layer->configureWithSize(size);
    layer->setCachePolicy(1);
    for (auto _ : state) {
        layer->setInputImage(src, src, size, gw::Rect{{0, 0}, size}, nullptr, {});
        layer->prepareForProcess();
        gw::GWImagePtr out;
        layer->getOutputImage(&out, nullptr);
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["groups"] = double(layer->groups().size());
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
