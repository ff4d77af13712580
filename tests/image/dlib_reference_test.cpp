// Our detection path against dlib called directly with the same detector, the same model and
// the same 8-bit image: the landmarks must be dlib's, to the pixel.
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "face_photos.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"
#include "image/faces/landmark_model.h"

namespace {

// Compares in two stages: first the whole detection path, with landmarks scaled to the photo's
// size, then the compact model alone on a grid of altered boxes in the copy's own coordinates.
TEST(DlibReference, LandmarksAreDlibsOnRealPhotosAndForMovedBoxes) {
    facetest::useBuildTreeFaceModelCache();
    dlib_init(kDlibShapePredictorDefaultPath);
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    dlib::deserialize(kDlibShapePredictorDefaultPath) >> predictor;
    // The compact model as the detection path loads it: from the cache when one is there.
    const std::optional<gw::FileDigest> digest = gw::fileDigest(kDlibShapePredictorDefaultPath);
    // Fatal, because the digest is dereferenced in the next statement.
    ASSERT_TRUE(digest);
    const auto compact =
        gw::faces::LandmarkModel::load(kDlibShapePredictorDefaultPath, *digest, facetest::buildTreeFaceModelCache());

    const std::string faces = facetest::kDlibFacesDir;
    // The last photo is wider than 1024 px and goes through the reduced detection copy.
    for (const std::string& path : {std::string(facetest::kAstronautPath), faces + "2008_001322.jpg",
                                    faces + "2009_004587.jpg", faces + "bald_guys.jpg"}) {
        const facetest::Photo photo = facetest::loadPhoto(path);
        ASSERT_GT(photo.width, 0) << path;
        // Both sides work from this same copy, so the reduction itself cannot cause a difference
        // between them.
        const gw::faces::DetectionCopy copy = gw::faces::reduceForDetection(photo.argb.data(), photo.width, photo.height);
        ASSERT_LE(copy.width, 1024);

        dlib::array2d<dlib::rgb_pixel> rgb(copy.height, copy.width);
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x) {
                const float* p = copy.pixels.data() + (static_cast<size_t>(y) * copy.width + x) * 4;
                // Truncates, then clamps: 0.5 gives 127 and 1.2 gives 306, held to 255. Alpha in
                // p[0] is left out below.
                auto byte = [](float v) { return static_cast<unsigned char>(std::clamp(int(v * 255.0f), 0, 255)); };
                rgb[y][x] = dlib::rgb_pixel(byte(p[1]), byte(p[2]), byte(p[3]));
            }
        const std::vector<dlib::rectangle> boxes = detector(rgb, 0.0);
        // Takes the copy's pixels together with the photo's size, since the landmarks come back in
        // photo coordinates.
        const std::vector<gw::GWFace> ours =
            gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, photo.width, photo.height);
        // Faces are paired by index, so both lists must have the same length and the same order.
        ASSERT_EQ(ours.size(), boxes.size()) << path;
        EXPECT_GT(ours.size(), 0u) << path;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const dlib::full_object_detection shape = predictor(rgb, boxes[i]);
            for (int k = 0; k < gw::GWFace::kLandmarkCount; ++k) {
                // Multiplies before dividing, in 64-bit integers, and drops the fraction: with a
                // photo 1500 wide and a copy 1000 wide, x = 333 gives 499, not 499.5. Both sides
                // are then whole numbers, so exact equality of doubles is a fair test.
                const double x = double(int64_t{photo.width} * shape.part(k).x() / copy.width);
                const double y = double(int64_t{photo.height} * shape.part(k).y() / copy.height);
                EXPECT_EQ(ours[i].landmark(k).x, x) << path << " face " << i << " landmark " << k;
                EXPECT_EQ(ours[i].landmark(k).y, y) << path << " face " << i << " landmark " << k;
            }
        }

        // Boxes moved, scaled and pushed over the border walk other branches of the trees and
        // sample pixels outside the image.
        const auto* bytes = static_cast<const uint8_t*>(dlib::image_data(rgb));
        int compared = 0;
        for (const dlib::rectangle& found : boxes)
            for (const double scale : {0.7, 1.0, 1.4})
                for (const long shift : {-40L, -9L, 0L, 13L, 55L}) {
                    // The box is resized about its own centre, then moved in opposite directions
                    // on the two axes. Integer division rounds towards zero: a shift of 13 moves
                    // it 13 right and 6 up, and -9 moves it 9 left and 4 down.
                    const dlib::rectangle box = dlib::translate_rect(
                        dlib::centered_rect(found, long(found.width() * scale), long(found.height() * scale)),
                        dlib::point(shift, -shift / 2));
                    const dlib::full_object_detection expected = predictor(rgb, box);
                    // dlib rectangles include their right and bottom edges, and the corners are
                    // passed on unchanged.
                    const std::vector<dlib_face_point_t> got =
                        (*compact)(bytes, copy.width, copy.height, {box.left(), box.top(), box.right(), box.bottom()});
                    // Checked before the loop indexes both results by the same k.
                    ASSERT_EQ(got.size(), expected.num_parts());
                    for (unsigned long k = 0; k < expected.num_parts(); ++k) {
                        // Fatal, unlike the checks on the detected faces, so one wrong box does
                        // not report every remaining part and box.
                        ASSERT_EQ(got[k].x, expected.part(k).x()) << path << " box " << box << " part " << k;
                        ASSERT_EQ(got[k].y, expected.part(k).y()) << path << " box " << box << " part " << k;
                    }
                    ++compared;
                }
        // Three scales times five shifts make 15 boxes a face, so two faces give 30. The count
        // shows that the nested loops really ran.
        EXPECT_EQ(compared, 15 * int(boxes.size()));
    }
}

}  // namespace
