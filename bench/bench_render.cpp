// The render of a 24 MP photo through the layer's groups at their defaults, beside a plain
// memcpy of the same image: the render should cost one copy plus the always-running effects.
// BM_RenderAutoPreset renders a real photo enlarged to 24 MP with its built-in preset and its
// faces, and reports the tone, structure and details groups' own milliseconds.
//
//   bench_render --make-fixture SRC.jpg OUT.jpg [WxH]   writes the enlarged photo as a JPEG
//   GW_BENCH_PHOTO=FILE bench_render                    renders FILE instead of the enlarged one
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/GWSuperPresetManager.h"
#include "effects/GWEffectClasses.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/dlib_face_detection.h"
#include "image/faces/face_detection_copy.h"
#include "kernels/resample.h"
#include "platform/imaging/jpeg_writer.h"

namespace {

constexpr int64_t kWidth = 6000, kHeight = 4000;

// Built on the first call and then shared, so the 384 MB fill (16 bytes a pixel) happens before a
// timed loop starts. The values are a ramp from 0 to 250/251 that runs across the channels, alpha
// included; as 251 is no multiple of 4, each channel passes through all the steps.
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
    // The vector zeroes its memory, so the pages are already mapped when timing starts and the
    // loop measures the copy alone, unlike BM_CopyFresh.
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

// One layer is configured outside the timing and reused. Each timed pass covers setting the input,
// preparing and fetching the output, whereas BM_RenderAutoPreset times only the last of these.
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

constexpr const char* kFixtureSource = "/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg";
constexpr int kFixtureWidth = 5568, kFixtureHeight = 4332;  // 24.1 MP, the source's shape

// The photo enlarged bilinearly: smooth detail, but the faces and tones of a real photo.
gw::GWImagePtr enlargedPhoto(const std::string& path, int width, int height) {
    // A null result means that either the decoding or the upsampling failed; both callers test for
    // it.
    auto decoded = gw::GWImage::imageWithPath(path);
    if (!decoded) return nullptr;
    float* pixels = upsample_bilinear_argb(decoded->data(), int(decoded->imageWidth()), int(decoded->imageHeight()),
                                           width, height);
    return pixels ? gw::GWImage::initWithBuffer(pixels, width, height) : nullptr;
}

// A null image marks a photo that could not be loaded. Values and faces may stay empty on their
// own, when no preset is found or the face model does not load, and the render still runs.
struct Fixture {
    gw::GWImagePtr image;
    gw::GWParametersValues values;
    gw::GWFaceArray faces;
};

// Decoding, preset choice and face detection run once, on the first call; later calls return the
// same object, so callers must treat it as read-only.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        const char* photoPath = std::getenv("GW_BENCH_PHOTO");
        const std::string path = photoPath ? photoPath : kFixtureSource;
        out.image = photoPath ? gw::GWImage::imageWithPath(path) : enlargedPhoto(path, kFixtureWidth, kFixtureHeight);
        if (!out.image) return out;
        auto manager = gw::GWSuperPresetManager::create();
        // Takes the text after the last dot, "jpg" for the default source. Without a dot, npos + 1
        // wraps to 0 and the whole path is passed.
        const std::string ext = path.substr(path.find_last_of('.') + 1);
        if (auto preset = manager->superPresetForFileExtention(ext, out.image->isRawImage(),
                                                               out.image->isAppleMobileImage(),
                                                               manager->faceAreaPercent()))
            out.values = preset->properParametersValues();
        dlib_init(dlib_shape_predictor_path().c_str());
        if (dlib_wait_until_loaded()) {
            const int w = int(out.image->imageWidth()), h = int(out.image->imageHeight());
            // Detection reads the reduced copy's pixels, so the copy has to outlive the loop
            // below; the full width and height are passed along beside the copy's own.
            const auto copy = gw::faces::reduceForDetection(out.image->data(), w, h);
            for (gw::GWFace& face : gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, w, h))
                out.faces.push_back(std::make_shared<gw::GWFace>(std::move(face)));
        }
        return out;
    }();
    return f;
}

// The layer of the processing road, as the processing operation builds it.
gw::GWLayerPtr processingLayer(const Fixture& f) {
    // Registration comes before the layer is made, and prepareForProcess comes last, once the
    // parameters, input and thumbnail are all set.
    gw::GWRegisterEffectClasses();
    const gw::Size size{double(f.image->imageWidth()), double(f.image->imageHeight())};
    auto layer = gw::GWLayer::quenmoreLayer(f.image->camData());
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(f.image->camData());
    layer->configureWithSize(size);
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues(f.values);
    layer->setInputImage(f.image, f.image, size, gw::Rect{{0, 0}, size}, nullptr, f.faces);
    // The thumbnail is optional: a null result skips it. The size handed over with it is the full
    // image's, not the thumbnail's.
    if (auto thumbnail = f.image->clampedGWImageConstrainedToSize(gw::Size{500, 500}))
        layer->setThumbnail(thumbnail, thumbnail->copy(), size, f.faces);
    layer->prepareForProcess();
    return layer;
}

// Builds a new layer for each pass, so no pass can reuse what an earlier layer kept. Building and
// tearing down happen while the timer is paused, leaving getOutputImage as the measured work.
void BM_RenderAutoPreset(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.image) {
        state.SkipWithError("no fixture photo");
        return;
    }
    std::map<std::string, double> groupMs;
    for (auto _ : state) {
        state.PauseTiming();
        auto layer = processingLayer(f);
        // Adds up the milliseconds of each traced effect under its group's identifier, over all
        // passes. The layer is captured by reference, so the callback stored inside it holds no
        // owning pointer to it.
        layer->renderTrace = [&](size_t g, const gw::GWEffect&, double ms) {
            groupMs[layer->groups()[g]->identifier()] += ms;
        };
        state.ResumeTiming();
        gw::GWImagePtr out;
        layer->getOutputImage(&out, nullptr);
        benchmark::DoNotOptimize(out.get());
        state.PauseTiming();
        // The callback refers to locals of this pass, so it is dropped before the layer is
        // released. Both resets happen while paused, which keeps the freeing of large buffers out
        // of the time.
        layer->renderTrace = nullptr;
        layer.reset();
        out.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    // Averages over the passes: 90 ms summed in 3 passes reports 30. A group that was never traced
    // reports 0, because operator[] inserts a zero. Dropping the first two letters gives names
    // such as ToneGroup_ms.
    for (const char* g : {"GWToneGroup", "GWStructureAndDetailsGroup", "GWDetailsGroup", "GWColorGroup"})
        state.counters[std::string(g).substr(2) + "_ms"] = groupMs[g] / n;
    state.counters["faces"] = double(f.faces.size());
}

// Returns 2 for wrong arguments, 1 when the photo cannot be made or written, and 0 on success.
int makeFixture(int argc, char** argv) {
    if (argc < 4) return 2;
    int w = kFixtureWidth, h = kFixtureHeight;
    // Both numbers must parse: "6000x4000" converts two, while "6000" converts one and is refused.
    if (argc > 4 && std::sscanf(argv[4], "%dx%d", &w, &h) != 2) return 2;
    auto image = enlargedPhoto(argv[2], w, h);
    // Each step runs only if the one before it gave something, so any failure ends at the single
    // message below. The reason stays empty unless the encoder was reached.
    auto bitmap = image ? image->newCGImageForExportWithColorspace(1) : nullptr;
    std::string why;
    const auto bytes = bitmap ? gw::encodeJPEG(*bitmap, 92, why) : std::vector<uint8_t>{};
    std::FILE* file = bytes.empty() ? nullptr : std::fopen(argv[3], "wb");
    const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) std::fclose(file);
    if (!written) std::fprintf(stderr, "cannot write %s %s\n", argv[3], why.c_str());
    return written ? 0 : 1;
}

}  // namespace

// Wall time is used for all four, since the main thread's CPU time would leave out work done on
// other threads.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
// The pass count is fixed because the library would otherwise choose it from timed work alone,
// blind to the costly paused setup of each pass.
BENCHMARK(BM_RenderAutoPreset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, as the check below would reject
    // this option as unrecognised.
    if (argc > 1 && std::strcmp(argv[1], "--make-fixture") == 0) return makeFixture(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
