#pragma once
// How a source image is cropped: the size of the image it refers to, the crop rectangle in
// its pixels, the rotation, the aspect ratio the crop is held to and the guides type.
#include <cstdint>
#include <memory>

#include "image/GWImage.h"

namespace gw {

class GWCropDescription : public Coding {
public:
    // Both components the largest single-precision float: the image's own ratio.
    static constexpr double kOwnRatio = 3.4028234663852886e38;

    static std::shared_ptr<GWCropDescription> descriptionForImageSize(Size size);
    static bool cropRatio(Size a, Size b);  // cropRatio:isEqualToRatio:

    bool isIdentity() const;
    // Exact comparison of every field but isAdjustingRotation; NaN never equals.
    bool isEqual(const GWCropDescription& other) const;
    std::shared_ptr<GWCropDescription> copy() const;

    // Keys "imageSize", "aspectRatio", "cropRect", "rotation", "guidesType".
    std::string className() const override { return "GWCropDescription"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

    Size aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(Size v) { aspectRatio_ = v; }
    double rotation() const { return rotation_; }
    void setRotation(double v) { rotation_ = v; }
    Rect cropRect() const { return cropRect_; }
    void setCropRect(Rect v) { cropRect_ = v; }
    Size imageSize() const { return imageSize_; }
    void setImageSize(Size v) { imageSize_ = v; }
    int32_t guidesType() const { return guidesType_; }
    void setGuidesType(int32_t v) { guidesType_ = v; }
    bool isAdjustingRotation() const { return isAdjustingRotation_; }
    void setIsAdjustingRotation(bool v) { isAdjustingRotation_ = v; }

private:
    Size aspectRatio_;
    double rotation_ = 0;
    Rect cropRect_;
    Size imageSize_;
    int32_t guidesType_ = 0;
    bool isAdjustingRotation_ = false;
};

}  // namespace gw
