#pragma once
// The entities that hold platform images for display: the original at display quality with
// two cached renditions, the last processed render with its reuse test, the cropped
// original, the processed thumbnail and the preview.
#include <mutex>
#include <vector>

#include "image/GWCropDescription.h"
#include "image/entities/GWEntity.h"
#include "platform/imaging/image_source.h"

namespace gw {

using DisplayImage = std::shared_ptr<PlatformImage>;

// Parameter identifier -> value.
using ParamsValues = std::map<std::string, double>;

class GWOriginalImageEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWOriginalImageEntity";
    static constexpr const char* kScaledImageKey = "kGWOrigingalScaledImageKey";
    static constexpr const char* kTiledImageKey = "kGWLastTiledImageKey";

    struct Representation {
        DisplayImage image;
        Rect rect;
    };

    static std::shared_ptr<GWOriginalImageEntity> create(const std::string& path, const EntityParameters& parameters);

    // R is in points of the full-size image (the zero rectangle: the whole image); Z the box.
    DisplayImage originalImageForRect(Rect rect, Size box);
    void cacheImageRep(DisplayImage image, Rect rect);

    DisplayImage originalImage() const {
        std::lock_guard lock(mutex_);
        return cachedFullSizeImage_;
    }
    void setOriginalImage(DisplayImage image) {
        std::lock_guard lock(mutex_);
        cachedFullSizeImage_ = std::move(image);
    }
    std::map<std::string, Representation> representations() const {
        std::lock_guard lock(mutex_);
        return representations_;
    }
    void setRepresentations(std::map<std::string, Representation> r) {
        std::lock_guard lock(mutex_);
        representations_ = std::move(r);
    }

    std::string className() const override { return kClassName; }
    // The full-size image and both renditions.
    uint64_t cost() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    Rect fullRect() const;  // under mutex_
    // Renditions are added on the getters' queues while the memory cache asks the cost on its
    // own; the scaling itself runs outside the lock.
    mutable std::mutex mutex_;
    DisplayImage cachedFullSizeImage_;
    std::map<std::string, Representation> representations_;
};

class GWProcessedImageEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWProcessedImageEntity";

    static std::shared_ptr<GWProcessedImageEntity> create(const std::string& path, const EntityParameters& parameters);
    // Values differing by more than this are different parameters. Compared as whole numbers,
    // a slider's fractional steps (0 to 0.303, say) would keep and export a stale render.
    static constexpr double kParamsEpsilon = 1e-9;
    static bool isParamsValues(const ParamsValues& a, const ParamsValues& b);

    // The image manager changes only an entity nobody else holds yet (a copy it swaps into
    // the cache); the fields' lock keeps any other caller safe as well.
    void updateProcessedImage(DisplayImage image, Rect visibleRect, const ParamsValues& values);
    DisplayImage processedImageForVisibleRect(Rect rect, Size size) const;
    std::shared_ptr<GWProcessedImageEntity> copy() const;

    Size cachedImageSize() const;
    Rect visibleRect() const {
        std::lock_guard lock(mutex_);
        return visibleRect_;
    }
    void setVisibleRect(Rect rect) {
        std::lock_guard lock(mutex_);
        visibleRect_ = rect;
    }
    ParamsValues paramsValues() const {
        std::lock_guard lock(mutex_);
        return paramsValues_;
    }
    void setParamsValues(ParamsValues values) {
        std::lock_guard lock(mutex_);
        paramsValues_ = std::move(values);
    }
    Size originalSize() const {
        std::lock_guard lock(mutex_);
        return originalSize_;
    }
    void setOriginalSize(Size size) {
        std::lock_guard lock(mutex_);
        originalSize_ = size;
    }
    DisplayImage cachedImage() const {
        std::lock_guard lock(mutex_);
        return cachedImage_;
    }
    void setCachedImage(DisplayImage image) {
        std::lock_guard lock(mutex_);
        cachedImage_ = std::move(image);
    }

    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return platformImageCost(cachedImage().get()); }
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    mutable std::mutex mutex_;
    DisplayImage cachedImage_;
    Rect visibleRect_;
    ParamsValues paramsValues_;
    Size originalSize_;
};

class GWCroppedImageEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWCroppedImageEntity";
    static std::shared_ptr<GWCroppedImageEntity> create(const std::string& path, const EntityParameters& parameters);

    DisplayImage croppedImage() const { return cachedImage_; }
    void setCroppedImage(DisplayImage image) { cachedImage_ = std::move(image); }
    std::shared_ptr<GWCropDescription> cropDescription() const { return cropDescription_; }
    void setCropDescription(const std::shared_ptr<GWCropDescription>& description) {
        cropDescription_ = description ? description->copy() : nullptr;
    }

    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return platformImageCost(cachedImage_.get()); }
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    DisplayImage cachedImage_;
    std::shared_ptr<GWCropDescription> cropDescription_;
};

class GWProcessedThumbnailEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWProcessedThumbnailEntity";
    static std::shared_ptr<GWProcessedThumbnailEntity> create(const std::string& path,
                                                              const EntityParameters& parameters);

    DisplayImage processedThumbnail() const { return cachedThumbnail_; }
    void setProcessedThumbnail(DisplayImage image) { cachedThumbnail_ = std::move(image); }

    std::string className() const override { return kClassName; }
    // The gallery's thumbnails are never evicted.
    uint64_t cost() const override { return 0; }
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    DisplayImage cachedThumbnail_;
};

class GWOriginalPreviewEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWOriginalPreviewEntity";

    static std::shared_ptr<GWOriginalPreviewEntity> create(const std::string& path, const EntityParameters& parameters);
    static std::string entityPathSuffixForAdditionalParameters(const EntityParameters& parameters);
    static std::string blurredPathFromPath(const std::string& path);
    // The process-wide list of preview sizes in use.
    static void cachedThumbSize(double size);
    static std::vector<double> allCachedThumbSizes();

    // Decodes the data on first use.
    DisplayImage image();
    void setImage(DisplayImage image) {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
    }
    // For an entity nobody else holds yet: the image manager swaps a new preview into the
    // cache rather than changing the one screens are reading.
    void updateImageWithImage(const DisplayImage& image);
    // A new preview of the same size holding the image.
    std::shared_ptr<GWOriginalPreviewEntity> withImage(const DisplayImage& image) const;
    ValueData JPEGData() const {
        std::lock_guard lock(mutex_);
        return JPEGData_;
    }
    void setJPEGData(ValueData data) {
        std::lock_guard lock(mutex_);
        JPEGData_ = std::move(data);
    }
    double size() const {
        std::lock_guard lock(mutex_);
        return size_;
    }
    void setSize(double size) {
        std::lock_guard lock(mutex_);
        size_ = size;
    }
    std::shared_ptr<GWOriginalPreviewEntity> copy() const;

    std::string className() const override { return kClassName; }
    // The data and the decoded image.
    uint64_t cost() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    // The decode on first use writes the image while other threads read the entity.
    mutable std::mutex mutex_;
    ValueData JPEGData_;
    double size_ = 0;
    DisplayImage image_;
};

// The preview data of an image file whose longer side is at most size, read without a
// full decode; empty when there is none.
ValueData previewDataForImagePath(const std::string& path, double size);

}  // namespace gw
