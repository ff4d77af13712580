#pragma once
// How a source image is cropped: the size of the image it refers to, the crop rectangle in
// its pixels, the rotation, the aspect ratio the crop is held to and the guides type.
#include <cstdint>
#include <memory>

#include "image/GWImage.h"

namespace gw {

struct GWRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const GWRect&) const = default;
};

class GWCropDescription {
public:
    // Both components the largest single-precision float: the image's own ratio.
    static constexpr double kOwnRatio = 3.4028234663852886e38;

    static std::shared_ptr<GWCropDescription> descriptionForImageSize(GWSize size);
    static bool cropRatio(GWSize a, GWSize b);  // cropRatio:isEqualToRatio:

    bool isIdentity() const;
    // Exact comparison of every field but isAdjustingRotation; NaN never equals.
    bool isEqual(const GWCropDescription& other) const;
    std::shared_ptr<GWCropDescription> copy() const;

    GWSize aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(GWSize v) { aspectRatio_ = v; }
    double rotation() const { return rotation_; }
    void setRotation(double v) { rotation_ = v; }
    GWRect cropRect() const { return cropRect_; }
    void setCropRect(GWRect v) { cropRect_ = v; }
    GWSize imageSize() const { return imageSize_; }
    void setImageSize(GWSize v) { imageSize_ = v; }
    int32_t guidesType() const { return guidesType_; }
    void setGuidesType(int32_t v) { guidesType_ = v; }
    bool isAdjustingRotation() const { return isAdjustingRotation_; }
    void setIsAdjustingRotation(bool v) { isAdjustingRotation_ = v; }

private:
    GWSize aspectRatio_;
    double rotation_ = 0;
    GWRect cropRect_;
    GWSize imageSize_;
    int32_t guidesType_ = 0;
    bool isAdjustingRotation_ = false;
};

}  // namespace gw
