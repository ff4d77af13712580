/*
 * Faces found in a reduced image are kept as 68 landmarks in original-image pixels, and soft masks
 * and a brightness range are derived from them. Detection rescales the landmarks first and then
 * measures lightness for each face in parallel, which itself draws the skin mask. Mask methods
 * pick a landmark range or build an outline, and pass it through softPolygon, which plans the
 * polygon and draws it into a whole mask or a window of one. Lips and skin are composed in
 * temporary planes before they are merged into the target. The plan also yields the window that
 * maskReach reports without drawing.
 */
#include "image/faces/GWFace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "image/faces/face_masks.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace {

// Landmark ranges of the standard 68-point order.
constexpr int kJawFirst = 0, kJawLast = 16;
// Five points each, 17 to 21 and 22 to 26. eyebrowBand relies on the points of a brow following
// one another along it.
constexpr int kBrowLeft = 17, kBrowRight = 22, kBrowPoints = 5;
// Ranges are half-open, so the end of one is the start of the next: 36 to 41, 42 to 47, and the
// mouth from 48.
constexpr int kEyeL = 36, kEyeR = 42, kEyeEnd = 48;
// Points 48 to 59 form the outer ring of the mouth and 60 to 67 the inner one, which serves as the
// teeth area.
constexpr int kMouth = 48, kTeeth = 60, kMouthEnd = 68;

// The starting minimum lies above the starting maximum. That inverted pair is how minV and maxV
// recognise that no pixel has been sampled.
constexpr float kNoMinV = 10000000.0f;
constexpr float kNoMaxV = -10000000.0f;

struct Vec2f {
    float x, y;
};

// Unit vector, or zero for a zero vector (coincident points have no direction).
Vec2f normalized(float x, float y) {
    const float length = std::sqrt(x * x + y * y);
    // The negated comparison also catches NaN, which a plain test for length <= 0 would let
    // through.
    if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f};
    return {x / length, y / length};
}

}  // namespace

namespace gw {

GWFace::GWFace(const dlib_face_t& face) : face_(face) {}

std::vector<GWFace> GWFace::detectFacesFromPixels(const float* pixels, int width, int height, int widthOrg,
                                                  int heightOrg) {
    std::vector<GWFace> faces;
    if (width <= 0 || height <= 0) return faces;
    dlib_face_t* records = nullptr;
    int count = 0;
    dlib_face_detection(pixels, width, height, &records, &count);
    // The records are released with free, also when something below throws. The faces hold copies,
    // so they outlive the array.
    std::unique_ptr<dlib_face_t, decltype(&std::free)> owner(records, &std::free);
    faces.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Scaling works on a copy and takes the landmarks from detection pixels to original ones:
        // x = 320 in an image 640 wide becomes 2000 in one 4000 wide. The division drops the
        // fraction.
        dlib_face_t record = records[i];
        // The product first, in 64 bits, so that large photos cannot overflow.
        for (dlib_face_point_t& p : record.points) {
            p.x = static_cast<int32_t>(int64_t{widthOrg} * p.x / width);
            p.y = static_cast<int32_t>(int64_t{heightOrg} * p.y / height);
        }
        faces.emplace_back(record);
    }
    // This runs once the vector is complete, so no face moves in memory while threads work on it.
    // Each task writes to its own face and only reads the shared pixels.
    gw::parallelFor(faces.size(), [&](size_t i) { faces[i].getLightness(pixels, width, height, widthOrg, heightOrg); });
    return faces;
}

std::vector<GWFace> GWFace::detectFacesFromPixelsRCR(const float*, int, int, int, int) {
    return {};
}

gw::Point GWFace::landmark(int index) const {
    GW_REQUIRE(index >= 0 && index < kLandmarkCount, "landmark index in 0..67");
    return {static_cast<double>(face_.points[index].x), static_cast<double>(face_.points[index].y)};
}

std::optional<float> GWFace::minV() const {
    // An inverted pair means that getLightness left early or that no pixel passed its tests, so
    // there is no value to give.
    if (minV_ > maxV_) return std::nullopt;
    return minV_;
}

std::optional<float> GWFace::maxV() const {
    if (minV_ > maxV_) return std::nullopt;
    return maxV_;
}

gw::Rect GWFace::getAABB() const {
    int32_t minX = face_.points[0].x, maxX = minX;
    int32_t minY = face_.points[0].y, maxY = minY;
    for (const dlib_face_point_t& p : face_.points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Converting to double before subtracting keeps the extents clear of integer overflow. They
    // are differences of coordinates, so points that share one x give a width of 0.
    return {double(minX), double(minY), double(maxX) - minX, double(maxY) - minY};
}

gw::Point GWFace::getPointsCenterFrom(int from, int to) const {
    GW_REQUIRE(from >= 0 && from < kLandmarkCount, "from in 0..67");
    // The range excludes to. An empty, reversed or single-point range falls back to the first
    // landmark, which also keeps the division below from meeting a zero count.
    if (to <= from + 1) return landmark(from);
    GW_REQUIRE(to <= kLandmarkCount, "to at most 68");
    double sx = 0, sy = 0;
    for (int i = from; i < to; ++i) {
        sx += face_.points[i].x;
        sy += face_.points[i].y;
    }
    return {sx / (to - from), sy / (to - from)};
}

gw::Point GWFace::getPupilCenterL() const {
    // The pupil is taken as the mean of the six points around the eye, so it follows the outline
    // of the eye and not the direction of the gaze.
    return getPointsCenterFrom(kEyeL, kEyeR);
}

gw::Point GWFace::getPupilCenterR() const {
    return getPointsCenterFrom(kEyeR, kEyeEnd);
}

gw::Point GWFace::getMouthCenter() const {
    return getPointsCenterFrom(kMouth, kTeeth);
}

float GWFace::getFaceAngle() const {
    const gw::Point l = getPupilCenterL(), r = getPupilCenterR();
    // Radians, 0 when both eyes have the same y with the right one at the larger x, and positive
    // when the right one has the larger y.
    return std::atan2(static_cast<float>(r.y - l.y), static_cast<float>(r.x - l.x));
}

GWFace::PointList GWFace::getArrayFrom(int a, int b) const {
    PointList points;
    // An empty or reversed range returns before the bounds check, so it is accepted whatever its
    // values.
    if (a >= b) return points;
    GW_REQUIRE(a >= 0 && b <= kLandmarkCount, "landmark range inside 0..68");
    for (int i = a; i < b; ++i) points.push_back(landmark(i));
    return points;
}

GWFace::PointList GWFace::getArcFrom(gw::Point a, gw::Point b, float scaleUp, int pointsCount) {
    PointList points;
    if (pointsCount < 0) return points;
    const float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    points.reserve(static_cast<size_t>(pointsCount) + 1);
    // Without a direction between the end points the axes below cannot be formed. The count of
    // points stays the same as for a normal arc, so callers need no special case.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        // Coincident end points: the arc shrinks to the point.
        points.assign(static_cast<size_t>(pointsCount) + 1, gw::Point{ax, ay});
        return points;
    }
    const float ux = dx / length, uy = dy / length;
    const float mx = (ax + bx) / 2.0f, my = (ay + by) / 2.0f;
    const float r = length / 2.0f;
    const float h = scaleUp * r;
    // Half an ellipse, walked from b to a in pointsCount steps, hence one point more than steps.
    // From a = (0, 0) to b = (100, 0) with a scale of 1.25, r is 50 and h is 62.5: the first point
    // is (100, 0), the middle one (50, -62.5) and the last (0, 0), up to rounding.
    for (int i = 0; i <= pointsCount; ++i) {
        const float theta = pointsCount == 0 ? 0.0f : static_cast<float>(i * M_PI / pointsCount);
        const float c = std::cos(theta), s = std::sin(theta);
        points.push_back({mx + c * r * ux + s * h * uy, my + c * r * uy + s * h * -ux});
    }
    return points;
}

void GWFace::getMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale, const PointList& points) const {
    softPolygon(faces::wholeMask(mask, faces::pixelGrid(maskSize)), cropRect, orgSize, maskSize, blurRadiusScale,
                points);
}

void GWFace::softPolygon(const faces::MaskTarget& target, const gw::Rect& cropRect, const gw::Size& orgSize,
                         const gw::Size& maskSize, float blurRadiusScale, const PointList& points) const {
    // The width of the landmark box goes into the plan along with the points. maskReach passes the
    // same value, and the two have to agree for its windows to match what is drawn here.
    faces::drawSoftPolygon(target, faces::planSoftPolygon(cropRect, orgSize, maskSize, blurRadiusScale,
                                                          getAABB().width(), points));
}

void GWFace::getEyeLMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale) const {
    getMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kEyeL, kEyeR));
}

void GWFace::getEyeRMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale) const {
    getMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kEyeR, kEyeEnd));
}

void GWFace::getEyesMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale) const {
    // Both eyes go into the same buffer one after the other, so the second drawing has to leave
    // the first in place.
    getEyeLMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale);
    getEyeRMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale);
}

void GWFace::getMouthMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                           const gw::Size& maskSize, float blurRadiusScale) const {
    getMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kMouth, kTeeth));
}

void GWFace::getTeethMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                           const gw::Size& maskSize, float blurRadiusScale) const {
    getMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kTeeth, kMouthEnd));
}

void GWFace::getLipsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale) const {
    drawMaskF(Region::Lips, faces::wholeMask(mask, faces::pixelGrid(maskSize)), cropRect, orgSize, maskSize,
              blurRadiusScale);
}

void GWFace::drawMaskF(Region region, const faces::MaskTarget& target, const gw::Rect& cropRect,
                       const gw::Size& orgSize, const gw::Size& maskSize, float blurRadiusScale,
                       float sizeScale) const {
    auto draw = [&](const faces::MaskTarget& t, float blur, const PointList& points) {
        softPolygon(t, cropRect, orgSize, maskSize, blur, points);
    };
    // The blur factors and point lists here are repeated in maskReach. A change to one without the
    // other would make the reported reach differ from the area drawn. The brows use a fixed blur
    // of 1, and sizeScale affects only the two face regions.
    switch (region) {
    case Region::EyeL: return draw(target, blurRadiusScale, getArrayFrom(kEyeL, kEyeR));
    case Region::EyeR: return draw(target, blurRadiusScale, getArrayFrom(kEyeR, kEyeEnd));
    case Region::EyebrowL: return draw(target, 1.0f, eyebrowBand(true));
    case Region::EyebrowR: return draw(target, 1.0f, eyebrowBand(false));
    case Region::Teeth: return draw(target, blurRadiusScale, getArrayFrom(kTeeth, kMouthEnd));
    case Region::Face: return draw(target, blurRadiusScale * 5.0f, faceOutline(sizeScale));
    case Region::FaceSkin: return faceSkin(target, cropRect, orgSize, maskSize, blurRadiusScale, sizeScale);
    case Region::Lips: {
        const faces::PixelGrid grid{target.width, target.height};
        if (!grid.valid() || !faces::pixelGrid(maskSize).valid()) return;
        // The teeth have to be taken out of the mouth before the result meets the target, which
        // may already hold other regions. Drawing straight into the target would mix them up.
        grfx::Plane mouth = faces::zeroedPlane(grid), teeth = faces::zeroedPlane(grid);
        auto within = [&](grfx::Plane& plane) {
            // The temporary planes take over the target's origin and size, so index i means the
            // same pixel in all three buffers.
            return faces::MaskTarget{plane.data(), target.x, target.y, grid.width, grid.height};
        };
        draw(within(mouth), blurRadiusScale, getArrayFrom(kMouth, kTeeth));
        draw(within(teeth), blurRadiusScale, getArrayFrom(kTeeth, kMouthEnd));
        faces::mergeMax(target.data, grid, [&](size_t i) {
            const float m = mouth.data()[i];
            // This is m * (1 - teeth): a mouth value of 1 over a teeth value of 0.25 leaves 0.75.
            return (0.0f - m) * teeth.data()[i] + m;
        });
        return;
    }
    }
}

faces::PixelBox GWFace::maskReach(std::initializer_list<Region> regions, const gw::Rect& cropRect,
                                  const gw::Size& orgSize, const gw::Size& maskSize, float blurRadiusScale,
                                  float sizeScale) const {
    // Starting inside out lets the first window replace every side through min and max, with no
    // separate first case.
    faces::PixelBox reach{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    auto add = [&](float blur, const PointList& points) {
        const faces::PixelBox w =
            faces::planSoftPolygon(cropRect, orgSize, maskSize, blur, getAABB().width(), points).window;
        // An empty window is skipped, as its coordinates would otherwise stretch the union.
        // Windows (10, 10, 50, 40) and (70, 12, 110, 42) join to (10, 10, 110, 42).
        if (w.empty()) return;
        reach = {std::min(reach.x0, w.x0), std::min(reach.y0, w.y0), std::max(reach.x1, w.x1),
                 std::max(reach.y1, w.y1)};
    };
    for (Region region : regions) switch (region) {
        case Region::EyeL: add(blurRadiusScale, getArrayFrom(kEyeL, kEyeR)); break;
        case Region::EyeR: add(blurRadiusScale, getArrayFrom(kEyeR, kEyeEnd)); break;
        case Region::EyebrowL: add(1.0f, eyebrowBand(true)); break;
        case Region::EyebrowR: add(1.0f, eyebrowBand(false)); break;
        case Region::Teeth: add(blurRadiusScale, getArrayFrom(kTeeth, kMouthEnd)); break;
        case Region::Lips: add(blurRadiusScale, getArrayFrom(kMouth, kTeeth)); break;  // within the mouth
        // The skin is the face less the features.
        case Region::Face:
        case Region::FaceSkin: add(blurRadiusScale * 5.0f, faceOutline(sizeScale)); break;
        }
    // When no region contributed, the starting extremes must not reach the caller, who gets a
    // default box instead.
    return reach.empty() ? faces::PixelBox{} : reach;
}

GWFace::PointList GWFace::eyebrowBand(bool isLeft) const {
    const int first = isLeft ? kBrowLeft : kBrowRight;
    Vec2f p[kBrowPoints];
    for (int i = 0; i < kBrowPoints; ++i)
        p[i] = {static_cast<float>(face_.points[first + i].x), static_cast<float>(face_.points[first + i].y)};
    // The thickness follows the size of the face: a landmark box 200 wide gives t = 4, so the band
    // extends 8 to one side of the brow line and 4 to the other.
    const float t = static_cast<float>(getAABB().width()) / 50.0f;

    Vec2f segment[kBrowPoints - 1];
    for (int i = 0; i < kBrowPoints - 1; ++i) {
        const Vec2f d = {p[i + 1].x - p[i].x, p[i + 1].y - p[i].y};
        // A quarter turn of the segment gives its normal; a segment along +x has (0, 1).
        // Coincident neighbours give a zero vector.
        segment[i] = normalized(-d.y, d.x);
    }
    Vec2f normal[kBrowPoints];
    normal[0] = segment[0];
    normal[kBrowPoints - 1] = segment[kBrowPoints - 2];
    // Inner points take the direction halfway between their two segments, which keeps the band
    // from breaking at a bend. If one segment is zero, the other's normal is used alone.
    for (int i = 1; i < kBrowPoints - 1; ++i)
        normal[i] = normalized(segment[i - 1].x + segment[i].x, segment[i - 1].y + segment[i].y);

    PointList band;
    band.reserve(2 * kBrowPoints);
    // One side is walked backwards and the other forwards, so the ten points form a closed loop;
    // the same direction twice would make the outline cross itself.
    for (int i = kBrowPoints - 1; i >= 0; --i)
        band.push_back({p[i].x + 2.0f * t * normal[i].x, p[i].y + 2.0f * t * normal[i].y});
    for (int i = 0; i < kBrowPoints; ++i)
        band.push_back({p[i].x - t * normal[i].x, p[i].y - t * normal[i].y});
    return band;
}

void GWFace::getEyebrowsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                              const gw::Size& maskSize, float, bool isLeft) const {
    // The blur stays at 1 whatever the caller passes, matching the brow regions in drawMaskF.
    getMaskF(mask, cropRect, orgSize, maskSize, 1.0f, eyebrowBand(isLeft));
}

void GWFace::getEyebrowsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                              const gw::Size& maskSize, float blurRadiusScale) const {
    getEyebrowsMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, true);
    getEyebrowsMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale, false);
}

GWFace::PointList GWFace::faceOutline(float sizeScale) const {
    // The arc runs from landmark 16 over the open side of the jaw to landmark 0, and the jaw
    // points 1 to 15 carry on from there. The loop closes on 16 with no point repeated: 11 arc
    // points and 15 jaw points.
    PointList outline = getArcFrom(landmark(kJawFirst), landmark(kJawLast), 1.25f, 10);
    for (int i = kJawFirst + 1; i < kJawLast; ++i) outline.push_back(landmark(i));
    double cx = 0, cy = 0;
    for (const gw::Point& p : outline) {
        // Only the centre is built from truncated coordinates; the points themselves keep their
        // fractions when they are scaled.
        cx += gw::faces::truncateToInt(p.x);
        cy += gw::faces::truncateToInt(p.y);
    }
    cx /= static_cast<double>(outline.size());
    cy /= static_cast<double>(outline.size());
    // Points move along the line from the centre, so at 1.1 a point 100 away ends up 110 away, and
    // a scale of 1 leaves the shape as it is.
    for (gw::Point& p : outline) p = {cx + (p.x - cx) * sizeScale, cy + (p.y - cy) * sizeScale};
    return outline;
}

void GWFace::getFaceMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale, float sizeScale) const {
    getMaskF(mask, cropRect, orgSize, maskSize, blurRadiusScale * 5.0f, faceOutline(sizeScale));
}

void GWFace::getFaceSkinMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                              const gw::Size& maskSize, float blurRadiusScale, float sizeScale) const {
    faceSkin(faces::wholeMask(mask, faces::pixelGrid(maskSize)), cropRect, orgSize, maskSize, blurRadiusScale,
             sizeScale);
}

void GWFace::faceSkin(const faces::MaskTarget& target, const gw::Rect& cropRect, const gw::Size& orgSize,
                      const gw::Size& maskSize, float blurRadiusScale, float sizeScale) const {
    const faces::PixelGrid grid{target.width, target.height};
    if (!grid.valid() || !faces::pixelGrid(maskSize).valid()) return;
    // The mouth and both eyes gather in one plane, so a single multiplication removes them. The
    // mouth's outer ring already encloses the teeth, and the brows stay part of the skin.
    grfx::Plane faceMask = faces::zeroedPlane(grid), features = faces::zeroedPlane(grid);
    auto within = [&](grfx::Plane& plane) { return faces::MaskTarget{plane.data(), target.x, target.y, grid.width, grid.height}; };
    softPolygon(within(faceMask), cropRect, orgSize, maskSize, blurRadiusScale * 5.0f, faceOutline(sizeScale));
    softPolygon(within(features), cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kMouth, kTeeth));
    softPolygon(within(features), cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kEyeL, kEyeR));
    softPolygon(within(features), cropRect, orgSize, maskSize, blurRadiusScale, getArrayFrom(kEyeR, kEyeEnd));
    // Where a feature has 0.3, 0.7 of the face value remains, so soft feature edges turn into soft
    // holes. Merging by maximum keeps larger values already in the target.
    faces::mergeMax(target.data, grid, [&](size_t i) { return (1.0f - features.data()[i]) * faceMask.data()[i]; });
}

void GWFace::getLightness(const float* pixels, int width, int height, int widthOrg, int heightOrg) {
    // The reset comes before the checks, so that a call that leaves early reports no range instead
    // of the one from an earlier call.
    minV_ = kNoMinV;
    maxV_ = kNoMaxV;
    if (width <= 0 || height <= 0 || widthOrg <= 0 || heightOrg <= 0 || !pixels) return;
    const gw::Point l = getPupilCenterL(), r = getPupilCenterR(), m = getMouthCenter();

    const gw::Rect a = getAABB();
    // The landmark box is brought to detection pixels and clamped, as landmarks may lie outside
    // the image. With 640 pixels for 4000, a box at 1000 that is 800 wide covers columns 160 to
    // 287; x1 and y1 are exclusive.
    const int x0 = std::clamp(gw::faces::truncateToInt(a.x() * width / widthOrg), 0, width - 1);
    const int y0 = std::clamp(gw::faces::truncateToInt(a.y() * height / heightOrg), 0, height - 1);
    const int x1 = std::clamp(gw::faces::truncateToInt(width * a.width() / widthOrg + x0), 0, width);
    const int y1 = std::clamp(gw::faces::truncateToInt(height * a.height() / heightOrg + y0), 0, height);
    if (x0 >= x1 || y0 >= y1) return;

    // The skin mask of the whole image at detection size, needed only inside the box.
    const faces::PixelGrid box{x1 - x0, y1 - y0};
    grfx::Plane skin = faces::zeroedPlane(box);
    // The mask is laid out for the whole image, but its target is a window at (x0, y0), so only
    // the box takes memory. Lookups below must subtract that origin.
    faceSkin({skin.data(), x0, y0, box.width, box.height}, gw::makeRect(0, 0, double(widthOrg), double(heightOrg)),
             {double(widthOrg), double(heightOrg)}, {double(width), double(height)}, 1.0f, 1.1f);

    const float fx = static_cast<float>(width) / static_cast<float>(widthOrg);
    const float fy = static_cast<float>(height) / static_cast<float>(heightOrg);
    // Landmarks are in original pixels while the loop walks detection pixels, so the triangle's
    // corners are scaled down once here.
    const double lx = l.x * fx, ly = l.y * fy, rx = r.x * fx, ry = r.y * fy, mx = m.x * fx, my = m.y * fy;

    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            // Written as a negation so that a NaN in the mask is skipped as well.
            if (!(skin.data()[static_cast<size_t>(y - y0) * box.width + static_cast<size_t>(x - x0)] >= 0.5f)) continue;
            // Each value tells on which side of one edge of the eyes-and-mouth triangle the pixel
            // lies. Accepting all signs alike in either direction makes the test independent of
            // the corner order, and zeros let pixels on an edge count.
            const float e1 = static_cast<float>((lx - x) * (ry - ly) - (ly - y) * (rx - lx));
            const float e2 = static_cast<float>((rx - x) * (my - ry) - (ry - y) * (mx - rx));
            const float e3 = static_cast<float>((mx - x) * (ly - my) - (my - y) * (lx - mx));
            const bool inside = (e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0);
            if (!inside) continue;
            // Pixels are four floats each in rows without padding, hence the factor of 4 on the
            // index.
            const float v = gw::faces::luma(pixels + index * 4);
            if (v < minV_) minV_ = v;
            if (v > maxV_) maxV_ = v;
        }
    }
}

}  // namespace gw
