// Decoding the Canon EOS 30D RAW file into the float working-space image (LibRaw with the
// highlight step, float conversion, the uncorrected copy and the three corrections), beside
// LibRaw's own processing of the same file with the same parameters to its 16-bit memory
// image. The ratio is the cost of everything we add to LibRaw's decode.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "image/GWImage.h"

namespace {

const char* kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

void libRawDecode(benchmark::State& state, bool halfSize) {
    for (auto _ : state) {
        libraw_data_t* raw = libraw_init(0);
        if (libraw_open_file(raw, kCR2) != 0) {
            state.SkipWithError("cannot open the CR2");
            libraw_close(raw);
            break;
        }
        raw->params.output_bps = 16;
        raw->params.highlight = -1;
        raw->params.use_camera_wb = 1;
        raw->params.no_auto_bright = 1;
        raw->params.output_color = 4;
        raw->params.gamm[0] = 0.4166666567325592;
        raw->params.gamm[1] = 12.920000076293945;
        raw->params.half_size = halfSize ? 1 : 0;
        libraw_unpack(raw);
        libraw_dcraw_process(raw);
        int err = 0;
        libraw_processed_image_t* image = libraw_dcraw_make_mem_image(raw, &err);
        benchmark::DoNotOptimize(image);
        libraw_dcraw_clear_mem(image);
        libraw_close(raw);
    }
}

void gwDecode(benchmark::State& state, bool halfSize) {
    for (auto _ : state) {
        auto image = halfSize ? gw::GWImage::halfSizeImageWithPath(kCR2) : gw::GWImage::imageWithPath(kCR2);
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.get());
    }
}

void BM_LibRawProcessFull(benchmark::State& state) { libRawDecode(state, false); }
void BM_GWImageRAWDecodeFull(benchmark::State& state) { gwDecode(state, false); }
void BM_LibRawProcessHalf(benchmark::State& state) { libRawDecode(state, true); }
void BM_GWImageRAWDecodeHalf(benchmark::State& state) { gwDecode(state, true); }

BENCHMARK(BM_LibRawProcessFull)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GWImageRAWDecodeFull)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibRawProcessHalf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GWImageRAWDecodeHalf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::filesystem::exists(kCR2)) {
        std::printf("%s missing (package rawtran-doc)\n", kCR2);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"Full", "Half"}) {
        double peer = reporter.times[std::string("BM_LibRawProcess") + size];
        double ours = reporter.times[std::string("BM_GWImageRAWDecode") + size];
        if (peer > 0 && ours > 0)
            std::printf("CR2 %s size: ours %.1f ms, LibRaw dcraw_process + memory image %.1f ms, ratio %.2f "
                        "(target <= 1.15)\n",
                        size, ours, peer, ours / peer);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.0f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
