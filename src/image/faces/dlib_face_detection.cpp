// The only file that includes dlib: its headers are heavy, and nothing else needs them.
#include "image/faces/dlib_face_detection.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/queue.h"

namespace {

constexpr int kLandmarkCount = 68;

struct FaceModels {
    std::mutex mutex;
    std::condition_variable loadedCondition;
    bool started = false;
    bool finished = false;
    std::unique_ptr<dlib::frontal_face_detector> detector;  // null when loading failed
    std::unique_ptr<dlib::shape_predictor> predictor;       // null when loading failed
    // The detector keeps its scan state in the object, so one detection runs at a time.
    std::mutex detectorMutex;
};

// Never destroyed: loading may still run while the process exits.
FaceModels& models() {
    static FaceModels* shared = new FaceModels;
    return *shared;
}

std::unique_ptr<dlib::frontal_face_detector> makeDetector() {
    return std::make_unique<dlib::frontal_face_detector>(dlib::get_frontal_face_detector());
}

std::unique_ptr<dlib::shape_predictor> makeShapePredictor(const std::string& path) {
    auto predictor = std::make_unique<dlib::shape_predictor>();
    dlib::deserialize(path) >> *predictor;
    // Fewer parts would leave landmarks at the origin that every mask would then trust.
    if (predictor->num_parts() < kLandmarkCount) {
        GWLOG(gw::kGWLogLevelError, "face landmark model %s has %lu parts, %d needed", path.c_str(),
              predictor->num_parts(), kLandmarkCount);
        return nullptr;
    }
    return predictor;
}

// Runs on a background thread; nothing may escape it.
void loadModels(const std::string& path) {
    std::unique_ptr<dlib::frontal_face_detector> detector;
    std::unique_ptr<dlib::shape_predictor> predictor;
    try {
        gw::parallelFor(2, [&](size_t index) {
            try {
                if (index == 0)
                    detector = makeDetector();
                else
                    predictor = makeShapePredictor(path);
            } catch (const std::exception& e) {
                GWLOG(gw::kGWLogLevelError, "cannot load the face %s (%s): %s",
                      index == 0 ? "detector" : "landmark model", path.c_str(), e.what());
            }
        });
    } catch (...) {
        GWLOG(gw::kGWLogLevelError, "cannot load the face models");
    }
    FaceModels& m = models();
    {
        std::lock_guard lock(m.mutex);
        m.detector = std::move(detector);
        m.predictor = std::move(predictor);
        m.finished = true;
    }
    m.loadedCondition.notify_all();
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

void dlib_init(const char* path) {
    FaceModels& m = models();
    {
        std::lock_guard lock(m.mutex);
        if (m.started) return;
        m.started = true;
    }
    std::string ownPath = path ? path : "";
    gw::dispatchGlobal(gw::GlobalPriority::Background, [ownPath = std::move(ownPath)] { loadModels(ownPath); });
}

bool dlib_wait_until_loaded() {
    FaceModels& m = models();
    std::unique_lock lock(m.mutex);
    if (!m.started) return false;
    m.loadedCondition.wait(lock, [&] { return m.finished; });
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
    {
        std::lock_guard lock(m.mutex);
        if (!m.started) {
            GWLOG(gw::kGWLogLevelError, "face detection before the face models were loaded");
            return;
        }
    }
    if (!dlib_wait_until_loaded()) return;

    try {
        dlib::array2d<dlib::rgb_pixel> image(height, width);
        gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
            const float* src = pixels + y * static_cast<size_t>(width) * 4;
            dlib::rgb_pixel* row = &image[static_cast<long>(y)][0];
            for (int x = 0; x < width; ++x, src += 4)
                row[x] = dlib::rgb_pixel(toByte(src[1]), toByte(src[2]), toByte(src[3]));
        });

        // Held through the landmarks too: dlib_release_models frees the models under it.
        std::lock_guard detectorLock(m.detectorMutex);
        if (!m.detector || !m.predictor) return;  // released
        const std::vector<dlib::rectangle> rectangles = (*m.detector)(image, 0.0);

        const size_t count = rectangles.size();
        std::unique_ptr<dlib_face_t, FreeDeleter> records(
            static_cast<dlib_face_t*>(std::calloc(count == 0 ? 1 : count, sizeof(dlib_face_t))));
        if (!records) throw std::bad_alloc();
        // The predictor only reads its model, so the faces are fitted in parallel.
        gw::parallelFor(count, [&](size_t i) {
            const dlib::rectangle& box = rectangles[i];
            dlib_face_t& record = records.get()[i];
            record.face[0] = {static_cast<int32_t>(box.left()), static_cast<int32_t>(box.top())};
            record.face[1] = {static_cast<int32_t>(box.right()), static_cast<int32_t>(box.bottom())};
            const dlib::full_object_detection shape = (*m.predictor)(image, box);
            const unsigned long parts = std::min<unsigned long>(shape.num_parts(), kLandmarkCount);
            for (unsigned long k = 0; k < parts; ++k)
                record.points[k] = {static_cast<int32_t>(shape.part(k).x()), static_cast<int32_t>(shape.part(k).y())};
        });
        *faces = records.release();
        *faces_num = static_cast<int>(count);
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelError, "exception thrown! %s", e.what());
    }
}

void dlib_release_models() {
    if (!dlib_wait_until_loaded()) return;
    FaceModels& m = models();
    std::lock_guard detectorLock(m.detectorMutex);
    std::lock_guard lock(m.mutex);
    m.detector.reset();
    m.predictor.reset();
}
