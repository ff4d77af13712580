/*
 * Exercises the C-style face detection calls on synthetic images and on one real photo, including
 * concurrent use, rejected arguments and unusable model files. Detections pass through detect(),
 * which copies the returned records into a vector and frees the original array. The model is
 * process-wide state, set up by choosing a cache folder and then calling dlib_init. The ordinary
 * tests therefore share one load, while tests that need another model state do their loading in
 * child processes and report back through the exit code.
 */
#include "image/faces/dlib_face_detection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include <dlib/image_processing/frontal_face_detector.h>

#include "face_photos.h"
#include "platform/error.h"

namespace {

// Owns copies of the records, so a result outlives the array it came from and can be assigned from
// a worker thread.
struct Detection {
    std::vector<dlib_face_t> faces;
};

// Expects width * height * 4 floats. The count starts at -1, so only a positive count written by
// the call leads to records being read; otherwise the result is empty.
Detection detect(const std::vector<float>& argb, int width, int height) {
    dlib_face_t* records = nullptr;
    int count = -1;
    dlib_face_detection(argb.data(), width, height, &records, &count);
    Detection d;
    if (count > 0) d.faces.assign(records, records + count);
    // The caller owns the array and releases it with free, after the copy above. Freeing null does
    // nothing, so an image without faces needs no branch.
    std::free(records);
    return d;
}

// Compares the records byte by byte and in order: the same faces listed in another order count as
// different.
bool sameFaces(const Detection& a, const Detection& b) {
    if (a.faces.size() != b.faces.size()) return false;
    for (size_t i = 0; i < a.faces.size(); ++i)
        if (std::memcmp(&a.faces[i], &b.faces[i], sizeof(dlib_face_t)) != 0) return false;
    return true;
}

class DlibFaceDetection : public testing::Test {
protected:
    // Runs once before the first test of this fixture. The cache folder is chosen before dlib_init
    // so that it is in place when loading starts. Nothing waits for the load here, so the tests
    // rely on detection working straight after dlib_init.
    static void SetUpTestSuite() {
        facetest::useBuildTreeFaceModelCache();
        dlib_init(kDlibShapePredictorDefaultPath);
    }
};

TEST_F(DlibFaceDetection, PlainImagesHaveNoFaces) {
    struct Case {
        const char* name;
        float value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Out-of-range and NaN values must clamp, not wrap or hit undefined conversions.
    for (const Case& c : {Case{"black", 0.0f}, Case{"white", 1.0f}, Case{"above one", 7.5f},
                          Case{"negative", -3.0f}, Case{"NaN", nan}, Case{"infinite", INFINITY}}) {
        const int width = 640, height = 480;
        // The value fills all four channels, alpha included. The cast makes the product a size_t:
        // 640 * 480 * 4 gives 1,228,800 floats.
        std::vector<float> argb(static_cast<size_t>(width) * height * 4, c.value);
        EXPECT_TRUE(detect(argb, width, height).faces.empty()) << c.name;
    }
}

TEST_F(DlibFaceDetection, AstronautHasOneFaceWithOrderedLandmarks) {
    const facetest::Photo photo = facetest::loadPhoto(facetest::kAstronautPath);
    ASSERT_GT(photo.width, 0) << "python3-skimage's astronaut.png is missing";
    const Detection first = detect(photo.argb, photo.width, photo.height);
    // Fatal, because faces[0] is read next.
    ASSERT_EQ(first.faces.size(), 1u);
    const dlib_face_t& face = first.faces[0];

    // The detector box holds the eyes, nose and mouth; the jaw may reach a little beyond it.
    const int left = face.face[0].x, top = face.face[0].y, right = face.face[1].x, bottom = face.face[1].y;
    ASSERT_LT(left, right);
    ASSERT_LT(top, bottom);
    // A fifth of the box on each side, in whole pixels: a box 203 wide allows the jaw 40 pixels
    // beyond it.
    const int slackX = (right - left) / 5, slackY = (bottom - top) / 5;
    for (int i = 0; i < 68; ++i) {
        const dlib_face_point_t p = face.points[i];
        // In the 68-point layout 0 to 16 trace the jaw; brows, nose, eyes and mouth follow from 17
        // and get no slack.
        const bool inner = i >= 17;
        const int sx = inner ? 0 : slackX, sy = inner ? 0 : slackY;
        EXPECT_TRUE(p.x >= left - sx && p.x <= right + sx && p.y >= top - sy && p.y <= bottom + sy)
            << "landmark " << i << " at " << p.x << "," << p.y;
    }
    // Each extreme starts at the opposite end of the range, so the first point replaces it. Points
    // 36 to 41 are the eye on the left of the image, 42 to 47 the one on the right; comparing the
    // extremes shows that the eyes do not overlap at all.
    int leftEyeMaxX = std::numeric_limits<int>::min(), rightEyeMinX = std::numeric_limits<int>::max();
    for (int i = 36; i <= 41; ++i) leftEyeMaxX = std::max(leftEyeMaxX, face.points[i].x);
    for (int i = 42; i <= 47; ++i) rightEyeMinX = std::min(rightEyeMinX, face.points[i].x);
    EXPECT_LT(leftEyeMaxX, rightEyeMinX);
    // The eyes lie above the mouth and the nose tip between the eyes.
    EXPECT_LT(face.points[37].y, face.points[51].y);
    // Point 30 is the nose tip, 39 and 42 the inner corners of the eyes.
    EXPECT_GT(face.points[30].x, face.points[39].x);
    EXPECT_LT(face.points[30].x, face.points[42].x);
    // The eye positions are in points 36 to 47; these separate fields are expected to stay zero.
    EXPECT_EQ(face.eyel.x, 0);
    EXPECT_EQ(face.eyer.y, 0);

    // Concurrent detections share the detector and must all see the same faces.
    std::vector<Detection> results(4);
    // The results vector has its full size before the threads start, so each thread writes to its
    // own element and none moves. The joins must come before the comparison, which reads those
    // elements.
    std::vector<std::thread> threads;
    for (Detection& r : results)
        threads.emplace_back([&] { r = detect(photo.argb, photo.width, photo.height); });
    for (std::thread& t : threads) t.join();
    for (const Detection& r : results) EXPECT_TRUE(sameFaces(r, first));
}

TEST_F(DlibFaceDetection, RejectsMissingOutputsAndAcceptsEmptyImages) {
    dlib_face_t* records = nullptr;
    int count = 0;
    const float pixel[4] = {1, 0, 0, 0};
    EXPECT_THROW(dlib_face_detection(pixel, 1, 1, nullptr, &count), gw::PreconditionError);
    EXPECT_THROW(dlib_face_detection(pixel, 1, 1, &records, nullptr), gw::PreconditionError);
    // Null pixels are accepted when the image has no area.
    dlib_face_detection(nullptr, 0, 0, &records, &count);
    EXPECT_EQ(count, 0);
    std::free(records);
}

// Model loading failures run in a fresh process, where no model has been loaded yet.
class DlibFaceModelFailure : public testing::Test {
protected:
    // In this style the child starts the test binary anew and runs the test body from the top,
    // instead of continuing from a fork of the parent with whatever it had loaded.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Loads no model itself, so the count reflects the state the calling process has set up.
    static int facesOnAstronaut() {
        const facetest::Photo photo = facetest::loadPhoto(facetest::kAstronautPath);
        return static_cast<int>(detect(photo.argb, photo.width, photo.height).faces.size());
    }
};

TEST_F(DlibFaceModelFailure, UnusableModelsFindNoFacesAndTheProcessLives) {
    const std::filesystem::path broken = std::filesystem::temp_directory_path() / "gw_broken_landmarks.dat";
    {
        // Children run this block again and write the same bytes while the parent waits for them.
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a shape predictor", f);
        std::fclose(f);
    }
    for (const std::string& path : {std::string("/nonexistent/shape_predictor.dat"), broken.string()}) {
        // The child exits with 0 only if loading is reported as failed and detection then finds no
        // face. A crash or a hit gives another status and fails the check.
        EXPECT_EXIT(
            {
                facetest::useBuildTreeFaceModelCache();
                dlib_init(path.c_str());
                const bool loaded = dlib_wait_until_loaded();
                std::exit(!loaded && facesOnAstronaut() == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << path;
    }
    std::filesystem::remove(broken);
    // Detection before any loading started finds nothing instead of failing.
    EXPECT_EXIT(std::exit(facesOnAstronaut() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

// The detector is kept in the face model cache folder in dlib's plain serialisation. Made
// anew, read back and read past when damaged, it finds dlib's own faces on the astronaut.
TEST_F(DlibFaceModelFailure, TheDetectorKeptInTheCacheFindsDlibsFaces) {
    const facetest::Photo photo = facetest::loadPhoto(facetest::kAstronautPath);
    ASSERT_GT(photo.width, 0);
    dlib::array2d<dlib::rgb_pixel> rgb(photo.height, photo.width);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const float* p = &photo.argb[(size_t(y) * photo.width + x) * 4];
            // Skips alpha in p[0] and truncates, so 0.5 becomes 127. There is no clamp, so the
            // photo's values must lie between 0 and 1.
            rgb[y][x] = dlib::rgb_pixel(uint8_t(p[1] * 255.0f), uint8_t(p[2] * 255.0f), uint8_t(p[3] * 255.0f));
        }
    dlib::frontal_face_detector reference = dlib::get_frontal_face_detector();
    const std::vector<dlib::rectangle> boxes = reference(rgb, 0.0);
    ASSERT_EQ(boxes.size(), 1u);

    // The child processes of the death tests run this test again: they take the parent's folder.
    const char* kFolderVariable = "GW_TEST_FACE_MODEL_FOLDER";
    std::filesystem::path folder;
    std::shared_ptr<void> removeFolder;  // the parent's, also when an assertion returns early
    if (const char* given = std::getenv(kFolderVariable)) {
        folder = given;
    } else {
        std::string name = (std::filesystem::temp_directory_path() / "gw_face_models_XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable name.data().
        folder = ::mkdtemp(name.data());
        ::setenv(kFolderVariable, folder.c_str(), 1);
        // A shared_ptr runs its deleter even for a null pointer, which makes it a scope guard. The
        // error code keeps the clean-up from throwing.
        removeFolder.reset(static_cast<void*>(nullptr), [folder, kFolderVariable](void*) {
            ::unsetenv(kFolderVariable);
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
    }
    // Children repeat the copy and find the files already there; the error code turns that, or a
    // missing source folder, into a quiet skip.
    std::error_code ec;
    // The landmark model's compact form is copied in: it has tests of its own.
    for (const auto& entry : std::filesystem::directory_iterator(facetest::buildTreeFaceModelCache(), ec))
        if (entry.path().extension() == ".landmarks")
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(), ec);
    // Called only inside the children, so each state begins with a process that has loaded
    // nothing. The corners must match dlib's exactly.
    const auto sameBoxes = [&] {
        dlib_set_face_model_cache_folder(folder.c_str());
        dlib_init(kDlibShapePredictorDefaultPath);
        const Detection d = detect(photo.argb, photo.width, photo.height);
        if (d.faces.size() != 1) return false;
        const dlib_face_t& f = d.faces[0];
        return f.face[0].x == boxes[0].left() && f.face[0].y == boxes[0].top() &&
               f.face[1].x == boxes[0].right() && f.face[1].y == boxes[0].bottom();
    };
    std::filesystem::path kept;
    for (const char* state : {"made", "read back", "damaged"}) {
        // The child for this state walks the loop from the start: it skips the earlier checks,
        // finds the kept file again and overwrites the same last byte with the same value, so the
        // damage stands and the file's length is unchanged.
        if (std::string(state) == "damaged") {
            std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(-1, std::ios::end);
            file.put('\x5a');
        }
        EXPECT_EXIT(std::exit(sameBoxes() ? 0 : 1), testing::ExitedWithCode(0), "") << state;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("frontal_face_detector-", 0) == 0) kept = entry.path();
        ASSERT_FALSE(kept.empty()) << state;
    }
}

}  // namespace
