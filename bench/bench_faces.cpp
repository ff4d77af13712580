// Face detection with landmarks on a 24 MP photo reduced to the 1024-px detection copy:
// GWFace::detectFacesFromPixels (float ARGB in, rescaled landmarks and lightness out) against
// calling dlib's detector and shape predictor directly on the same copy as 8-bit RGB.
#include <benchmark/benchmark.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"

namespace {

constexpr const char* kPhoto = "/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg";
constexpr int kWidth = 6000, kHeight = 4000;

// Both sides of the comparison work from one reduced copy held here: ours reads its float pixels,
// the peer reads rgb, which the constructor fills from those same pixels. Keep the two in step, or
// the timings and landmark differences no longer compare like with like.
struct Fixture {
    gw::faces::DetectionCopy copy;
    dlib::array2d<dlib::rgb_pixel> rgb;
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;

    Fixture() {
        cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
        if (bgr.empty()) throw std::runtime_error(std::string("cannot read ") + kPhoto);
        // The size is forced to 6000x4000 whatever the photo's own proportions, so faces may be
        // stretched, equally for both sides.
        cv::resize(bgr, bgr, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        // 96 million floats, 384 MB, released when the constructor returns but still counted in
        // the process's peak memory that main prints.
        std::vector<float> argb(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                float* d = &argb[(static_cast<size_t>(y) * kWidth + x) * 4];
                // OpenCV stores pixels as blue, green, red, so p[2] is red; alpha goes first and
                // is fully opaque.
                d[0] = 1.0f, d[1] = p[2] / 255.0f, d[2] = p[1] / 255.0f, d[3] = p[0] / 255.0f;
            }
        copy = gw::faces::reduceForDetection(argb.data(), kWidth, kHeight);
        // The peer gets the copy as 8-bit RGB, converted the same way, outside the timing.
        rgb.set_size(copy.height, copy.width);
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x) {
                const float* s = copy.pixels.data() + (static_cast<size_t>(y) * copy.width + x) * 4;
                // The conversion truncates instead of rounding: 0.5 gives 127.5 and then 127. The
                // clamp catches values outside 0 to 1 before the narrowing to a byte.
                auto byte = [](float v) { return static_cast<unsigned char>(std::clamp(int(v * 255.0f), 0, 255)); };
                rgb[y][x] = dlib::rgb_pixel(byte(s[1]), byte(s[2]), byte(s[3]));
            }
        // The peer loads the same model file that dlib_init receives on the next line, so a
        // landmark difference cannot come from different models.
        dlib::deserialize(kDlibShapePredictorDefaultPath) >> predictor;
        dlib_init(kDlibShapePredictorDefaultPath);
        // Waiting here keeps model loading out of the first timed iteration.
        dlib_wait_until_loaded();
    }

    // Rectangles and landmarks stay in the copy's coordinates; largestLandmarkDifference does the
    // scaling to the full photo.
    std::vector<dlib::full_object_detection> peer() {
        std::vector<dlib::full_object_detection> shapes;
        for (const dlib::rectangle& r : detector(rgb, 0.0)) shapes.push_back(predictor(rgb, r));
        return shapes;
    }
    std::vector<gw::GWFace> ours() const {
        return gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, kWidth, kHeight);
    }
};

// Built on the first call and shared from then on. main makes that call before running the
// benchmarks, so the setup is never timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GWFaceDetect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.ours());
}
void BM_DlibDirect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.peer());
}
// The detection layer alone (8-bit conversion, detector, landmarks), without the face model.
void BM_DlibFaceDetectionLayer(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        dlib_face_t* records = nullptr;
        int count = 0;
        dlib_face_detection(f.copy.pixels.data(), f.copy.width, f.copy.height, &records, &count);
        // The caller owns the records, so each iteration frees its own; otherwise memory would
        // grow with the iteration count.
        std::free(records);
    }
}
BENCHMARK(BM_DlibFaceDetectionLayer)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_GWFaceDetect)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DlibDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            // MinTime adds a suffix such as "/min_time:3.000" to the reported name. Cutting at the
            // slash leaves the bare function name that main looks up.
            seconds[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// Largest landmark difference, in full-image pixels, between ours and the peer rescaled the same way.
double largestLandmarkDifference(Fixture& f) {
    const std::vector<gw::GWFace> ours = f.ours();
    const std::vector<dlib::full_object_detection> peer = f.peer();
    // With different face counts there is no pairing to measure. Equal counts are paired by index,
    // which relies on both sides listing faces in the same order.
    if (ours.size() != peer.size()) return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        for (int k = 0; k < gw::GWFace::kLandmarkCount; ++k) {
            // The division is between integers and drops the fraction before the cast: with a copy
            // 1024 wide, x = 100 gives 600000 / 1024 = 585, not 585.9.
            const double px = double(int64_t{kWidth} * peer[i].part(k).x() / f.copy.width);
            const double py = double(int64_t{kHeight} * peer[i].part(k).y() / f.copy.height);
            // The worst difference is taken per axis, not as a straight-line distance.
            worst = std::max({worst, std::abs(ours[i].landmark(k).x - px), std::abs(ours[i].landmark(k).y - py)});
        }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture& f = fixture();
    std::printf("photo %dx%d, detection copy %dx%d, %zu faces, largest landmark difference %.1f px\n", kWidth, kHeight,
                f.copy.width, f.copy.height, f.ours().size(), largestLandmarkDifference(f));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a command-line filter has no entry, so the lookup yields 0 and the
    // ratio below is not printed.
    const double ours = reporter.seconds["BM_GWFaceDetect"];
    const double peer = reporter.seconds["BM_DlibDirect"];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double load[1] = {0};
    getloadavg(load, 1);
    if (ours > 0 && peer > 0)
        std::printf("faces: ours / dlib directly = %.3f (target <= 1.1); peak memory %.0f MB; load average %.1f on %u cpus\n",
                    ours / peer, usage.ru_maxrss / 1024.0, load[0], std::thread::hardware_concurrency());
    return 0;
}
