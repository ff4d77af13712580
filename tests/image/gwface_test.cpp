#include "image/faces/GWFace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face_photos.h"
#include "image/faces/face_masks.h"
#include "kernels/resample.h"

namespace {

using gw::GWFace;

gw::Rect rect(double x, double y, double width, double height) {
    return {x, y, width, height};
}

// Landmarks spread over a small box, then the given ones placed on top.
dlib_face_t landmarks(int x0, int y0, int size) {
    dlib_face_t record{};
    for (int i = 0; i < GWFace::kLandmarkCount; ++i) record.points[i] = {x0 + (i * 7) % size, y0 + (i * 13) % size};
    return record;
}

void setPoints(dlib_face_t& record, int first, std::initializer_list<dlib_face_point_t> points) {
    for (const dlib_face_point_t& p : points) record.points[first++] = p;
}

std::vector<float> zeroMask(int width, int height) {
    return std::vector<float>(static_cast<size_t>(width) * height, 0.0f);
}

float at(const std::vector<float>& mask, int width, int x, int y) {
    return mask[static_cast<size_t>(y) * width + x];
}

// The left eye as an axis-aligned rectangle from (100, 100) to (140, 120).
dlib_face_t rectangleEyeFace(int spread) {
    dlib_face_t record = landmarks(100, 100, spread);
    setPoints(record, 36, {{100, 100}, {120, 100}, {140, 100}, {140, 120}, {120, 120}, {100, 120}});
    return record;
}

TEST(GWFaceGeometry, CentresBoxAndAngle) {
    dlib_face_t record = landmarks(50, 60, 40);
    setPoints(record, 36, {{100, 100}, {104, 98}, {108, 98}, {112, 100}, {108, 102}, {104, 102}});
    setPoints(record, 42, {{200, 120}, {204, 118}, {208, 118}, {212, 120}, {208, 122}, {204, 122}});
    const GWFace face(record);

    EXPECT_EQ(face.getPupilCenterL(), (gw::Point{106, 100}));
    EXPECT_EQ(face.getPupilCenterR(), (gw::Point{206, 120}));
    // to <= from + 1: the landmark itself.
    EXPECT_EQ(face.getPointsCenterFrom(37, 37), (gw::Point{104, 98}));
    EXPECT_EQ(face.getPointsCenterFrom(37, 38), (gw::Point{104, 98}));
    EXPECT_FLOAT_EQ(face.getFaceAngle(), std::atan2(20.0f, 100.0f));

    int minX = 1 << 30, maxX = -minX, minY = minX, maxY = -minX;
    for (const dlib_face_point_t& p : record.points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    EXPECT_EQ(face.getAABB(), rect(minX, minY, maxX - minX, maxY - minY));

    const GWFace::PointList eye = face.getArrayFrom(36, 42);
    ASSERT_EQ(eye.size(), 6u);
    EXPECT_EQ(eye[3], (gw::Point{112, 100}));
    EXPECT_TRUE(face.getArrayFrom(42, 42).empty());
}

TEST(GWFaceGeometry, ArcRunsFromBToAAndBulgesUp) {
    const GWFace::PointList arc = GWFace::getArcFrom({0, 0}, {10, 0}, 1.25f, 10);
    ASSERT_EQ(arc.size(), 11u);
    EXPECT_NEAR(arc.front().x, 10, 1e-5);
    EXPECT_NEAR(arc.front().y, 0, 1e-5);
    EXPECT_NEAR(arc.back().x, 0, 1e-5);
    EXPECT_NEAR(arc.back().y, 0, 1e-5);
    // Middle: centre + s * r upwards (rows grow downwards).
    EXPECT_NEAR(arc[5].x, 5, 1e-5);
    EXPECT_NEAR(arc[5].y, -6.25, 1e-5);
    // A negative scale bulges downwards.
    EXPECT_NEAR(GWFace::getArcFrom({0, 0}, {10, 0}, -0.95f, 10)[5].y, 4.75, 1e-5);

    EXPECT_TRUE(GWFace::getArcFrom({0, 0}, {10, 0}, 1, -1).empty());
    const GWFace::PointList single = GWFace::getArcFrom({0, 0}, {10, 0}, 1, 0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], (gw::Point{10, 0}));
    // Coincident ends: every point is the end point, never NaN.
    for (const gw::Point& p : GWFace::getArcFrom({7, 3}, {7, 3}, 1.25f, 10)) EXPECT_EQ(p, (gw::Point{7, 3}));
}

TEST(GWFaceMasks, LandmarksMapThroughCropAndMaskSize) {
    struct Case {
        gw::Rect crop;
        gw::Size org, mask;
        gw::Point point;
        int x, y;
    };
    // Crop origin bottom-left: the crop's top row is org.height - (crop.y() + crop.height()).
    const Case cases[] = {
        {rect(0, 0, 640, 480), {640, 480}, {640, 480}, {17, 33}, 17, 33},
        {rect(200, 100, 400, 300), {1000, 800}, {200, 150}, {400, 500}, 100, 50},
        {rect(0, 0, 1000, 800), {1000, 800}, {100, 80}, {999.9, 15.7}, 99, 1},
        {rect(500, 0, 500, 800), {1000, 800}, {250, 400}, {100, 10}, -200, 5},
    };
    for (const Case& c : cases) {
        const gw::faces::CropMapping mapping = gw::faces::cropMapping(c.crop, c.org, c.mask);
        ASSERT_TRUE(mapping.valid());
        EXPECT_EQ(mapping.mapX(c.point.x), c.x) << c.point.x;
        EXPECT_EQ(mapping.mapY(c.point.y), c.y) << c.point.y;
    }
    EXPECT_FALSE(gw::faces::cropMapping(rect(0, 0, 0.5, 100), {100, 100}, {10, 10}).valid());

    // End to end: the eye (100..140 x 100..120) through a crop whose top-left is (20, 20) in
    // rows downwards, at half size, fills mask columns 40..59 and rows 41..50. The blur keeps
    // the centroid while it stays inside the mask.
    const GWFace face(rectangleEyeFace(10));
    const int mw = 100, mh = 100;
    std::vector<float> mask = zeroMask(mw, mh);
    face.getEyeLMaskF(mask.data(), rect(20, 380, 200, 200), {600, 600}, {double(mw), double(mh)}, 1.0f);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x) {
            const double v = at(mask, mw, x, y);
            sum += v, sx += v * x, sy += v * y;
        }
    ASSERT_GT(sum, 0);
    EXPECT_NEAR(sx / sum, 49.5, 0.01);
    EXPECT_NEAR(sy / sum, 45.5, 0.01);
}

TEST(GWFaceMasks, SoftEdgeRadiusIsAtLeastTenMaskPixels) {
    struct Case {
        int spread;      // width of the landmark box
        double orgSize;  // the mask covers the whole image at 1024 x 1024
        int radius;      // max(10, q * mw * (A / 500) * 2 / 1024) with q = 1
    };
    for (const Case& c : {Case{60, 1024, 10}, Case{5000, 1024 * 6, 20}}) {
        const double k = c.orgSize / 1024;  // full-size pixels per mask pixel
        const int origin = int(100 * k);
        dlib_face_t record = landmarks(origin, origin, c.spread);
        setPoints(record, 36,
                  {{origin, origin}, {int(120 * k), origin}, {int(140 * k), origin},
                   {int(140 * k), int(120 * k)}, {int(120 * k), int(120 * k)}, {origin, int(120 * k)}});
        record.points[16] = {origin + c.spread, origin};
        const GWFace face(record);
        ASSERT_EQ(face.getAABB().width(), c.spread);
        std::vector<float> mask = zeroMask(1024, 1024);
        face.getEyeLMaskF(mask.data(), rect(0, 0, c.orgSize, c.orgSize), {c.orgSize, c.orgSize},
                          {1024, 1024}, 1.0f);
        // The fill covers columns 100..139 of rows 101..120; the blur reaches radius columns.
        const float window = float((2 * c.radius + 1) * (2 * c.radius + 1));
        EXPECT_GT(at(mask, 1024, 100 - c.radius, 110), 0.5f * 20 / window) << c.spread;
        EXPECT_LT(at(mask, 1024, 100 - c.radius - 1, 110), 1e-6f) << c.spread;
        EXPECT_LT(at(mask, 1024, 110, 120 + c.radius + 1), 1e-6f) << c.spread;
    }
}

TEST(GWFaceMasks, DrawingTwiceEqualsDrawingOnceAndStacksByMaximum) {
    const GWFace face(rectangleEyeFace(80));
    const gw::Rect crop = rect(0, 0, 300, 300);
    const gw::Size size{300, 300};
    std::vector<float> once = zeroMask(300, 300), twice = zeroMask(300, 300);
    face.getEyesMaskF(once.data(), crop, size, size, 1.0f);
    face.getEyesMaskF(twice.data(), crop, size, size, 1.0f);
    face.getEyesMaskF(twice.data(), crop, size, size, 1.0f);
    EXPECT_EQ(0, std::memcmp(once.data(), twice.data(), once.size() * sizeof(float)));

    // A plane already at 1 stays at 1: the merge never lowers a value.
    std::vector<float> full(once.size(), 1.0f);
    face.getFaceSkinMaskF(full.data(), crop, size, size, 1.0f, 1.1f);
    EXPECT_TRUE(std::all_of(full.begin(), full.end(), [](float v) { return v == 1.0f; }));
}

TEST(GWFaceMasks, AWindowTargetHoldsTheSameValuesAsTheWholeMask) {
    const GWFace face(rectangleEyeFace(80));
    const gw::Rect crop = rect(0, 0, 300, 300);
    const gw::Size size{300, 300};
    std::vector<float> whole = zeroMask(300, 300), part = zeroMask(50, 40);
    const GWFace::PointList polygon = face.getArrayFrom(36, 42);
    const gw::faces::SoftPolygon plan = gw::faces::planSoftPolygon(crop, size, size, 1.0f, 80, polygon);
    gw::faces::drawSoftPolygon(gw::faces::wholeMask(whole.data(), {300, 300}), plan);
    // The window (95..145) x (95..135) cuts through the soft edge.
    gw::faces::drawSoftPolygon({part.data(), 95, 95, 50, 40}, plan);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(at(part, 50, x, y), at(whole, 300, 95 + x, 95 + y)) << x << "," << y;
}

TEST(GWFaceMasks, DegenerateInputDrawsNothingOrStaysFinite) {
    dlib_face_t record{};
    for (dlib_face_point_t& p : record.points) p = {50, 50};  // every landmark on one spot
    const GWFace face(record);
    const gw::Size size{100, 100};
    std::vector<float> mask = zeroMask(100, 100);
    face.getFaceSkinMaskF(mask.data(), rect(0, 0, 100, 100), size, size, 1.0f, 1.1f);
    face.getEyebrowsMaskF(mask.data(), rect(0, 0, 100, 100), size, size, 1.0f);
    face.getLipsMaskF(mask.data(), rect(0, 0, 100, 100), size, size, 1.0f);
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return std::isfinite(v) && v >= 0; }));

    // A crop below one pixel or an empty mask draws nothing (and divides by nothing).
    const GWFace real(rectangleEyeFace(80));
    std::vector<float> untouched = zeroMask(100, 100);
    real.getFaceMaskF(untouched.data(), rect(0, 0, 0.9, 100), size, size, 1.0f, 1.0f);
    real.getFaceMaskF(untouched.data(), rect(0, 0, 100, 0), size, size, 1.0f, 1.0f);
    real.getFaceMaskF(nullptr, rect(0, 0, 100, 100), size, {0, 0}, 1.0f, 1.0f);
    // A crop far from the face: every vertex maps outside the mask, beyond the blur's reach.
    real.getFaceSkinMaskF(untouched.data(), rect(2000, 2000, 100, 100), {4000, 4000}, size, 1.0f, 1.0f);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](float v) { return v == 0; }));
}

TEST(GWFaceLightness, MeasuresLumaInTheEyeMouthTriangle) {
    // A face filling most of a 200 x 200 image; the left half of the image dark, the right bright.
    dlib_face_t record{};
    const GWFace::PointList arc = GWFace::getArcFrom({20, 100}, {180, 100}, -1.0f, 16);
    for (int i = 0; i <= 16; ++i) record.points[i] = {int(arc[16 - i].x), int(arc[16 - i].y)};
    for (int i = 17; i < 68; ++i) record.points[i] = {100, 120};
    setPoints(record, 36, {{50, 80}, {55, 76}, {65, 76}, {70, 80}, {65, 84}, {55, 84}});
    setPoints(record, 42, {{130, 80}, {135, 76}, {145, 76}, {150, 80}, {145, 84}, {135, 84}});
    setPoints(record, 48, {{80, 150}, {90, 145}, {100, 146}, {110, 145}, {120, 150}, {110, 156},
                           {100, 158}, {90, 156}, {85, 150}, {100, 149}, {115, 150}, {100, 153}});
    GWFace face(record);

    std::vector<float> pixels(200 * 200 * 4);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const float v = x < 100 ? 0.2f : 0.8f;
            float* p = &pixels[(static_cast<size_t>(y) * 200 + x) * 4];
            p[0] = 1, p[1] = v, p[2] = v, p[3] = v;
        }
    face.getLightness(pixels.data(), 200, 200, 200, 200);
    ASSERT_TRUE(face.minV().has_value());
    EXPECT_NEAR(*face.minV(), 0.2f, 1e-5);
    EXPECT_NEAR(*face.maxV(), 0.8f, 1e-5);

    // Measured at half size against the full-size landmarks: the same triangle.
    std::vector<float> half(100 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            std::memcpy(&half[(static_cast<size_t>(y) * 100 + x) * 4], &pixels[(static_cast<size_t>(y) * 2 * 200 + x * 2) * 4],
                        4 * sizeof(float));
    face.getLightness(half.data(), 100, 100, 200, 200);
    ASSERT_TRUE(face.maxV().has_value());
    EXPECT_NEAR(*face.minV(), 0.2f, 1e-5);
    EXPECT_NEAR(*face.maxV(), 0.8f, 1e-5);

    // A face entirely outside the image has no measurement, not sentinel values.
    dlib_face_t away = record;
    for (dlib_face_point_t& p : away.points) p.x += 5000;
    GWFace outside(away);
    outside.getLightness(pixels.data(), 200, 200, 200, 200);
    EXPECT_FALSE(outside.minV().has_value());
    EXPECT_FALSE(outside.maxV().has_value());
}

// Real faces from the real model.
class GWFaceOnPhotos : public testing::Test {
protected:
    static void SetUpTestSuite() {
        facetest::useBuildTreeFaceModelCache();
        dlib_init(kDlibShapePredictorDefaultPath);
    }
};

TEST_F(GWFaceOnPhotos, LandmarksAreRescaledFromTheDetectionCopy) {
    const facetest::Photo photo = facetest::loadPhoto(facetest::kAstronautPath);
    ASSERT_GT(photo.width, 0) << "python3-skimage's astronaut.png is missing";
    const std::vector<GWFace> native =
        GWFace::detectFacesFromPixels(photo.argb.data(), photo.width, photo.height, photo.width, photo.height);
    ASSERT_EQ(native.size(), 1u);

    // A 3x photo (1536 px) is detected on a 1024 px area-averaged copy.
    const int big = photo.width * 3, small = 1024;
    std::vector<float> enlarged(static_cast<size_t>(big) * big * 4);
    for (int y = 0; y < big; ++y)
        for (int x = 0; x < big; ++x)
            std::memcpy(&enlarged[(static_cast<size_t>(y) * big + x) * 4],
                        &photo.argb[(static_cast<size_t>(y / 3) * photo.width + x / 3) * 4], 4 * sizeof(float));
    std::vector<float> copy(static_cast<size_t>(small) * small * 4);
    grfx::downsample<grfx::pixel_t>(enlarged.data(), copy.data(), big, big, small, small);
    const std::vector<GWFace> found = GWFace::detectFacesFromPixels(copy.data(), small, small, big, big);
    // At the larger scale the detector may also report a spurious second face; take the one
    // where the astronaut's face is.
    const gw::Point expected = native[0].landmark(30);
    auto noseDistance = [&](const GWFace& f) {
        return std::hypot(f.landmark(30).x - 3 * expected.x, f.landmark(30).y - 3 * expected.y);
    };
    ASSERT_FALSE(found.empty());
    const GWFace& rescaled = *std::min_element(found.begin(), found.end(),
                                               [&](const GWFace& a, const GWFace& b) { return noseDistance(a) < noseDistance(b); });
    const double tolerance = 0.05 * rescaled.getAABB().width();
    for (int i = 0; i < GWFace::kLandmarkCount; ++i) {
        EXPECT_NEAR(rescaled.landmark(i).x, 3 * native[0].landmark(i).x, tolerance) << i;
        EXPECT_NEAR(rescaled.landmark(i).y, 3 * native[0].landmark(i).y, tolerance) << i;
    }
    // The detector rectangle stays at detection scale.
    EXPECT_LE(rescaled.face().face[1].x, small);

    // A real face has a measured skin lightness inside 0..1.
    ASSERT_TRUE(native[0].maxV().has_value());
    EXPECT_GE(*native[0].minV(), 0.0f);
    EXPECT_LE(*native[0].minV(), *native[0].maxV());
    EXPECT_LE(*native[0].maxV(), 1.0f);

    // Face-region masks of a real face: the skin excludes the eyes, the lips lie in the mouth.
    const gw::Rect crop = rect(0, 0, photo.width, photo.height);
    const gw::Size size{double(photo.width), double(photo.height)};
    std::vector<float> faceMask = zeroMask(photo.width, photo.height), skin = faceMask, mouth = faceMask,
                       lips = faceMask;
    native[0].getFaceMaskF(faceMask.data(), crop, size, size, 1.0f, 1.0f);
    native[0].getFaceSkinMaskF(skin.data(), crop, size, size, 1.0f, 1.0f);
    native[0].getMouthMaskF(mouth.data(), crop, size, size, 1.0f);
    native[0].getLipsMaskF(lips.data(), crop, size, size, 1.0f);
    for (size_t i = 0; i < skin.size(); ++i) {
        ASSERT_LE(skin[i], faceMask[i] + 1e-6f) << i;
        ASSERT_LE(lips[i], mouth[i] + 1e-6f) << i;
    }
    // Skin = face x (1 - eyes-and-mouth): lowered at the eyes and the mouth, whole elsewhere.
    std::vector<float> features = zeroMask(photo.width, photo.height);
    native[0].getEyesMaskF(features.data(), crop, size, size, 1.0f);
    native[0].getMouthMaskF(features.data(), crop, size, size, 1.0f);
    for (const gw::Point p : {native[0].getPupilCenterL(), native[0].getPupilCenterR(), native[0].getMouthCenter()}) {
        const float e = at(features, photo.width, int(p.x), int(p.y));
        EXPECT_GT(e, 0.1f);
        EXPECT_FLOAT_EQ(at(skin, photo.width, int(p.x), int(p.y)), (1 - e) * at(faceMask, photo.width, int(p.x), int(p.y)));
    }
    const gw::Point bridge = native[0].landmark(29);
    const gw::Point nose = native[0].landmark(30);
    EXPECT_GT(at(faceMask, photo.width, int(nose.x), int(nose.y)), 0.9f);
    EXPECT_EQ(at(skin, photo.width, int(bridge.x), int(bridge.y)), at(faceMask, photo.width, int(bridge.x), int(bridge.y)));
}

TEST_F(GWFaceOnPhotos, DarkCircleCorrectionOnlyLightensUnderTheEyes) {
    const facetest::Photo photo = facetest::loadPhoto(facetest::kAstronautPath);
    ASSERT_GT(photo.width, 0);
    const std::vector<GWFace> faces =
        GWFace::detectFacesFromPixels(photo.argb.data(), photo.width, photo.height, photo.width, photo.height);
    ASSERT_EQ(faces.size(), 1u);
    const GWFace& face = faces[0];
    const gw::Size size{double(photo.width), double(photo.height)};
    const gw::Rect whole = rect(0, 0, photo.width, photo.height);
    const size_t n = photo.argb.size();

    // Amount 0: bit-identical, into another buffer and in place; alpha of the destination kept.
    std::vector<float> dst(n, 0.25f);
    face.fixDarkCirclesARGB(photo.argb.data(), dst.data(), whole, size, size, 0.0f);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], i % 4 == 0 ? 0.25f : photo.argb[i]) << i;
    std::vector<float> inPlace = photo.argb;
    face.fixDarkCirclesARGB(inPlace.data(), inPlace.data(), whole, size, size, 0.0f);
    EXPECT_EQ(0, std::memcmp(inPlace.data(), photo.argb.data(), n * sizeof(float)));

    // A positive amount never darkens, changes something under the eyes and nothing far away.
    std::fill(dst.begin(), dst.end(), 0.25f);
    face.fixDarkCirclesARGB(photo.argb.data(), dst.data(), whole, size, size, 1.0f);
    size_t lightened = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(dst[i], 0.25f);
            continue;
        }
        ASSERT_GE(dst[i], photo.argb[i]) << i;
        lightened += dst[i] > photo.argb[i];
    }
    EXPECT_GT(lightened, 30u);

    // Changes stay in the regions under the eyes: the outline below the corner line, enlarged
    // 1.3 times along it, reaching 1.5 * 0.475 L + 0.17 L below it, softened by radius 10.
    auto underAnEye = [&](int x, int y) {
        for (const auto& [a, c] : {std::pair{36, 39}, std::pair{42, 45}}) {
            const gw::Point p1 = face.landmark(a), p2 = face.landmark(c);
            const double length = std::hypot(p2.x - p1.x, p2.y - p1.y);
            const double mx = (p1.x + p2.x) / 2, my = (p1.y + p2.y) / 2, margin = 11 + 0.1 * length;
            if (std::abs(x - mx) <= 0.65 * length + margin && y >= std::min(p1.y, p2.y) - margin &&
                y <= my + 0.88 * length + margin)
                return true;
        }
        return false;
    };
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * photo.width + x) * 4;
            if (std::memcmp(&dst[i + 1], &photo.argb[i + 1], 3 * sizeof(float)) != 0) {
                ASSERT_TRUE(underAnEye(x, y)) << x << "," << y;
            }
        }

    // A magnified crop around the face into a buffer of its own size: still only lightening,
    // and the eyes, mapped into the buffer, still get some.
    const gw::Rect box = face.getAABB();
    const gw::Rect crop = rect(box.x() - 20, photo.height - (box.y() + box.height() + 20), box.width() + 40,
                                       box.height() + 40);
    const int cw = 150, ch = int(150 * crop.height() / crop.width());
    std::vector<float> cropPixels(static_cast<size_t>(cw) * ch * 4);
    grfx::downsample<grfx::pixel_t>(photo.argb.data(), cropPixels.data(), photo.width, photo.height, cw, ch);
    std::vector<float> cropDst = cropPixels;
    face.fixDarkCirclesARGB(cropPixels.data(), cropDst.data(), crop, size, {double(cw), double(ch)}, 1.0f);
    for (size_t i = 0; i < cropDst.size(); ++i) ASSERT_GE(cropDst[i], cropPixels[i]) << i;
    EXPECT_NE(cropDst, cropPixels);

    // A crop that leaves the eyes out leaves the source as it is.
    std::vector<float> away(static_cast<size_t>(cw) * ch * 4, 0.0f);
    face.fixDarkCirclesARGB(cropPixels.data(), away.data(), rect(0, 0, 100, 100), size, {double(cw), double(ch)}, 1.0f);
    for (size_t i = 0; i < away.size(); ++i) ASSERT_EQ(away[i], i % 4 == 0 ? 0.0f : cropPixels[i]) << i;

    // Coincident eye corners skip that eye instead of dividing by zero.
    dlib_face_t record = face.face();
    record.points[39] = record.points[36];
    record.points[45] = record.points[42];
    std::vector<float> flat = photo.argb;
    GWFace(record).fixDarkCirclesARGB(photo.argb.data(), flat.data(), whole, size, size, 1.0f);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(flat[i])) << i;
}

}  // namespace
