#pragma once
// The entities that hold GWImages (decoded original, metadata copies, cropped original,
// visible region, histogram image), the preview and the detected faces. create() stands
// for making an entity from a source path (an empty path is no path) and parameters.
#include <functional>
#include <optional>
#include <mutex>
#include <vector>

#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "image/entities/GWEntity.h"
#include "image/faces/GWFace.h"

namespace gw {

class GWOriginalGWImageEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWOriginalGWImageEntity";
    // The box of the preview decode of the interactive road.
    static constexpr double kPreviewSide = 2000;

    // The decoders originalImage calls: a preview decode into a box and the full decode.
    struct Decoders {
        std::function<std::shared_ptr<GWImage>(const std::filesystem::path&, Size)> preview;
        std::function<std::shared_ptr<GWImage>(const std::filesystem::path&, GWError*)> full;
    };
    static Decoders defaultDecoders();

    static std::shared_ptr<GWOriginalGWImageEntity> create(const std::string& path, const EntityParameters& parameters);
    static std::string entityPathSuffixForAdditionalParameters(const EntityParameters& parameters);

    GWOriginalGWImageEntity();

    // Decodes on first use; concurrent callers wait for the one decode.
    std::shared_ptr<GWImage> originalImage();
    // Why the last full decode gave no image, in the decoder's words; none after a decode
    // that gave one.
    std::optional<GWError> decodeFailure() const;
    std::shared_ptr<GWImage> cachedImage() const;
    void setCachedImage(std::shared_ptr<GWImage> image);
    std::string originalPath() const;
    void setOriginalPath(std::string path);
    bool forExport() const;
    void setForExport(bool forExport);
    void setDecoders(Decoders decoders);

    std::string className() const override { return kClassName; }
    uint64_t cost() const override;
    // The path and the export flag are always written, so a read-back entity decodes again.
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override;

private:
    std::mutex decodeMutex_;     // one decode at a time
    mutable std::mutex mutex_;  // the fields
    std::shared_ptr<GWImage> cachedImage_;
    std::optional<GWError> decodeFailure_;
    std::string originalPath_;
    bool forExport_ = false;
    Decoders decoders_;
};

// Holds a single GWImage under one archive key; the base of the plain holders.
class GWImageHolderEntity : public GWEntity {
public:
    std::shared_ptr<GWImage> cachedImage() const { return cachedImage_; }
    void setCachedImage(std::shared_ptr<GWImage> image) { cachedImage_ = std::move(image); }
    uint64_t cost() const override { return imageCost(cachedImage_.get()); }
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    explicit GWImageHolderEntity(const char* imageKey) : imageKey_(imageKey) {}
    bool decodeEntity(KeyedUnarchiver& coder) override;
    std::shared_ptr<GWImage> cachedImage_;

private:
    const char* imageKey_;
};

class GWOriginalGWImageNoDataEntity : public GWImageHolderEntity {
public:
    static constexpr const char* kClassName = "GWOriginalGWImageNoDataEntity";
    static std::shared_ptr<GWOriginalGWImageNoDataEntity> create(const std::string& path,
                                                                 const EntityParameters& parameters);
    GWOriginalGWImageNoDataEntity() : GWImageHolderEntity("GWOriginalGWImageNoDataEntityKey") {}
    std::shared_ptr<GWImage> originalImage() const { return cachedImage(); }
    void setOriginalImage(std::shared_ptr<GWImage> image) { setCachedImage(std::move(image)); }
    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return 0; }
};

class GWProcessedHistogramImageEntity : public GWImageHolderEntity {
public:
    static constexpr const char* kClassName = "GWProcessedHistogramImageEntity";
    static std::shared_ptr<GWProcessedHistogramImageEntity> create(const std::string& path,
                                                                   const EntityParameters& parameters);
    GWProcessedHistogramImageEntity() : GWImageHolderEntity("GWHistogramGWImageEntityKey") {}
    std::shared_ptr<GWImage> histogramImage() const { return cachedImage(); }
    void setHistogramImage(std::shared_ptr<GWImage> image) { setCachedImage(std::move(image)); }
    std::string className() const override { return kClassName; }
};

class GWVisibleOriginalGWImageEntity : public GWImageHolderEntity {
public:
    static constexpr const char* kClassName = "GWVisibleOriginalGWImageEntity";
    static std::shared_ptr<GWVisibleOriginalGWImageEntity> create(const std::string& path,
                                                                  const EntityParameters& parameters);
    GWVisibleOriginalGWImageEntity() : GWImageHolderEntity("GWVisibleOriginalGWImageEntityKey") {}
    std::shared_ptr<GWImage> visibleOriginalImage() const { return cachedImage(); }
    void updateVisibleOriginalImage(std::shared_ptr<GWImage> image, Rect rect,
                                    std::shared_ptr<GWCropDescription> cropDescription);
    Rect visibleRect() const { return visibleRect_; }
    void setVisibleRect(Rect rect) { visibleRect_ = rect; }
    std::shared_ptr<GWCropDescription> cropDescription() const { return cropDescription_; }
    void setCropDescription(std::shared_ptr<GWCropDescription> description) {
        cropDescription_ = std::move(description);
    }
    std::string className() const override { return kClassName; }

private:
    Rect visibleRect_;
    std::shared_ptr<GWCropDescription> cropDescription_;
};

// Holds a GWImage and a crop description (copied on set); both are archived together.
class GWCroppedHolderEntity : public GWEntity {
public:
    std::shared_ptr<GWCropDescription> cropDescription() const { return cropDescription_; }
    void setCropDescription(const std::shared_ptr<GWCropDescription>& description) {
        cropDescription_ = description ? description->copy() : nullptr;
    }
    std::shared_ptr<GWImage> cachedImage() const { return cachedImage_; }
    void setCachedImage(std::shared_ptr<GWImage> image) { cachedImage_ = std::move(image); }
    std::shared_ptr<GWImage> croppedImage() const { return cachedImage_; }
    void encodeWithCoder(KeyedArchiver& coder) const override;

protected:
    GWCroppedHolderEntity(const char* imageKey, const char* cropKey) : imageKey_(imageKey), cropKey_(cropKey) {}
    bool decodeEntity(KeyedUnarchiver& coder) override;
    std::shared_ptr<GWImage> cachedImage_;
    std::shared_ptr<GWCropDescription> cropDescription_;

private:
    const char* imageKey_;
    const char* cropKey_;
};

class GWCroppedOriginalGWImageEntity : public GWCroppedHolderEntity {
public:
    static constexpr const char* kClassName = "GWCroppedOriginalGWImageEntity";
    using Callback = std::function<void(std::shared_ptr<GWImage>)>;

    static std::shared_ptr<GWCroppedOriginalGWImageEntity> create(const std::string& path,
                                                                  const EntityParameters& parameters);
    GWCroppedOriginalGWImageEntity() : GWCroppedHolderEntity("GWCroppedOriginalGWImageEntity", "GWCropDescription") {}

    void updateWithOriginalImage(const std::shared_ptr<GWImage>& image,
                                 const std::shared_ptr<GWCropDescription>& cropDescription, const Callback& callback);
    void syncUpdateWithOriginalImage(const std::shared_ptr<GWImage>& image,
                                     const std::shared_ptr<GWCropDescription>& cropDescription);
    // A cached entity is read by other threads and never changed: a new entity holding image
    // cropped by cropDescription, or nullptr when this one holds that crop already.
    std::shared_ptr<GWCroppedOriginalGWImageEntity> withOriginalImage(
        const std::shared_ptr<GWImage>& image, const std::shared_ptr<GWCropDescription>& cropDescription) const;
    std::shared_ptr<GWImage> croppedImageFromImage(const GWImage& image) const;

    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return imageCost(cachedImage_.get()); }
};

class GWCroppedOriginalGWImageNoDataEntity : public GWCroppedHolderEntity {
public:
    static constexpr const char* kClassName = "GWCroppedOriginalGWImageNoDataEntity";
    static std::shared_ptr<GWCroppedOriginalGWImageNoDataEntity> create(const std::string& path,
                                                                        const EntityParameters& parameters);
    GWCroppedOriginalGWImageNoDataEntity()
        : GWCroppedHolderEntity("GWOriginalGWImageNoDataEntityKey", "GWCropDescriptionEntityKey") {}
    void setCroppedImage(std::shared_ptr<GWImage> image) { setCachedImage(std::move(image)); }

    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return 0; }
};

// Faces have no archive form: the entity lives in the memory cache only.
class GWFaceEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "GWFaceEntity";
    static constexpr int kDetectionWidth = 1024;

    static std::shared_ptr<GWFaceEntity> create(const std::string& path, const EntityParameters& parameters);
    static std::string entityPathSuffixForAdditionalParameters(const EntityParameters& parameters);
    // The size faces are detected at for an image of width x height.
    static Size detectionSize(int32_t width, int32_t height);

    const std::optional<std::vector<GWFace>>& faces() const { return faces_; }
    void setFaces(std::optional<std::vector<GWFace>> faces) { faces_ = std::move(faces); }
    // The size of the image the faces were found on (their coordinates' frame); empty when
    // not known.
    Size imageSize() const { return imageSize_; }
    void setImageSize(Size size) { imageSize_ = size; }
    // Detects on the image reduced to at most 1024 pixels wide; nullopt for a null image.
    std::optional<std::vector<GWFace>> facesForImage(const std::shared_ptr<GWImage>& image) const;

    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return 0; }
    bool isArchivable() const override { return false; }

protected:
    bool decodeEntity(KeyedUnarchiver&) override { return true; }

private:
    std::optional<std::vector<GWFace>> faces_;
    Size imageSize_;
};

}  // namespace gw
