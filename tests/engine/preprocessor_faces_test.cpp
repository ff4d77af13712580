// Face geometry in input coordinates and face protection of the preprocessor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/GWPreprocessor.h"
#include "engine_test_support.h"
#include "image/GWCropDescription.h"
#include "image/faces/GWFace.h"

using namespace gw;
using namespace gwtest;

namespace {

// A face whose landmarks span the box (x0, y0, w, h): jaw from the left to the right edge,
// the chin at the bottom, brows at the top; eyes and mouth centred where given.
GWFacePtr boxFace(int x0, int y0, int w, int h, Point eyeL, Point eyeR, Point mouth) {
    dlib_face_t r{};
    for (int i = 0; i < 68; ++i) r.points[i] = {x0 + w / 2, y0 + h / 2};
    r.points[0] = {x0, y0 + h / 3};
    r.points[16] = {x0 + w, y0 + h / 3};
    r.points[8] = {x0 + w / 2, y0 + h};
    r.points[19] = {x0 + w / 4, y0};
    for (int i = 36; i < 42; ++i) r.points[i] = {int32_t(eyeL.x), int32_t(eyeL.y)};
    for (int i = 42; i < 48; ++i) r.points[i] = {int32_t(eyeR.x), int32_t(eyeR.y)};
    for (int i = 48; i < 60; ++i) r.points[i] = {int32_t(mouth.x), int32_t(mouth.y)};
    return std::make_shared<GWFace>(r);
}

TEST(GWPreprocessorFaces, OriginalRectanglesFollowTheFaceBox) {
    GWPreprocessor pre;
    const auto face = boxFace(100, 50, 200, 100, {150, 80}, {250, 90}, {200, 130});
    pre.setImage(makeTestImage(400, 300), makeTestImage(400, 300), Size{400, 300}, Rect{{0, 0}, {400, 300}},
                 cam_data_t{}, {face});
    const auto g = pre.getOriginalFaceRects();
    ASSERT_EQ(g.faceRects.size(), 1u);
    EXPECT_EQ(g.faceRects[0], (Rect{{100, 50}, {200, 100}}));
    // Eye squares of 0.1 x 200 = 20 around the pupils, a mouth square of 80.
    ASSERT_EQ(g.eyeRects.size(), 2u);
    EXPECT_EQ(g.eyeRects[0], (Rect{{140, 70}, {20, 20}}));
    EXPECT_EQ(g.eyeRects[1], (Rect{{240, 80}, {20, 20}}));
    EXPECT_EQ(g.mouthRects[0], (Rect{{160, 90}, {80, 80}}));
    // atan2(10, 100) in degrees.
    EXPECT_NEAR(g.faceAngles[0], std::atan2(10.0, 100.0) * 180 / M_PI, 1e-4);
}

TEST(GWPreprocessorFaces, InputRectanglesOutsideTheCropAreZero) {
    GWPreprocessor pre;
    // A 100 x 150 input of the left-hand half of a 400 x 300 photo (crop y counted from the bottom).
    const auto inside = boxFace(20, 40, 100, 80, {50, 60}, {90, 60}, {70, 100});
    const auto outside = boxFace(260, 40, 100, 80, {290, 60}, {330, 65}, {310, 100});
    pre.setImage(makeTestImage(100, 150), makeTestImage(100, 150), Size{400, 300}, Rect{{0, 0}, {200, 300}},
                 cam_data_t{}, {inside, outside});
    const auto g = pre.getInputFaceRects();
    ASSERT_EQ(g.faceRects.size(), 2u);
    // Half scale: x' = x / 2, y' = (y - (300 - 1 - 300)) / 2 with truncating division.
    EXPECT_EQ(g.faceRects[0], (Rect{{10, 20}, {50, 40}}));
    EXPECT_EQ(g.faceRects[1], Rect{});
    EXPECT_EQ(g.eyeRects[2], Rect{});
    EXPECT_EQ(g.eyeRects[3], Rect{});
    EXPECT_EQ(g.mouthRects[1], Rect{});
    EXPECT_NEAR(g.faceAngles[1], std::atan2(5.0, 40.0) * 180 / M_PI, 1e-4);
}

TEST(GWPreprocessorFaces, ExcludeFacesBlendsOnceOverTheUnionOfFaceMasks) {
    const int w = 200, h = 120;
    GWPreprocessor pre;
    // Two overlapping faces.
    const auto a = boxFace(30, 20, 80, 80, {55, 45}, {85, 45}, {70, 80});
    const auto b = boxFace(80, 25, 80, 80, {105, 50}, {135, 50}, {120, 85});
    pre.setImage(makeTestImage(w, h), makeTestImage(w, h), Size{double(w), double(h)}, Rect{{0, 0}, {double(w), double(h)}},
                 cam_data_t{}, {a, b});
    std::vector<float> src(size_t(w) * h * 4), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = (i % 4 == 0) ? 0.25f : 0.9f;
        dst[i] = (i % 4 == 0) ? 0.75f : 0.1f + 0.001f * float(i % 7);
    }
    const std::vector<float> before = dst;
    std::vector<float> mask(size_t(w) * h, 0.0f);
    const Rect crop{{0, 0}, {double(w), double(h)}};
    for (const auto& f : {a, b}) f->getFaceMaskF(mask.data(), crop, Size{double(w), double(h)}, Size{double(w), double(h)}, 1, 1.1f);

    pre.excludeFaces(src.data(), dst.data(), w, h, 0.6f);
    size_t overlap = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const float m = 0.6f * mask[i];
        ASSERT_EQ(dst[i * 4], 0.75f) << "alpha untouched";
        for (int c = 1; c < 4; ++c)
            ASSERT_EQ(dst[i * 4 + c], before[i * 4 + c] + (src[i * 4 + c] - before[i * 4 + c]) * m) << i;
        overlap += mask[i] > 0.5f;
    }
    EXPECT_GT(overlap, 1000u);

    // Amount 0, or no faces: the destination stays.
    std::vector<float> same = before;
    pre.excludeFaces(src.data(), same.data(), w, h, 0.0f);
    EXPECT_EQ(same, before);
    pre.setImage(makeTestImage(w, h), makeTestImage(w, h), Size{double(w), double(h)}, Rect{{0, 0}, {double(w), double(h)}},
                 cam_data_t{}, {});
    pre.excludeFaces(src.data(), same.data(), w, h, 1.0f);
    EXPECT_EQ(same, before);
}

}  // namespace
