// The CFA demosaic and RAW denoise paths on the real CR2 beside LibRaw's own: its
// interpolation through the library (the unpacked mosaic, as dcraw_emu runs it: bilinear -q 0
// and AHD, its default) and the dcraw_emu program itself, a whole process per iteration
// (read, unpack, process, write a PPM), whose own "dcraw_process()" time is kept as a counter.
// The RAW denoise paths (luminance and colour in the CFA domain) run on the same mosaic beside
// dcraw_emu with its wavelet denoise (-n) and its FBDD denoise (-fbdd 2).
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "effects/GWEffectClasses.h"
#include "effects/rawdenoise/GWCFAHelper.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"

namespace {

const char* kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

// The sensor mosaic as an ARGB float image: each site's value in its filter's channel.
gw::GWImagePtr mosaicImage() {
    static gw::GWImagePtr cached = [] {
        gw::GWImagePtr image;
        libraw_data_t* raw = libraw_init(0);
        if (libraw_open_file(raw, kCR2) == 0 && libraw_unpack(raw) == 0 && libraw_raw2image(raw) == 0) {
            const int w = raw->sizes.iwidth, h = raw->sizes.iheight;
            const float scale = 1.0f / float(raw->color.maximum ? raw->color.maximum : 65535);
            auto* data = new float[size_t(w) * size_t(h) * 4];
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
                const unsigned short* s = raw->image[i];
                float* p = data + i * 4;
                p[0] = 1;
                p[1] = s[0] * scale;
                p[2] = (s[1] + s[3]) * scale;
                p[3] = s[2] * scale;
            }
            image = gw::GWImage::initWithBuffer(data, w, h);
        }
        libraw_close(raw);
        return image;
    }();
    return cached;
}

void setMpixel(benchmark::State& state, const gw::GWImage& image) {
    state.counters["Mpixel"] = double(image.imageWidth()) * double(image.imageHeight()) / 1e6;
}

void BM_GWCFADemosaic(benchmark::State& state) {
    auto mosaic = mosaicImage();
    if (!mosaic) return state.SkipWithError("cannot read the CR2");
    auto out = mosaic->copy();
    for (auto _ : state) {
        gw::GWCFAHelper helper(*mosaic, nullptr);
        helper.demosaicToImage(out->data());
        benchmark::DoNotOptimize(out->data());
    }
    setMpixel(state, *mosaic);
}

void libRawInterpolate(benchmark::State& state, int quality) {
    libraw_data_t* raw = libraw_init(0);
    if (libraw_open_file(raw, kCR2) != 0 || libraw_unpack(raw) != 0) {
        libraw_close(raw);
        return state.SkipWithError("cannot read the CR2");
    }
    raw->params.user_qual = quality;
    for (auto _ : state) {
        // dcraw_process starts from the unpacked data each time; its colour steps are part of
        // what dcraw_emu does after interpolation.
        libraw_dcraw_process(raw);
        benchmark::DoNotOptimize(raw->image);
    }
    libraw_close(raw);
}

void BM_LibRawProcessBilinear(benchmark::State& state) { libRawInterpolate(state, 0); }
void BM_LibRawProcessAHD(benchmark::State& state) { libRawInterpolate(state, 3); }

bool haveDcrawEmu() {
    static const bool found = std::system("command -v dcraw_emu >/dev/null 2>&1") == 0;
    return found;
}

// One dcraw_emu run with fixed options, writing into a folder of this process; answers the
// "dcraw_process()" milliseconds it reports, or a negative value when the run failed.
double runDcrawEmu(const std::string& options, const std::string& folder) {
    const std::string command =
        "dcraw_emu -v -timing " + options + " -Z " + folder + "/out.ppm " + kCR2 + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double processMs = -1;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const char* at = std::strstr(line, "dcraw_process():");
        if (at) processMs = std::atof(at + std::strlen("dcraw_process():"));
    }
    return pclose(pipe) == 0 ? processMs : -1;
}

void dcrawEmu(benchmark::State& state, const std::string& options) {
    if (!haveDcrawEmu()) return state.SkipWithError("dcraw_emu not installed (package libraw-bin): peer skipped");
    char folder[] = "/tmp/gw-bench-dcraw-XXXXXX";
    if (!mkdtemp(folder)) return state.SkipWithError("no scratch folder");
    double processMs = 0;
    int runs = 0;
    for (auto _ : state) {
        const double ms = runDcrawEmu(options, folder);
        if (ms < 0) {
            state.SkipWithError("dcraw_emu failed");
            break;
        }
        processMs += ms;
        ++runs;
    }
    std::filesystem::remove_all(folder);
    if (runs) state.counters["process_ms"] = processMs / runs;
}

void BM_DcrawEmuBilinear(benchmark::State& state) { dcrawEmu(state, "-q 0"); }
void BM_DcrawEmuAHD(benchmark::State& state) { dcrawEmu(state, "-q 3"); }
// LibRaw's denoises of the raw data before its AHD interpolation.
void BM_DcrawEmuWaveletDenoiseAHD(benchmark::State& state) { dcrawEmu(state, "-n 200 -q 3"); }
void BM_DcrawEmuFBDDDenoiseAHD(benchmark::State& state) { dcrawEmu(state, "-fbdd 2 -q 3"); }

// One RAW denoise effect of ours, in place on the mosaic as a layer runs it.
void rawDenoise(benchmark::State& state, const char* effectClass, const char* identifier) {
    auto mosaic = mosaicImage();
    if (!mosaic) return state.SkipWithError("cannot read the CR2");
    gw::GWRegisterEffectClasses();
    auto effect = std::dynamic_pointer_cast<gw::GWEffect>(gw::ArchiveClassRegistry::shared().create(effectClass));
    if (!effect || !effect->parameterWithIdentifier(identifier)) return state.SkipWithError("no such effect");
    effect->parameterWithIdentifier(identifier)->setValue(50);
    gw::GWPreprocessor preprocessor;
    const gw::Size size{double(mosaic->imageWidth()), double(mosaic->imageHeight())};
    preprocessor.setImage(mosaic, mosaic, size, gw::Rect{{0, 0}, size}, gw::neutralCamData(), {});
    for (auto _ : state) {
        state.PauseTiming();
        auto work = mosaic->copy();
        state.ResumeTiming();
        effect->processImage(work, work, nullptr, preprocessor);
        // Denoised planes are demosaiced inside the effect: the result is a colour image.
        benchmark::DoNotOptimize(work->data());
    }
    setMpixel(state, *mosaic);
}

void BM_GWRawDenoiseLuma(benchmark::State& state) {
    rawDenoise(state, "GWRawDenoiseEffect", "GWRawDenoiseEffect_AmountLuma");
}
void BM_GWRawDenoiseColorCFA(benchmark::State& state) {
    rawDenoise(state, "GWRawDenoiseColorOrgEffect", "GWRawDenoiseColorEffect_AmountColor");
}

BENCHMARK(BM_GWCFADemosaic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibRawProcessBilinear)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibRawProcessAHD)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DcrawEmuBilinear)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DcrawEmuAHD)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GWRawDenoiseLuma)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GWRawDenoiseColorCFA)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DcrawEmuWaveletDenoiseAHD)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DcrawEmuFBDDDenoiseAHD)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::filesystem::exists(kCR2)) {
        std::printf("%s missing (package rawtran-doc)\n", kCR2);
        return 0;
    }
    if (!haveDcrawEmu()) std::printf("dcraw_emu not installed (package libraw-bin): its runs are skipped\n");
    benchmark::Initialize(&argc, argv);
    gwbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* ours, const char* peer) {
        const auto o = reporter.ms.find(ours), p = reporter.ms.find(peer);
        if (o != reporter.ms.end() && p != reporter.ms.end() && p->second > 0)
            std::printf("%s: ours %.0f ms, %s %.0f ms, ratio %.2f\n", what, o->second, peer, p->second,
                        o->second / p->second);
    };
    const char* suffix = "/iterations:5/real_time";
    const char* suffix3 = "/iterations:3/real_time";
    const char* suffix1 = "/iterations:1/real_time";
    auto name = [](const char* base, const char* s) { return std::string(base) + s; };
    const std::string ours = name("BM_GWCFADemosaic", suffix), ahd = name("BM_LibRawProcessAHD", suffix),
                      emu = name("BM_DcrawEmuAHD", suffix3), luma = name("BM_GWRawDenoiseLuma", suffix1),
                      color = name("BM_GWRawDenoiseColorCFA", suffix1),
                      wavelet = name("BM_DcrawEmuWaveletDenoiseAHD", suffix1);
    ratio("demosaic vs LibRaw AHD (library)", ours.c_str(), ahd.c_str());
    ratio("demosaic vs dcraw_emu AHD (whole process)", ours.c_str(), emu.c_str());
    ratio("RAW luminance denoise vs dcraw_emu -n 200 -q 3 (whole process)", luma.c_str(), wavelet.c_str());
    ratio("RAW colour denoise vs dcraw_emu -n 200 -q 3 (whole process)", color.c_str(), wavelet.c_str());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.0f MB, load average %.2f\n", double(usage.ru_maxrss) / 1024.0, loadAverage());
    return 0;
}
