#pragma once
// One detected face: 68 landmarks in pixels of the full-size image (origin top-left, rows
// downwards), the skin lightness measured at detection, the geometry the face effects use
// and soft float masks of face regions for any crop of the image at any mask size.
//
// Mask conventions, shared by every get...MaskF method:
// - mask: maskSize.width x maskSize.height floats (truncated to int), top row first, owned
//   by the caller; a method never clears it, it raises each value to its own (per-pixel
//   maximum), so several masks and faces can be stacked into one zeroed plane.
// - cropRect: the part of the full-size image the mask covers, in full-size pixels with the
//   origin at the bottom-left (y upwards); orgSize: the full-size image's size.
// - blurRadiusScale scales the softening; sizeScale scales the face outline about its centre.
// - A crop or mask smaller than one pixel draws nothing.
#include <initializer_list>
#include <optional>
#include <vector>

#include "image/faces/dlib_face_detection.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"

#include "platform/geometry.h"

namespace gw {
namespace faces {
struct MaskTarget;
struct PixelBox;
}

class GWFace {
public:
    // A point list: (x, y) pairs; the mask code reads each coordinate as a truncated int.
    using PointList = std::vector<gw::Point>;

    static constexpr int kLandmarkCount = 68;

    // A face from a record whose points are already in full-size pixels; no lightness yet.
    explicit GWFace(const dlib_face_t& face);

    // Faces found on pixels (float ARGB, width x height, usually reduced to at most 1024 px
    // wide), with the landmarks rescaled to the full size widthOrg x heightOrg and the
    // lightness measured; in the detector's order.
    static std::vector<GWFace> detectFacesFromPixels(const float* pixels, int width, int height, int widthOrg,
                                                     int heightOrg);
    // The alternative detector is not available: always empty.
    static std::vector<GWFace> detectFacesFromPixelsRCR(const float* pixels, int width, int height,
                                                        int widthOrg, int heightOrg);

    const dlib_face_t& face() const { return face_; }
    gw::Point landmark(int index) const;

    // Lowest and highest luma of the face skin between the eyes and the mouth, measured on
    // the detection image; empty when no pixel qualified (or nothing was measured).
    std::optional<float> minV() const;
    std::optional<float> maxV() const;

    // Bounding box of the 68 landmarks (x, y = smallest coordinates).
    gw::Rect getAABB() const;
    // Mean of landmarks from..to-1; landmark from itself when to <= from + 1.
    gw::Point getPointsCenterFrom(int from, int to) const;
    gw::Point getPupilCenterL() const;  // landmarks 36..41
    gw::Point getPupilCenterR() const;  // landmarks 42..47
    gw::Point getMouthCenter() const;   // landmarks 48..59
    // Roll angle in radians: the direction from the left to the right eye centre.
    float getFaceAngle() const;

    // Landmarks a..b-1 as integer points; empty when a >= b.
    PointList getArrayFrom(int a, int b) const;
    // pointsCount + 1 points on a half ellipse over the segment, from b to a; s scales the
    // height (positive bulges upwards for b right of a, rows downwards). Empty when
    // pointsCount < 0; when a and b coincide every point is a.
    static PointList getArcFrom(gw::Point a, gw::Point b, float scaleUp, int pointsCount);

    // One soft polygon: filled with 1, box-blurred (radius at least 10 mask pixels), merged.
    void getMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                  float blurRadiusScale, const PointList& points) const;
    void getEyeLMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale) const;
    void getEyeRMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale) const;
    void getEyesMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale) const;
    void getMouthMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                       float blurRadiusScale) const;
    void getTeethMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                       float blurRadiusScale) const;
    // The lips: the mouth without the teeth.
    void getLipsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale) const;
    // One eyebrow band (17..21 when isLeft, else 22..26); always softened with scale 1.
    void getEyebrowsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale, bool isLeft) const;
    void getEyebrowsMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale) const;
    // The whole face with the forehead (the jaw line closed by an arc).
    void getFaceMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& maskSize,
                      float blurRadiusScale, float sizeScale) const;
    // The face without the eyes and the mouth.
    void getFaceSkinMaskF(float* mask, const gw::Rect& cropRect, const gw::Size& orgSize,
                          const gw::Size& maskSize, float blurRadiusScale, float sizeScale) const;

    // The masks the face effects stack, drawn into a part of the mask grid only (see
    // faces::MaskTarget); the values there are those the whole-mask methods above give.
    // sizeScale is read by Face and FaceSkin only.
    enum class Region { EyeL, EyeR, EyebrowL, EyebrowR, Teeth, Lips, Face, FaceSkin };
    void drawMaskF(Region region, const faces::MaskTarget& target, const gw::Rect& cropRect,
                   const gw::Size& orgSize, const gw::Size& maskSize, float blurRadiusScale,
                   float sizeScale = 1.0f) const;
    // The part of the mask grid that drawing any of the regions can change; empty when none
    // draws.
    faces::PixelBox maskReach(std::initializer_list<Region> regions, const gw::Rect& cropRect,
                              const gw::Size& orgSize, const gw::Size& maskSize, float blurRadiusScale,
                              float sizeScale = 1.0f) const;

    // Measures minV and maxV on the detection pixels (width x height of a widthOrg x
    // heightOrg image).
    void getLightness(const float* pixels, int width, int height, int widthOrg, int heightOrg);

    // Lightens the area under both eyes. pixels and pixelsDst are float ARGB images of
    // pixelsSize covering cropRect (they may be the same buffer); R, G and B of every
    // destination pixel are written, alpha is left alone. Amount 0 copies the source.
    void fixDarkCirclesARGB(const float* pixels, float* pixelsDst, const gw::Rect& cropRect,
                            const gw::Size& orgSize, const gw::Size& pixelsSize, float amount) const;
    // The same on the part box of the pixelsSize image only: pixels and pixelsDst hold box's
    // pixels in their own rows. Equal to the whole-image correction (up to the rounding of box
    // sums) when box covers darkCirclesReach, the part the correction reads.
    void fixDarkCirclesARGB(const float* pixels, float* pixelsDst, const faces::PixelBox& box,
                            const gw::Rect& cropRect, const gw::Size& orgSize, const gw::Size& pixelsSize,
                            float amount) const;
    faces::PixelBox darkCirclesReach(const gw::Rect& cropRect, const gw::Size& orgSize,
                                     const gw::Size& pixelsSize) const;

private:
    PointList faceOutline(float sizeScale) const;
    void softPolygon(const faces::MaskTarget& target, const Rect& cropRect, const Size& orgSize,
                     const Size& maskSize, float blurRadiusScale, const PointList& points) const;
    void faceSkin(const faces::MaskTarget& target, const Rect& cropRect, const Size& orgSize,
                  const Size& maskSize, float blurRadiusScale, float sizeScale) const;
    PointList eyebrowBand(bool isLeft) const;

    dlib_face_t face_{};
    // Sentinels while nothing qualified; minV()/maxV() turn them into "no measurement".
    float minV_ = 10000000.0f;
    float maxV_ = -10000000.0f;
};

}  // namespace gw
