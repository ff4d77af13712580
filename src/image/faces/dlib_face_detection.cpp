// With landmark_model.cpp, the only files that include dlib: its headers are heavy.
#include "image/faces/dlib_face_detection.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/revision.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "image/faces/landmark_model.h"
#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/queue.h"

namespace {

constexpr int kLandmarkCount = 68;

struct FaceModels {
    std::mutex mutex;
    std::condition_variable loadedCondition;
    bool started = false;
    bool detectorFinished = false;
    bool predictorFinished = false;
    std::unique_ptr<dlib::frontal_face_detector> detector;  // null when loading failed
    std::unique_ptr<gw::faces::LandmarkModel> predictor;    // null when loading failed
    // Shared by detections while they use the models (which they only read), so that
    // dlib_release_models waits for them.
    std::shared_mutex inUse;
    std::optional<std::string> cacheFolder;  // unset: "FaceModels" in the user's cache folder
};

// Never destroyed: loading may still run while the process exits.
FaceModels& models() {
    static FaceModels* shared = new FaceModels;
    return *shared;
}

constexpr char kDetectorMagic[8] = {'G', 'W', 'F', 'A', 'C', 'E', 'D', 'T'};

// dlib carries its detector compressed with a slow arithmetic coder: unpacking it takes
// 0.5-4 s, reading its plain serialisation 20 ms. So the plain form is kept in the cache
// folder, named after dlib's version and checked against its own SHA-256.
std::filesystem::path detectorCacheFile(const std::string& cacheFolder) {
    return std::filesystem::path(cacheFolder) / ("frontal_face_detector-" + std::to_string(DLIB_MAJOR_VERSION) + "." +
                                                 std::to_string(DLIB_MINOR_VERSION) + "." +
                                                 std::to_string(DLIB_PATCH_VERSION) + ".dat");
}

std::unique_ptr<dlib::frontal_face_detector> cachedDetector(const std::filesystem::path& file) {
    const gw::Result<gw::ValueData> bytes = gw::readFile(file, size_t{16} << 20);
    constexpr size_t kHeader = sizeof kDetectorMagic + 32;
    if (!bytes || bytes->size() <= kHeader || std::memcmp(bytes->data(), kDetectorMagic, sizeof kDetectorMagic) != 0)
        return nullptr;
    const uint8_t* payload = bytes->data() + kHeader;
    const size_t length = bytes->size() - kHeader;
    if (gw::sha256(payload, length) != *reinterpret_cast<const std::array<uint8_t, 32>*>(bytes->data() + 8))
        return nullptr;
    auto detector = std::make_unique<dlib::frontal_face_detector>();
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(payload), length));
        dlib::deserialize(*detector, in);
    } catch (const std::exception&) {
        return nullptr;
    }
    return detector;
}

std::unique_ptr<dlib::frontal_face_detector> makeDetector(const std::string& cacheFolder) {
    const std::filesystem::path cached = cacheFolder.empty() ? std::filesystem::path() : detectorCacheFile(cacheFolder);
    if (!cached.empty())
        if (auto detector = cachedDetector(cached)) return detector;
    auto detector = std::make_unique<dlib::frontal_face_detector>(dlib::get_frontal_face_detector());
    if (!cached.empty()) {
        std::ostringstream out;
        dlib::serialize(*detector, out);
        const std::string payload = out.str();
        const std::array<uint8_t, 32> digest = gw::sha256(payload.data(), payload.size());
        gw::ValueData bytes(kDetectorMagic, kDetectorMagic + sizeof kDetectorMagic);
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        std::error_code ec;
        std::filesystem::create_directories(cacheFolder, ec);
        if (auto error = gw::writeFileAtomically(cached, bytes))
            GWLOG(gw::kGWLogLevelError, "cannot keep the face detector: %s", error->description.c_str());
    }
    return detector;
}

// The compact form kept in the cache folder when it belongs to this very file (size and
// digest), else the file read with dlib's deserialiser and kept there for the next process.
std::unique_ptr<gw::faces::LandmarkModel> makeShapePredictor(const std::string& path, const std::string& cacheFolder) {
    const std::optional<gw::FileDigest> digest = gw::fileDigest(path);
    if (!digest) throw std::runtime_error("cannot read " + path);
    return gw::faces::LandmarkModel::load(path, *digest, cacheFolder);
}

// Runs on a background thread; nothing may escape it. Each model is published as soon as it
// is made: a photo without faces never waits for the landmark model.
void loadModels(const std::string& path, const std::string& cacheFolder) {
    FaceModels& m = models();
    try {
        gw::parallelFor(2, [&](size_t index) {
            std::unique_ptr<dlib::frontal_face_detector> detector;
            std::unique_ptr<gw::faces::LandmarkModel> predictor;
            try {
                if (index == 0)
                    detector = makeDetector(cacheFolder);
                else
                    predictor = makeShapePredictor(path, cacheFolder);

            } catch (const std::exception& e) {
                GWLOG(gw::kGWLogLevelError, "cannot load the face %s (%s): %s",
                      index == 0 ? "detector" : "landmark model", path.c_str(), e.what());
            }
            {
                std::lock_guard lock(m.mutex);
                if (index == 0) {
                    m.detector = std::move(detector);
                    m.detectorFinished = true;
                } else {
                    m.predictor = std::move(predictor);
                    m.predictorFinished = true;
                }
            }
            m.loadedCondition.notify_all();
        });
    } catch (...) {
        GWLOG(gw::kGWLogLevelError, "cannot load the face models");
    }
    {
        std::lock_guard lock(m.mutex);
        m.detectorFinished = m.predictorFinished = true;
    }
    m.loadedCondition.notify_all();
}

// Blocks until the detector, or both models, are made; false when loading never started.
bool waitForModels(bool bothModels) {
    FaceModels& m = models();
    std::unique_lock lock(m.mutex);
    if (!m.started) return false;
    m.loadedCondition.wait(lock, [&] { return m.detectorFinished && (!bothModels || m.predictorFinished); });
    return true;
}

using FaceScanner = dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>;

// dlib's object_detector::operator()(image, adjust_threshold) for the frontal face
// detector, with the same calls and the same merge, but the feature pyramid's levels and the
// detector's filters spread over threads: about a third of the wall time on one thread.
std::vector<dlib::rectangle> detectFaceBoxes(const dlib::frontal_face_detector& detector,
                                             const dlib::array2d<dlib::rgb_pixel>& image, double adjustThreshold) {
    const FaceScanner& scanner = detector.get_scanner();
    const unsigned long windowWidth = scanner.get_fhog_window_width();
    const unsigned long windowHeight = scanner.get_fhog_window_height();
    const int cellSize = int(scanner.get_cell_size());

    // The levels of dlib's create_fhog_pyramid: each image 5/6 of the one before.
    dlib::pyramid_down<6> pyramid;
    unsigned long levels = 0;
    dlib::rectangle rect = dlib::get_rect(image);
    do {
        rect = pyramid.rect_down(rect);
        ++levels;
    } while (rect.width() >= long(scanner.get_min_pyramid_layer_width()) &&
             rect.height() >= long(scanner.get_min_pyramid_layer_height()) && levels < scanner.get_max_pyramid_levels());
    std::vector<dlib::array2d<dlib::rgb_pixel>> smaller(levels - 1);
    for (unsigned long l = 1; l < levels; ++l) pyramid(l == 1 ? image : smaller[l - 2], smaller[l - 1]);
    dlib::array<dlib::array<dlib::array2d<float>>> features;
    features.set_max_size(levels);
    features.set_size(levels);
    gw::parallelFor(levels, [&](size_t l) {
        scanner.get_feature_extractor()(l == 0 ? image : smaller[l - 1], features[l], cellSize, int(windowHeight),
                                        int(windowWidth));
    });
    smaller.clear();

    const unsigned long filters = detector.num_detectors();
    std::vector<std::vector<std::pair<double, dlib::rectangle>>> found(filters);
    std::vector<double> thresholds(filters);
    gw::parallelFor(filters, [&](size_t i) {
        const auto& weights = detector.get_processed_w(i);
        thresholds[i] = weights.w(scanner.get_num_dimensions());
        dlib::impl::detect_from_fhog_pyramid<dlib::pyramid_down<6>>(
            features, scanner.get_feature_extractor(), weights.get_detect_argument(), thresholds[i] + adjustThreshold,
            windowHeight - 2 * scanner.get_padding(), windowWidth - 2 * scanner.get_padding(), cellSize,
            int(windowHeight), int(windowWidth), found[i]);
    });
    std::vector<dlib::rect_detection> candidates;
    for (unsigned long i = 0; i < filters; ++i)
        for (const auto& [score, box] : found[i]) {
            dlib::rect_detection candidate;
            candidate.detection_confidence = score - thresholds[i];
            candidate.weight_index = i;
            candidate.rect = box;
            candidates.push_back(candidate);
        }
    // Non-maximum suppression, as dlib does it.
    if (filters > 1) std::sort(candidates.rbegin(), candidates.rend());
    const dlib::test_box_overlap& overlaps = detector.get_overlap_tester();
    std::vector<dlib::rectangle> boxes;
    for (const dlib::rect_detection& candidate : candidates)
        if (std::none_of(boxes.begin(), boxes.end(), [&](const dlib::rectangle& kept) { return overlaps(kept, candidate.rect); }))
            boxes.push_back(candidate.rect);
    return boxes;
}

uint8_t toByte(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // also NaN
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

struct FreeDeleter {
    void operator()(dlib_face_t* p) const noexcept { std::free(p); }
};

}  // namespace

std::string dlib_shape_predictor_path() {
    if (auto bundled = gw::Bundle::pathForResource("shape_predictor_68_face_landmarks", "dat"))
        return bundled->string();
    return kDlibShapePredictorDefaultPath;
}

void dlib_set_face_model_cache_folder(const char* folder) {
    FaceModels& m = models();
    std::lock_guard lock(m.mutex);
    m.cacheFolder = folder ? folder : "";
}

void dlib_init(const char* path) {
    FaceModels& m = models();
    std::string cacheFolder;
    {
        std::lock_guard lock(m.mutex);
        if (m.started) return;
        m.started = true;
        cacheFolder = m.cacheFolder ? *m.cacheFolder : (gw::paths::cachesDirectory() / "FaceModels").string();
    }
    std::string ownPath = path ? path : "";
    gw::dispatchGlobal(gw::GlobalPriority::Background,
                       [ownPath = std::move(ownPath), cacheFolder = std::move(cacheFolder)] {
                           loadModels(ownPath, cacheFolder);
                       });
}

bool dlib_wait_until_loaded() {
    if (!waitForModels(true)) return false;
    FaceModels& m = models();
    std::lock_guard lock(m.mutex);
    return m.detector && m.predictor;
}

void dlib_face_detection(const float* pixels, int width, int height, dlib_face_t** faces, int* faces_num) {
    GW_REQUIRE(faces, "faces");
    GW_REQUIRE(faces_num, "faces_num");
    *faces = nullptr;
    *faces_num = 0;
    if (width <= 0 || height <= 0) return;
    GW_REQUIRE(pixels, "pixels");

    FaceModels& m = models();
    if (!waitForModels(false)) {
        GWLOG(gw::kGWLogLevelError, "face detection before the face models were loaded");
        return;
    }

    try {
        dlib::array2d<dlib::rgb_pixel> image(height, width);
        gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
            const float* src = pixels + y * static_cast<size_t>(width) * 4;
            dlib::rgb_pixel* row = &image[static_cast<long>(y)][0];
            for (int x = 0; x < width; ++x, src += 4)
                row[x] = dlib::rgb_pixel(toByte(src[1]), toByte(src[2]), toByte(src[3]));
        });

        // Held through the landmarks too: dlib_release_models frees the models under it.
        std::shared_lock inUse(m.inUse);
        if (!m.detector) return;  // failed or released
        const std::vector<dlib::rectangle> rectangles = detectFaceBoxes(*m.detector, image, 0.0);
        if (!rectangles.empty() && (!waitForModels(true) || !m.predictor)) return;  // no landmark model

        const size_t count = rectangles.size();
        std::unique_ptr<dlib_face_t, FreeDeleter> records(
            static_cast<dlib_face_t*>(std::calloc(count == 0 ? 1 : count, sizeof(dlib_face_t))));
        if (!records) throw std::bad_alloc();
        const auto* rgb = static_cast<const uint8_t*>(dlib::image_data(image));
        // The predictor only reads its model, so the faces are fitted in parallel.
        gw::parallelFor(count, [&](size_t i) {
            const dlib::rectangle& box = rectangles[i];
            dlib_face_t& record = records.get()[i];
            record.face[0] = {static_cast<int32_t>(box.left()), static_cast<int32_t>(box.top())};
            record.face[1] = {static_cast<int32_t>(box.right()), static_cast<int32_t>(box.bottom())};
            const std::vector<dlib_face_point_t> parts =
                (*m.predictor)(rgb, width, height, {box.left(), box.top(), box.right(), box.bottom()});
            std::copy_n(parts.begin(), std::min<size_t>(parts.size(), kLandmarkCount), record.points);
        });
        *faces = records.release();
        *faces_num = static_cast<int>(count);
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelError, "exception thrown! %s", e.what());
    }
}

void dlib_release_models() {
    if (!waitForModels(true)) return;
    FaceModels& m = models();
    std::unique_lock inUse(m.inUse);
    std::lock_guard lock(m.mutex);
    m.detector.reset();
    m.predictor.reset();
}
