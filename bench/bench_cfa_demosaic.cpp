// The CFA demosaic path on the real CR2 (the mosaic cut into four planes, Hamilton-Adams over
// a bilinear estimate, written back to the ARGB image) beside LibRaw's own interpolation of
// the same unpacked mosaic, as dcraw_emu runs it: bilinear (-q 0) and AHD (its default).
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <memory>
#include <vector>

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

void BM_GWCFADemosaic(benchmark::State& state) {
    auto mosaic = mosaicImage();
    if (!mosaic) return state.SkipWithError("cannot read the CR2");
    auto out = mosaic->copy();
    for (auto _ : state) {
        gw::GWCFAHelper helper(*mosaic, nullptr);
        helper.demosaicToImage(out->data());
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["Mpixel"] = double(mosaic->imageWidth() * mosaic->imageHeight()) / 1e6;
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

BENCHMARK(BM_GWCFADemosaic)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibRawProcessBilinear)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibRawProcessAHD)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
