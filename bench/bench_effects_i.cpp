// The global automatic chain (colour temperature, automatic denoise, DeJPEG, auto correct,
// tone, final) on a 24 MP JPEG with typical preset values: the time of each group, then
// the whole chain beside darktable-cli's default export of the same JPEG in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "effects/GWEnhancementGroupsI.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"
#include "kernels/resample.h"
#include "platform/large_buffer.h"

#include "bench_whole_job.h"

namespace {

// Times an automatic correction chain on a generated 24 MP JPEG: first group by group, then as a
// whole render, then darktable-cli on the same file. photo() writes and loads the JPEG once,
// spineLayer() builds a layer from kGroups with these values, and configure() gives it its input
// again before a run. BM_Spine leaves its best time in gSpineMs, which BM_DarktableCli divides by
// its own best, so the spine must run first.
const gw::GWParametersValues kTypical = {
    {"GWAutoCorrectEffect_luma", 50},        {"GWAutoExposureCorrectEffect_Amount", 70},
    {"GWExposureEffect_Exposure", 10},       {"GWContrastEffect_contrast", 10},
    {"GWSmartToneEffect_SmartTone", 15},     {"GWSoftContrastEffect_SmartContrast", 20},
    {"GWTonalMapEffect_Highlights", -20},    {"GWTonalMapEffect_Shadows", 15},
    {"GWSoftContrast1Effect_SmartContrast1", 60}, {"GWHighlightsRecEffect_HighlightsRec", 70},
};
// BM_Group picks a group by its position in this list, so the indices in the registrations at the
// end must follow any change of order.
const std::vector<std::string> kGroups = {"GWColorTemperatureGroup", "GWAutoDenoiseGroup", "GWDeJPEGGroup",
                                          "GWAutoCorrectGroup",      "GWToneGroup",        "GWFinalGroup"};

// Named after the process: two runs at once must not write one file.
std::filesystem::path jpegPath() {
    // The process id is constant during a run, so repeated calls name the same file.
    return std::filesystem::temp_directory_path() / ("glintwell_bench_24mp_" + std::to_string(getpid()) + ".jpg");
}

// The first call also registers the groups, so it must come before spineLayer(). The outcome is
// kept: if writing the JPEG failed, later calls return null again without another attempt, and the
// benchmarks skip with an error.
gw::GWImagePtr photo() {
    // The file goes when the program ends.
    static const struct Remover {
        ~Remover() { std::filesystem::remove(jpegPath()); }
    } remover;
    static gw::GWImagePtr image = [] {
        gw::GWRegisterEnhancementGroupsI();
        return gwbench::write24MPJPEG(jpegPath()) ? gw::GWImage::imageWithPath(jpegPath()) : nullptr;
    }();
    return image;
}

// The layer's 500 x 500 thumbnail of the photo.
gw::GWImagePtr thumbnail(const gw::GWImagePtr& image) {
    // The width is fixed and the height follows the aspect ratio, cut to a whole number: 6000 x
    // 4000 gives 500 x 333.
    const int w = 500, h = int(500.0 * double(image->imageHeight()) / double(image->imageWidth()));
    return gw::GWImage::initWithBuffer(
        downsample_argb(image->data(), int(image->imageWidth()), int(image->imageHeight()), w, h), w, h);
}

gw::GWLayerPtr spineLayer(const gw::GWImagePtr& image) {
    auto layer = gw::GWLayer::initWithGroups(gw::GWLayer::makeGroups(kGroups));
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(image->camData());
    layer->configureWithSize({double(image->imageWidth()), double(image->imageHeight())});
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues(kTypical);
    return layer;
}

// Hands the layer the full image as both input arguments, with a rectangle covering all of it, and
// then the thumbnail. prepareForProcess comes last because it needs to follow the inputs it
// prepares.
void configure(gw::GWLayer& layer, const gw::GWImagePtr& image, const gw::GWImagePtr& thumb) {
    const gw::Size size{double(image->imageWidth()), double(image->imageHeight())};
    layer.setInputImage(image, image, size, gw::Rect{{0, 0}, size}, nullptr, {});
    layer.setThumbnail(thumb, thumb, size, {});
    layer.prepareForProcess();
}

// One group's effects on a fresh work copy, by the layer's run rule; the copy is not timed.
void BM_Group(benchmark::State& state, size_t index) {
    auto image = photo();
    if (!image) return state.SkipWithError("cannot prepare the 24 MP JPEG");
    auto thumb = thumbnail(image);
    auto layer = spineLayer(image);
    configure(*layer, image, thumb);
    auto& group = layer->groups()[index];
    auto& pre = layer->imagePreprocessor();
    const gw::cam_data_t record = image->camData();
    std::map<std::string, double> effectMs;
    for (auto _ : state) {
        state.PauseTiming();
        auto work = image->copy();
        auto thumbCopy = thumb->copy();
        state.ResumeTiming();
        gw::LargeBufferReuse reuse;  // as during a render
        // Two tests decide what runs. The group must want this camera record at all; then an
        // effect runs if a value was changed, or if it does not ask to be bypassed at its
        // defaults. An effect with untouched parameters can therefore still run and be timed.
        if (group->needsProcessingForData(record))
            for (auto& e : group->effects())
                if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(record)) {
                    const auto start = std::chrono::steady_clock::now();
                    e->processImage(work, work, thumbCopy, pre);
                    // Times add up over the iterations under the class name, so two effects of one
                    // class would share an entry. The sum is divided by the iteration count after
                    // the loop.
                    effectMs[e->className()] +=
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
        benchmark::DoNotOptimize(work->data());
        // Drops the result, clears the preprocessor's cache and configures the layer again while
        // the clock is stopped. Without the reset, a later iteration could reuse intermediate data
        // from an earlier one and look faster than a first render.
        state.PauseTiming();
        work.reset();
        pre.resetCache();
        configure(*layer, image, thumb);
        state.ResumeTiming();
    }
    // Milliseconds of each effect that ran, per iteration.
    for (auto& [name, ms] : effectMs) state.counters[name] = ms / double(state.iterations());
}

// Best whole-chain time in milliseconds. It stays 0 when BM_Spine was filtered out or failed, and
// the darktable benchmark tests for that.
double gSpineMs = 0;

void BM_Spine(benchmark::State& state) {
    auto image = photo();
    if (!image) return state.SkipWithError("cannot prepare the 24 MP JPEG");
    auto thumb = thumbnail(image);
    auto layer = spineLayer(image);
    double best = 1e300;
    for (auto _ : state) {
        // configure() runs inside the loop with the clock going, so the time the library reports
        // includes it, while best covers getOutputImage alone.
        configure(*layer, image, thumb);
        const auto start = std::chrono::steady_clock::now();
        gw::GWImagePtr out;
        if (!layer->getOutputImage(&out, nullptr)) return state.SkipWithError("render failed");
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out.get());
    }
    gSpineMs = best;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The mark belongs to the process, so it also covers the group benchmarks that ran earlier.
    state.counters["peakMB"] = double(usage.ru_maxrss) / 1024.0;
}

// darktable-cli's default export of the same JPEG (its own decode, pipeline and encode).
void BM_DarktableCli(benchmark::State& state) {
    // This call is also what makes sure the JPEG exists when only this benchmark is selected.
    if (!photo()) return state.SkipWithError("cannot prepare the 24 MP JPEG");
    if (!gwbench::haveDarktableCli()) return state.SkipWithError("darktable-cli is not installed");
    const auto dir = std::filesystem::temp_directory_path() / ("glintwell_bench_darktable_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    double best = 1e300;
    int run = 0;
    for (auto _ : state) {
        // Each run gets its own output name and configuration directory. An output left by an
        // earlier run thus cannot satisfy the existence check below, and no run starts from
        // settings written by the one before.
        const std::string out = (dir / ("out" + std::to_string(run) + ".jpg")).string();
        const auto child = gwbench::runChild(
            gwbench::darktableCommand(jpegPath().string(), out, dir / ("config" + std::to_string(run))),
            dir / "darktable.log");
        ++run;
        if (!child.ok || !std::filesystem::exists(out)) return state.SkipWithError("darktable-cli failed (headless?)");
        best = std::min(best, child.seconds * 1000.0);
    }
    std::filesystem::remove_all(dir);
    // Below 1 means the spine was quicker: 300 ms against 1200 ms gives 0.25. Without a spine time
    // the counter is 0 and says nothing about speed.
    state.counters["spine_over_darktable"] = gSpineMs > 0 ? gSpineMs / best : 0;
    std::printf("spine %.1f ms, darktable-cli %.1f ms, ratio %.3f\n", gSpineMs, best, gSpineMs / best);
}

}  // namespace

// The iteration count is fixed at three, so the library does not repeat these long runs to reach
// its minimum time.
BENCHMARK_CAPTURE(BM_Group, ColorTemperature, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Group, AutoDenoise, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Group, DeJPEG, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Group, AutoCorrect, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Group, Tone, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Group, Final, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Benchmarks run in the order of registration by default, so this line has to stay above the
// darktable one.
BENCHMARK(BM_Spine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DarktableCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
