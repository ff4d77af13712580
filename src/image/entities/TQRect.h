#pragma once
// TQRect: a crop box that can be rotated, resized from nine handle zones, held to an
// aspect ratio and kept inside bounds. The four corners are kept explicitly (y upwards):
// for the unrotated (x, y, w, h), a = (x, y), b = (x, y + h), c = (x + w, y + h),
// d = (x + w, y). Handle zones: 0-3 the corners a-d, 4 mid a-b, 5 mid b-c, 6 mid c-d,
// 7 mid a-d, 8 the centre.
#include <cstdint>
#include <memory>

#include "platform/geometry.h"

namespace gw {

class TQRect {
public:
    // The ratio that stands for the rectangle's own width and height.
    static constexpr double kOwnRatio = 3.4028234663852886e38;
    static constexpr double kDefaultMinSide = 18;

    // The ratio (0, 0) is free; any other is normalised so that its larger component is 1.
    TQRect(Rect rect, Size aspectRatio);
    static std::shared_ptr<TQRect> rectWithCGRect(Rect rect, Size aspectRatio) {
        return std::make_shared<TQRect>(rect, aspectRatio);
    }

    Point a() const { return a_; }
    Point b() const { return b_; }
    Point c() const { return c_; }
    Point d() const { return d_; }
    double rotation() const { return rotation_; }
    Size aspectRatio() const { return aspectRatio_; }
    int32_t anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(int32_t zone) { anchorPoint_ = zone; }

    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    Rect boundingRect() const;
    // (0, 0) for a value that is not a zone.
    Point pointAtZone(int32_t zone) const;

    static Point pointBetweenPoint1(Point p1, Point p2);
    static double distanceBetweenPoint1(Point p1, Point p2);
    static Point rotatePoint(Point p, Point origin, double sine, double cosine);
    Point rotatePoint(Point p, Point origin) const { return rotatePoint(p, origin, sine_, cosine_); }
    // Every corner turned by angle about the centre.
    void rotatePoints(double angle);
    // Kept in 0 ... 2 pi; a non-finite angle is ignored.
    void setRotation(double rotation);
    void addSimpleTranslation(Point t);
    // A move along the rectangle's own axes.
    void addTranslation(Point t);
    void swapAspectRatioAscending(bool ascending);
    // The unrotated frame and the rotation that reproduce the corners.
    void getCGRect(Rect* rect, double* rotation) const;
    // Resize from the anchor zone by an offset in the rectangle's own axes.
    void addOffset(Point offset);
    void constrainByRect(Rect bounds, double minSide);
    void constrainByRect(Rect bounds) { constrainByRect(bounds, kDefaultMinSide); }
    std::shared_ptr<TQRect> copy() const;

private:
    enum Corner { A, B, C, D };
    Point& corner(Corner k);
    Point rotated(Point v) const;  // R(rotation) v
    Point zonePoint(int32_t zone, Point a, Point b, Point c, Point d) const;
    // The bounds rules: L lowers v so that corner k stays within the gaps, Q against the
    // anchor point for fixed ratios.
    void ruleL(Corner k, double& v, bool flag, double scale, Rect bounds);
    void ruleQ(Corner k, double& v, bool flag, double scale, Rect bounds, Point anchor, double width, double height);
    Point cornerRule(Corner p1, Corner p2, Corner p3, Rect bounds, double minSide);
    Point limitedByMinSide(Point offset, double minSide) const;

    Point a_, b_, c_, d_;
    double rotation_ = 0, sine_ = 0, cosine_ = 1;
    Size aspectRatio_;
    bool aspectLocked_ = false;
    int32_t anchorPoint_ = 8;
};

}  // namespace gw
