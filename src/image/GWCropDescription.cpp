/*
 * Holds a crop as plain values, compares two crops or two aspect ratios, and saves and restores
 * them through keyed archives. A new description covers the whole image without rotation, which is
 * what isIdentity looks for. Ratios compare by shape alone, while descriptions compare field by
 * field.
 */
#include "image/GWCropDescription.h"

#include <cmath>

namespace gw {
namespace {

// These two markers must skip the division in cropRatio: 0 by 0 would become NaN, and kOwnRatio in
// both components would scale to 1 by 1 and pass for a square.
bool isSpecialRatio(Size r) {
    return (r.width == 0 && r.height == 0) ||
           (r.width == GWCropDescription::kOwnRatio && r.height == GWCropDescription::kOwnRatio);
}

// The larger component; a NaN first component yields the second.
double larger(Size r) { return r.width > r.height ? r.width : r.height; }

}  // namespace

std::shared_ptr<GWCropDescription> GWCropDescription::descriptionForImageSize(Size size) {
    auto d = std::make_shared<GWCropDescription>();
    d->imageSize_ = size;
    d->cropRect_ = {{0, 0}, size};
    return d;
}

bool GWCropDescription::cropRatio(Size a, Size b) {
    if (isSpecialRatio(a) || isSpecialRatio(b)) return a.width == b.width && a.height == b.height;
    double ma = larger(a), mb = larger(b);
    double a1 = a.width / ma, a2 = a.height / ma, b1 = b.width / mb, b2 = b.height / mb;
    constexpr double kTolerance = 1e-5;
    // Scaled by the larger side, 3:2 becomes (1, 0.667) and 2:3 becomes (0.667, 1). Here a1 equals
    // b2, so the sides are compared crosswise and the two match: orientation does not count.
    if (a1 == b2) return std::fabs(a2 - b1) < kTolerance && std::fabs(a1 - b2) < kTolerance;
    return std::fabs(a1 - b1) < kTolerance && std::fabs(a2 - b2) < kTolerance;
}

bool GWCropDescription::isIdentity() const {
    return cropRect_.size.width == imageSize_.width && cropRect_.size.height == imageSize_.height && rotation_ == 0;
}

bool GWCropDescription::isEqual(const GWCropDescription& o) const {
    return imageSize_ == o.imageSize_ && aspectRatio_ == o.aspectRatio_ && cropRect_ == o.cropRect_ &&
           rotation_ == o.rotation_ && guidesType_ == o.guidesType_;
}

std::shared_ptr<GWCropDescription> GWCropDescription::copy() const {
    auto c = std::make_shared<GWCropDescription>(*this);
    c->isAdjustingRotation_ = false;
    return c;
}

void GWCropDescription::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeSize("imageSize", imageSize_);
    coder.encodeSize("aspectRatio", aspectRatio_);
    coder.encodeRect("cropRect", cropRect_);
    coder.encodeDouble("rotation", rotation_);
    coder.encodeInt32("guidesType", guidesType_);
}

bool GWCropDescription::initWithCoder(KeyedUnarchiver& coder) {
    imageSize_ = coder.decodeSize("imageSize");
    aspectRatio_ = coder.decodeSize("aspectRatio");
    cropRect_ = coder.decodeRect("cropRect");
    rotation_ = coder.decodeDouble("rotation");
    guidesType_ = coder.decodeInt32("guidesType");
    // The fields are already overwritten when the error is looked at, so discard the object after
    // false.
    return !coder.error();
}

namespace {
const bool registered = [] {
    // The name is the string className() returns; change both together.
    ArchiveClassRegistry::shared().registerClass<GWCropDescription>("GWCropDescription");
    return true;
}();
}  // namespace

}  // namespace gw
