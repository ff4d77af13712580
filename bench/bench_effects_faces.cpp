// The faces group on a 24 MP photo with its detected faces at typical values: one benchmark
// per effect (in place on a work copy, as the layer runs it), a plain copy of the image
// beside them as the floor, and the skin group's detection on the same photo.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/faces/GWFacesGroup.h"
#include "effects/skin/GWSkinGroup.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"

namespace {

// Measures face and skin effects on one photo enlarged to 6000 x 4000. Scene loads the photo,
// detects the faces and fills the preprocessor once; all benchmarks share it through scene(). The
// untouched image serves as the source and work is overwritten in each iteration, so no benchmark
// depends on what an earlier one left behind. main builds the scene before the benchmarks start,
// then prints the peak memory of the whole process.
constexpr const char* kPhoto = "/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg";
constexpr int kWidth = 6000, kHeight = 4000;

// At 16 bytes per pixel each of the two images takes 384 million bytes. Benchmarks may write to
// work but must leave image alone, since every later iteration restores from it.
struct Scene {
    gw::GWImagePtr image;
    gw::GWImagePtr work;
    gw::GWPreprocessor preprocessor;
    size_t faceCount = 0;

    Scene() {
        cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
        if (bgr.empty()) throw std::runtime_error(std::string("cannot read ") + kPhoto);
        cv::resize(bgr, bgr, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        float* argb = static_cast<float*>(std::malloc(size_t(kWidth) * kHeight * 16));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // OpenCV stores blue, green, red, so the indices are reversed to give alpha, red,
                // green, blue in 0..1. A byte of 255 becomes 1.0. The buffer comes from malloc and
                // holds no defined values, so all four floats must be written.
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                float* d = argb + (size_t(y) * kWidth + size_t(x)) * 4;
                d[0] = 1.0f, d[1] = p[2] / 255.0f, d[2] = p[1] / 255.0f, d[3] = p[0] / 255.0f;
            }
        image = gw::GWImage::initWithBuffer(argb, kWidth, kHeight);
        work = image->copy();
        // The predictor has to be initialised before the wait below, and the wait has to finish
        // before detection is called.
        dlib_init(dlib_shape_predictor_path().c_str());
        const auto copy = gw::faces::reduceForDetection(image->data(), kWidth, kHeight);
        dlib_wait_until_loaded();
        gw::GWFaceArray faces;
        // Detection runs on the reduced pixels and is also given the full size, 6000 x 4000, of
        // the photo that the effects work on.
        for (gw::GWFace& f : gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, kWidth, kHeight))
            faces.push_back(std::make_shared<gw::GWFace>(std::move(f)));
        faceCount = faces.size();
        const gw::Size size{double(kWidth), double(kHeight)};
        preprocessor.setImage(image, image, size, gw::Rect{{0, 0}, size}, image->camData(), faces);
    }
};

// The static is built on the first call, and an unreadable photo throws from there. Later calls
// return the same object.
Scene& scene() {
    static Scene s;
    return s;
}

// Typical values of a face preset.
const std::vector<std::pair<std::string, float>> kValues = {
    {"GWFaceTuneEffect_enlarge_eyes", 20},          {"GWFaceTuneEffect_slim_face", 20},
    {"GWFaceProcessingSHEffect_Shadows", 20},        {"GWFaceProcessingSHEffect_Highlights", -20},
    {"GWFaceProcessingEyesEffect_Exposure", 60},     {"GWFaceProcessingEyesEffect_Dark Circles", 30},
    {"GWFaceProcessingEyesEffect_Structure", 30},    {"GWFaceProcessingMouthEffect_Whitening", 40},
    {"GWFaceProcessingMouthEffect_Structure", 20},   {"GWFaceProcessingCleanSkinEffect_Smooth", 30},
    {"GWFaceProcessingShineEffect_Amount", 50},
};

void BM_Effect(benchmark::State& state, size_t index) {
    Scene& s = scene();
    gw::GWFacesGroup group;
    const gw::GWEffectPtr effect = group.effects()[index];
    // The list mixes the parameters of several effects. Each effect takes the identifiers it knows
    // and the rest are skipped, so a misspelt identifier passes silently and leaves a default in
    // place.
    for (const auto& [id, v] : kValues)
        if (auto p = effect->parameterWithIdentifier(id)) p->setValue(v);
    for (auto _ : state) {
        state.PauseTiming();
        // The effect writes into its own input, so without this restore the second iteration would
        // process an already processed photo. The clock is stopped so that the copy does not
        // count.
        std::memcpy(s.work->data(), s.image->data(), size_t(kWidth) * kHeight * 16);
        state.ResumeTiming();
        effect->processImage(s.work, s.work, nullptr, s.preprocessor);
        benchmark::ClobberMemory();
    }
    state.SetLabel(effect->className() + ", " + std::to_string(s.faceCount) + " faces");
}

// Follows the same restore and measure pattern with a directly constructed effect, and shares the
// preprocessor with the face effects.
void BM_Skin(benchmark::State& state) {
    Scene& s = scene();
    gw::GWSkinDetectionEffect effect;
    effect.parameterWithIdentifier("GWSkinDetectionEffect_Threshold")->setValue(50);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.work->data(), s.image->data(), size_t(kWidth) * kHeight * 16);
        state.ResumeTiming();
        effect.processImage(s.work, s.work, nullptr, s.preprocessor);
        benchmark::ClobberMemory();
    }
}

// Here the copy itself is timed: 384 million bytes per iteration, the least that an effect
// touching every pixel could be compared with.
void BM_PlainCopy(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        std::memcpy(s.work->data(), s.image->data(), size_t(kWidth) * kHeight * 16);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
// The number is a position in group.effects(), so a change of order there would put a wrong name
// on a result. Position 1 is not measured. UseRealTime goes by wall time, so work done on other
// threads is counted.
BENCHMARK_CAPTURE(BM_Effect, FaceTune, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Effect, FaceProcessingSH, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Effect, FaceProcessingEyes, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Effect, FaceProcessingMouth, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Effect, FaceProcessingCleanSkin, 5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Effect, FaceProcessingShine, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Skin)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling scene() here keeps loading and detection out of the first benchmark's time.
    std::printf("faces group on %d x %d, %zu faces detected\n", kWidth, kHeight, scene().faceCount);
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %.0f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
