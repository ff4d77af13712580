/*
 * Implements the entities that hold decoded, cropped or derived images, and the one that detects
 * faces. The original entity decodes lazily from its path and guards its fields with a lock, while
 * the other holders are plain containers without locks, filled through setters or update methods.
 * Cropped entities pair an image with the crop description that produced it, and an equal
 * description means the crop need not be repeated. Key suffixes built from the parameters keep
 * export and interactive variants, and faces of different crops, apart in the cache.
 */
#include "image/entities/GWImageEntities.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernels/resample.h"
#include "platform/log.h"
#include "platform/property_list.h"

namespace gw {

namespace {
// The original's path as bytes, written in place of the text key for a name that is not UTF-8.
constexpr const char* kOriginalPathBytesKey = "GWOriginalGWImageEntityOriginalPathBytesKey";

// The variable exists for its initializer, which registers the classes during static
// initialization. GWFaceEntity is absent because it is not archivable. The same kClassName strings
// go into the entity keys, so renaming one also changes where its entities are looked up.
const bool registered = [] {
    auto& registry = ArchiveClassRegistry::shared();
    registry.registerClass<GWOriginalGWImageEntity>(GWOriginalGWImageEntity::kClassName);
    registry.registerClass<GWOriginalGWImageNoDataEntity>(GWOriginalGWImageNoDataEntity::kClassName);
    registry.registerClass<GWProcessedHistogramImageEntity>(GWProcessedHistogramImageEntity::kClassName);
    registry.registerClass<GWVisibleOriginalGWImageEntity>(GWVisibleOriginalGWImageEntity::kClassName);
    registry.registerClass<GWCroppedOriginalGWImageEntity>(GWCroppedOriginalGWImageEntity::kClassName);
    registry.registerClass<GWCroppedOriginalGWImageNoDataEntity>(GWCroppedOriginalGWImageNoDataEntity::kClassName);
    return true;
}();
}  // namespace

// --- GWOriginalGWImageEntity

GWOriginalGWImageEntity::Decoders GWOriginalGWImageEntity::defaultDecoders() {
    // The preview decoder has no error output, so decodeFailure can only report on the full
    // decode.
    return {[](const std::filesystem::path& path, Size box) { return GWImage::thumbImageWithURL(path, box); },
            [](const std::filesystem::path& path, GWError* error) { return GWImage::imageWithPath(path, error); }};
}

// Set here rather than in create because entityWithData default-constructs the entity, and one
// read back from an archive must be able to decode too.
GWOriginalGWImageEntity::GWOriginalGWImageEntity() : decoders_(defaultDecoders()) {}

std::shared_ptr<GWOriginalGWImageEntity> GWOriginalGWImageEntity::create(const std::string& path,
                                                                         const EntityParameters& parameters) {
    if (path.empty()) return nullptr;
    auto entity = std::make_shared<GWOriginalGWImageEntity>();
    entity->originalPath_ = path;
    entity->forExport_ = numberParameter(parameters, kGWOriginalGWImageEntityExportKey) != 0;
    return entity;
}

std::string GWOriginalGWImageEntity::entityPathSuffixForAdditionalParameters(const EntityParameters& parameters) {
    const int flag = int(numberParameter(parameters, kGWOriginalGWImageEntityExportKey));
    // The suffix is present even without the parameter: a missing flag gives
    // kGWOriginalGWImageEntityExportKey_0 and a flag of 1 ends in _1. The interactive and the
    // export entity of one path therefore have different keys.
    return std::string(kGWOriginalGWImageEntityExportKey) + "_" + std::to_string(flag);
}

namespace {
bool needsFullDecode(const std::shared_ptr<GWImage>& image, bool forExport) {
    // An export must not settle for a reduced image, so a cached thumbnail counts as missing
    // there. Interactive use accepts whatever image is held.
    return forExport ? (!image || image->isThumbnail()) : !image;
}
}  // namespace

// The fields' lock is not held while decoding: the memory cache asks every entity's cost on
// each store, and a decode of a large photo would hold up the cache, and every thread that
// looks an entity up, for as long as it takes.
std::shared_ptr<GWImage> GWOriginalGWImageEntity::originalImage() {
    // Taken before mutex_, and no method takes the two in the opposite order. A caller that waited
    // here finds the finished image below and returns without decoding again.
    std::lock_guard decoding(decodeMutex_);
    std::string path;
    bool forExport = false;
    std::shared_ptr<GWImage> image;
    Decoders decoders;
    {
        std::lock_guard lock(mutex_);
        image = cachedImage_;
        // With an empty path there is nothing to decode from, so the held image is returned even
        // if it is null, and decodeFailure_ stays as it was.
        if (originalPath_.empty() || !needsFullDecode(image, forExport_)) return image;
        // The decoding below works on copies, so setters called meanwhile cannot change the path,
        // flag or decoders under it.
        path = originalPath_;
        forExport = forExport_;
        decoders = decoders_;
    }
    // The preview is tried for interactive use only. If it yields an image the full decode is
    // skipped; if it yields null, needsFullDecode is still true and the full decode serves as the
    // fallback.
    if (!forExport && !image && decoders.preview) image = decoders.preview(path, {kPreviewSide, kPreviewSide});
    std::optional<GWError> failure;
    if (needsFullDecode(image, forExport) && decoders.full) {
        GWError error;
        image = decoders.full(path, &error);
        if (!image) failure = std::move(error);
    }
    std::lock_guard lock(mutex_);
    // A failed decode stores null, so the next call tries again instead of remembering the failure
    // as final.
    cachedImage_ = image;
    // Empty unless the full decode just ran and gave no image, so a successful decode clears an
    // earlier failure.
    decodeFailure_ = std::move(failure);
    return image;
}

std::optional<GWError> GWOriginalGWImageEntity::decodeFailure() const {
    std::lock_guard lock(mutex_);
    return decodeFailure_;
}

std::shared_ptr<GWImage> GWOriginalGWImageEntity::cachedImage() const {
    std::lock_guard lock(mutex_);
    return cachedImage_;
}
void GWOriginalGWImageEntity::setCachedImage(std::shared_ptr<GWImage> image) {
    std::lock_guard lock(mutex_);
    cachedImage_ = std::move(image);
}
std::string GWOriginalGWImageEntity::originalPath() const {
    std::lock_guard lock(mutex_);
    return originalPath_;
}
void GWOriginalGWImageEntity::setOriginalPath(std::string path) {
    std::lock_guard lock(mutex_);
    originalPath_ = std::move(path);
}
bool GWOriginalGWImageEntity::forExport() const {
    std::lock_guard lock(mutex_);
    return forExport_;
}
void GWOriginalGWImageEntity::setForExport(bool forExport) {
    std::lock_guard lock(mutex_);
    forExport_ = forExport;
}
void GWOriginalGWImageEntity::setDecoders(Decoders decoders) {
    std::lock_guard lock(mutex_);
    decoders_ = std::move(decoders);
}

uint64_t GWOriginalGWImageEntity::cost() const {
    std::lock_guard lock(mutex_);
    return imageCost(cachedImage_.get());
}

void GWOriginalGWImageEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    std::lock_guard lock(mutex_);
    // The image is optional in the archive: without it, the path and flag are enough for
    // originalImage to decode again after reading back.
    if (cachedImage_) coder.encodeObject("GWOriginalGWImageEntityKey", cachedImage_);
    // A path the archive cannot hold as text (a name that is not UTF-8) is kept as its bytes.
    if (PropertyList::isWritableString(originalPath_))
        coder.encodeString("GWOriginalGWImageEntityOriginalPathKey", originalPath_);
    else
        coder.encodeData(kOriginalPathBytesKey, ValueData(originalPath_.begin(), originalPath_.end()));
    // The parameter key doubles as the archive key, so changing the string affects both lookups
    // and stored files.
    coder.encodeBool(kGWOriginalGWImageEntityExportKey, forExport_);
}

bool GWOriginalGWImageEntity::decodeEntity(KeyedUnarchiver& coder) {
    std::lock_guard lock(mutex_);
    cachedImage_ = coder.decodeObjectOfClass<GWImage>("GWOriginalGWImageEntityKey");
    // The encoder writes either the bytes key or the text key, not both, so the presence of the
    // bytes key decides how the path is read.
    if (coder.containsValueForKey(kOriginalPathBytesKey)) {
        const ValueData bytes = coder.decodeData(kOriginalPathBytesKey);
        originalPath_.assign(bytes.begin(), bytes.end());
    } else {
        originalPath_ = coder.decodeString("GWOriginalGWImageEntityOriginalPathKey");
    }
    forExport_ = coder.decodeBool(kGWOriginalGWImageEntityExportKey);
    return true;
}

// --- GWImage holders

void GWImageHolderEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    // One implementation serves the derived holders because each passes its own key to the
    // constructor. The pointer is kept without copying the text, so the key has to outlive the
    // entity, as a string literal does. Without an image only the version is written.
    if (cachedImage_) coder.encodeObject(imageKey_, cachedImage_);
}

bool GWImageHolderEntity::decodeEntity(KeyedUnarchiver& coder) {
    cachedImage_ = coder.decodeObjectOfClass<GWImage>(imageKey_);
    return true;
}

std::shared_ptr<GWOriginalGWImageNoDataEntity> GWOriginalGWImageNoDataEntity::create(const std::string&,
                                                                                     const EntityParameters&) {
    // The path and parameters are ignored, even an empty path: the entity starts without an image
    // and is filled later through setOriginalImage.
    return std::make_shared<GWOriginalGWImageNoDataEntity>();
}

std::shared_ptr<GWProcessedHistogramImageEntity> GWProcessedHistogramImageEntity::create(const std::string&,
                                                                                         const EntityParameters&) {
    return std::make_shared<GWProcessedHistogramImageEntity>();
}

std::shared_ptr<GWVisibleOriginalGWImageEntity> GWVisibleOriginalGWImageEntity::create(const std::string&,
                                                                                       const EntityParameters&) {
    return std::make_shared<GWVisibleOriginalGWImageEntity>();
}

void GWVisibleOriginalGWImageEntity::updateVisibleOriginalImage(std::shared_ptr<GWImage> image, Rect rect,
                                                                std::shared_ptr<GWCropDescription> cropDescription) {
    // The three values are replaced together so that the rectangle and crop keep describing the
    // held image. The description is shared with the caller here, not copied as in
    // GWCroppedHolderEntity. Only the image reaches the archive, since this class inherits the
    // holder's encoding, so the rectangle and crop are lost when the entity is read back.
    cachedImage_ = std::move(image);
    visibleRect_ = rect;
    cropDescription_ = std::move(cropDescription);
}

// --- Cropped originals

void GWCroppedHolderEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    // Image and description are stored as a pair or not at all, because an image without its crop
    // could not be matched against a requested one.
    if (!cropDescription_ || !cachedImage_) return;
    coder.encodeObject(cropKey_, cropDescription_);
    coder.encodeObject(imageKey_, cachedImage_);
}

bool GWCroppedHolderEntity::decodeEntity(KeyedUnarchiver& coder) {
    cropDescription_ = coder.decodeObjectOfClass<GWCropDescription>(cropKey_);
    cachedImage_ = coder.decodeObjectOfClass<GWImage>(imageKey_);
    return true;
}

std::shared_ptr<GWCroppedOriginalGWImageEntity> GWCroppedOriginalGWImageEntity::create(
    const std::string& path, const EntityParameters& parameters) {
    if (path.empty()) return nullptr;
    auto entity = std::make_shared<GWCroppedOriginalGWImageEntity>();
    auto description = objectParameter<GWCropDescription>(parameters, kGWCropDescriptionKey);
    auto image = objectParameter<GWImage>(parameters, kGWOriginalGWImageKey);
    // Both parameters are needed for a crop. If either is missing the result is an empty entity,
    // not null, and updateWithOriginalImage can fill it later.
    if (description && image) {
        // Assigned before the crop, because croppedImageFromImage reads its rectangle and rotation
        // from this field.
        entity->cropDescription_ = description;
        entity->cachedImage_ = entity->croppedImageFromImage(*image);
    }
    return entity;
}

std::shared_ptr<GWImage> GWCroppedOriginalGWImageEntity::croppedImageFromImage(const GWImage& image) const {
    if (!cropDescription_) return image.cropByRect(Rect{}, 0);
    return image.cropByRect(cropDescription_->cropRect(), cropDescription_->rotation());
}

void GWCroppedOriginalGWImageEntity::updateWithOriginalImage(const std::shared_ptr<GWImage>& image,
                                                             const std::shared_ptr<GWCropDescription>& cropDescription,
                                                             const Callback& callback) {
    if (!image || !cropDescription) return;
    // Only the descriptions are compared, not the images. An equal one skips the crop and hands
    // the callback the image already held.
    if (cropDescription_ && cropDescription->isEqual(*cropDescription_)) {
        if (cachedImage_ && callback) callback(cachedImage_);
        return;
    }
    // The copy keeps later changes to the caller's description from altering the one that the held
    // image is compared by. It must be in place before the next line, which crops by it.
    cropDescription_ = cropDescription->copy();
    cachedImage_ = croppedImageFromImage(*image);
    // The callback runs on the calling thread before this method returns.
    if (callback) callback(cachedImage_);
}

void GWCroppedOriginalGWImageEntity::syncUpdateWithOriginalImage(
    const std::shared_ptr<GWImage>& image, const std::shared_ptr<GWCropDescription>& cropDescription) {
    updateWithOriginalImage(image, cropDescription, nullptr);
}

std::shared_ptr<GWCroppedOriginalGWImageEntity> GWCroppedOriginalGWImageEntity::withOriginalImage(
    const std::shared_ptr<GWImage>& image, const std::shared_ptr<GWCropDescription>& cropDescription) const {
    if (!image || !cropDescription) return nullptr;
    // Unlike the test in updateWithOriginalImage, this one also requires a held image, so an
    // entity with the description but no image still leads to a new crop.
    if (cachedImage_ && cropDescription_ && cropDescription->isEqual(*cropDescription_)) return nullptr;
    auto entity = std::make_shared<GWCroppedOriginalGWImageEntity>();
    // The new entity has no description yet, so the equality test cannot end the update early and
    // the crop is made. This entity stays untouched for its other readers.
    entity->syncUpdateWithOriginalImage(image, cropDescription);
    return entity;
}

std::shared_ptr<GWCroppedOriginalGWImageNoDataEntity> GWCroppedOriginalGWImageNoDataEntity::create(
    const std::string&, const EntityParameters&) {
    return std::make_shared<GWCroppedOriginalGWImageNoDataEntity>();
}

// --- GWFaceEntity

std::shared_ptr<GWFaceEntity> GWFaceEntity::create(const std::string&, const EntityParameters&) {
    return std::make_shared<GWFaceEntity>();
}

std::string GWFaceEntity::entityPathSuffixForAdditionalParameters(const EntityParameters& parameters) {
    std::string suffix;
    if (auto crop = objectParameter<GWCropDescription>(parameters, kGWFaceEntityCropDescriptionKey)) {
        // The suffix begins with an underscore and entityKey adds one of its own, so keys of
        // cropped faces have two in a row after the class name.
        suffix += "_" + toString(crop->cropRect());
        const double rotation = crop->rotation();
        // A rotation of zero adds nothing, so an unrotated crop is told apart by its rectangle
        // alone.
        if (rotation != 0) {  // NaN included
            char text[32];
            // The shortest form that reads back the same number.
            for (int precision = 1; precision <= 17; ++precision) {
                // A rotation of 0.1 stops at precision 1 as 0.1, while one third needs 16 digits.
                // Seventeen significant digits identify any double, and the longest such text, 24
                // characters, fits the buffer. NaN never equals itself, so it runs through all the
                // precisions and keeps the last text.
                std::snprintf(text, sizeof text, "%.*g", precision, rotation);
                if (std::strtod(text, nullptr) == rotation) break;
            }
            suffix += "_" + std::string(text);
        }
    }
    if (numberParameter(parameters, kGWFaceEntityForExportKey) != 0)
        suffix += std::string(kGWFaceEntityForExportKey) + "_1";
    return suffix;
}

Size GWFaceEntity::detectionSize(int32_t width, int32_t height) {
    // Also keeps the division by width below from dividing by zero.
    if (width <= 0 || height <= 0) return {};
    // Only the width is reduced: a tall photo keeps all its rows, so its small faces stay
    // large enough to be found. The product is taken in 64 bits, where 32 would overflow.
    const int64_t dw = std::min<int64_t>(width, kDetectionWidth);
    // The limit applies to the width, and the height follows in proportion, rounded down: 4000 x
    // 6000 becomes 1024 x 1536, and 800 x 3000 stays as it is. A very flat image can reach zero
    // rows: 20000 x 10 gives 10240 / 20000, which is 0.
    const int64_t dh = int64_t(height) * dw / width;
    return {double(dw), double(dh)};
}

std::optional<std::vector<GWFace>> GWFaceEntity::facesForImage(const std::shared_ptr<GWImage>& image) const {
    // Null means there was no image to examine, while an empty list below stands for an image that
    // yielded no faces or could not be processed. The result is only returned: storing it takes
    // setFaces, and setImageSize for the coordinates' frame.
    if (!image) return std::nullopt;
    GWLOG(16, "Face Detection...");
    const auto w = int32_t(image->imageWidth()), h = int32_t(image->imageHeight());
    const Size reduced = detectionSize(w, h);
    const int dw = int(reduced.width), dh = int(reduced.height);
    // Catches images with no pixels and those whose reduced height rounded down to zero, before
    // the resampler is asked for an empty output.
    if (dw <= 0 || dh <= 0 || !image->data()) return std::vector<GWFace>{};
    // The reduced pixels belong to this pointer and are released on every return path, after the
    // detector has finished with them.
    std::unique_ptr<float, FreeDeleter> pixels(downsample_argb(image->data(), w, h, dw, dh));
    if (!pixels) return std::vector<GWFace>{};
    return GWFace::detectFacesFromPixels(pixels.get(), dw, dh, w, h);
}

}  // namespace gw
