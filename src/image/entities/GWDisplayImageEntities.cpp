/*
 * Keeps images for display in entities that can be archived, and cuts or scales them to answer
 * requests for a region at a given size. The original and processed entities copy shared image
 * pointers under their mutex and do the pixel work after releasing it. The original entity stores
 * its results back as renditions for later requests, while the processed one returns null when its
 * render lacks the region or the detail. The preview keeps encoded data and decodes it on demand.
 * An absent image is left out of an archive and reads back as null.
 */
#include "image/entities/GWDisplayImageEntities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "image/entities/display_image.h"
#include "platform/log.h"

namespace gw {

namespace {
// The constant exists for its initialiser: the registrations run during static initialisation,
// without a caller having to ask for them.
const bool registered = [] {
    auto& registry = ArchiveClassRegistry::shared();
    registry.registerClass<GWOriginalImageEntity>(GWOriginalImageEntity::kClassName);
    registry.registerClass<GWProcessedImageEntity>(GWProcessedImageEntity::kClassName);
    registry.registerClass<GWCroppedImageEntity>(GWCroppedImageEntity::kClassName);
    registry.registerClass<GWProcessedThumbnailEntity>(GWProcessedThumbnailEntity::kClassName);
    registry.registerClass<GWOriginalPreviewEntity>(GWOriginalPreviewEntity::kClassName);
    return true;
}();

const Rect kZeroRect{};

Size sizeOf(const PlatformImage& image) { return {double(image.width), double(image.height)}; }

// A negative d grows the rectangle: -0.2 turns a width of 100 into 100.4.
Rect insetRect(Rect r, double d) { return makeRect(r.x() + d, r.y() + d, r.width() - 2 * d, r.height() - 2 * d); }

// Written as a negated test so that a NaN side also counts as empty.
bool isEmpty(Rect r) { return !(r.width() > 0 && r.height() > 0); }

// Inner is non-empty and lies within outer.
bool containsRect(Rect outer, Rect inner) {
    return !isEmpty(inner) && inner.x() >= outer.x() && inner.y() >= outer.y() &&
           inner.x() + inner.width() <= outer.x() + outer.width() &&
           inner.y() + inner.height() <= outer.y() + outer.height();
}

// Outward to whole numbers; an empty rectangle becomes the zero rectangle.
Rect integralRect(Rect r) {
    // The edges are rounded, not the size: x 0.6 with width 1.6 spans 0.6 to 2.2, which becomes 0
    // to 3 and so a width of 3.
    if (isEmpty(r)) return kZeroRect;
    const double x0 = std::floor(r.x()), y0 = std::floor(r.y());
    const double x1 = std::ceil(r.x() + r.width()), y1 = std::ceil(r.y() + r.height());
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

// A null image writes no key, which decodeImage reads back as null without an error.
void encodeImage(KeyedArchiver& coder, const std::string& key, const DisplayImage& image) {
    if (image) coder.encodeData(key, display::TIFFRepresentation(*image));
}

// Null when the key is missing; a key that holds no image rejects the archive.
DisplayImage decodeImage(KeyedUnarchiver& coder, const std::string& key) {
    if (!coder.containsValueForKey(key)) return nullptr;
    auto image = display::imageWithData(coder.decodeData(key));
    // The decodeEntity methods here do not test for this failure themselves; it is carried by the
    // error set on the coder.
    if (!image) coder.failWithError(GWError{kGWKeyedArchiveErrorDomain, kGWKeyedArchiveErrorDamaged, key});
    return image;
}
}  // namespace

// --- GWOriginalImageEntity

std::shared_ptr<GWOriginalImageEntity> GWOriginalImageEntity::create(const std::string&, const EntityParameters&) {
    return std::make_shared<GWOriginalImageEntity>();
}

// Takes no lock itself: callers already hold mutex_, which is not recursive, so locking here would
// deadlock them.
Rect GWOriginalImageEntity::fullRect() const {
    return cachedFullSizeImage_ ? Rect{{}, sizeOf(*cachedFullSizeImage_)} : kZeroRect;
}

// Copies what it needs under the lock and scales after releasing it. Two threads may therefore
// scale the same region at once, and the later result stays cached.
DisplayImage GWOriginalImageEntity::originalImageForRect(Rect rect, Size box) {
    std::unique_lock lock(mutex_);
    if (!cachedFullSizeImage_) return nullptr;
    const DisplayImage original = cachedFullSizeImage_;
    const Rect full = fullRect();
    if (rect == kZeroRect || rect == full) {
        DisplayImage source = original;
        auto scaled = representations_.find(kScaledImageKey);
        if (scaled != representations_.end() && scaled->second.image) {
            const PlatformImage& s = *scaled->second.image;
            const Size fitted = fitSizeForSize(s, box);
            // The scaled rendition replaces the original as source if it is at least as large as
            // its own fit into the box. One of 1000 x 800 serves a 500 x 500 box, where the fit is
            // 500 x 400; when the fit is larger than the rendition, the original is used so that
            // no detail is lost.
            if (double(s.width) >= fitted.width && double(s.height) >= fitted.height) source = scaled->second.image;
        }
        // Must come before cacheImageRep, which locks the same mutex.
        lock.unlock();
        // A source that exceeds the box on either side is reduced; a smaller one is returned as it
        // is, not enlarged. The new result takes the scaled slot even when it is smaller than the
        // rendition it replaces.
        if (double(source->width) > box.width || double(source->height) > box.height) {
            DisplayImage result = imageFitToSize(*source, box);
            if (result) cacheImageRep(result, full);
            return result;
        }
        return source;
    }
    auto tiled = representations_.find(kTiledImageKey);
    // The tile is reused for exactly the same rectangle, and if it already fills the box on one
    // side and stays within it on the other. A tile of 800 x 600 serves an 800 x 800 box but not a
    // 1000 x 1000 one.
    if (tiled != representations_.end() && tiled->second.image && tiled->second.rect == rect) {
        const PlatformImage& t = *tiled->second.image;
        const double tw = double(t.width), th = double(t.height);
        if ((tw == box.width && th <= box.height) || (th == box.height && tw <= box.width)) return tiled->second.image;
    }
    lock.unlock();
    // Cut from the full-size image, since rect is in its points and a rendition may have less
    // detail.
    DisplayImage result = imageFromRect(*original, rect, box);
    if (result) cacheImageRep(result, rect);
    return result;
}

// There is one slot for the whole image and one for a region, and a new rendition replaces the one
// in its slot. The zero rectangle is not translated to the whole image here, so
// originalImageForRect passes the full rectangle.
void GWOriginalImageEntity::cacheImageRep(DisplayImage image, Rect rect) {
    std::lock_guard lock(mutex_);
    const char* key = rect == fullRect() ? kScaledImageKey : kTiledImageKey;
    representations_[key] = Representation{std::move(image), rect};
}

uint64_t GWOriginalImageEntity::cost() const {
    std::lock_guard lock(mutex_);
    uint64_t bytes = platformImageCost(cachedFullSizeImage_.get());
    for (const auto& [key, representation] : representations_) bytes += platformImageCost(representation.image.get());
    return bytes;
}

void GWOriginalImageEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    std::lock_guard lock(mutex_);
    // Renditions are not written without the full-size image their rectangles refer to.
    if (!cachedFullSizeImage_) return;
    encodeImage(coder, "kGWOriginalImageEntityKey", cachedFullSizeImage_);
    ValueDictionary representations;
    for (const auto& [key, representation] : representations_) {
        if (!representation.image) continue;
        representations[key] = ValueDictionary{{"kImageKey", display::TIFFRepresentation(*representation.image)},
                                               {"kRectKey", toString(representation.rect)}};
    }
    coder.encodeObject("kGWImageRepresentationsKey", Value(std::move(representations)));
}

bool GWOriginalImageEntity::decodeEntity(KeyedUnarchiver& coder) {
    std::lock_guard lock(mutex_);
    cachedFullSizeImage_ = decodeImage(coder, "kGWOriginalImageEntityKey");
    const Value representations = coder.decodeValue("kGWImageRepresentationsKey");
    if (const ValueDictionary* entries = representations.dictionary()) {
        for (const auto& [key, entry] : *entries) {
            // Unknown keys are passed over, but a known key with an unreadable image or rectangle
            // fails the whole entity.
            if (key != kScaledImageKey && key != kTiledImageKey) continue;
            const ValueData* data = entry["kImageKey"].data();
            auto rect = rectFromString(entry["kRectKey"].toString());
            DisplayImage image = data ? display::imageWithData(*data) : nullptr;
            if (!image || !rect) return false;
            representations_[key] = Representation{std::move(image), *rect};
        }
    }
    return true;
}

// --- GWProcessedImageEntity

std::shared_ptr<GWProcessedImageEntity> GWProcessedImageEntity::create(const std::string& path,
                                                                       const EntityParameters& parameters) {
    // The path is tested but not stored. The original size is kept because the zero rectangle is
    // later resolved against it.
    if (path.empty()) return nullptr;
    auto entity = std::make_shared<GWProcessedImageEntity>();
    entity->originalSize_ = sizeParameter(parameters, kGWOriginalImageSizeEntityKey);
    return entity;
}

bool GWProcessedImageEntity::isParamsValues(const ParamsValues& a, const ParamsValues& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        // A key missing from b counts as 0.
        const double other = it == b.end() ? 0 : it->second;
        // The negated comparison makes a NaN on either side count as a difference.
        if (!(std::fabs(value - other) <= kParamsEpsilon)) return false;
    }
    return true;
}

Size GWProcessedImageEntity::cachedImageSize() const {
    std::lock_guard lock(mutex_);
    return cachedImage_ ? sizeOf(*cachedImage_) : Size{};
}

// The copy shares the pixels by pointer. Locking the source is enough, as no other thread can see
// the new entity yet.
std::shared_ptr<GWProcessedImageEntity> GWProcessedImageEntity::copy() const {
    auto entity = std::make_shared<GWProcessedImageEntity>();
    std::lock_guard lock(mutex_);
    entity->cachedImage_ = cachedImage_;
    entity->visibleRect_ = visibleRect_;
    entity->paramsValues_ = paramsValues_;
    entity->originalSize_ = originalSize_;
    return entity;
}

// Replaces the held render if the new one is larger, has other parameter values or shows another
// rectangle. A smaller render of the same state is dropped, so the more detailed one survives.
void GWProcessedImageEntity::updateProcessedImage(DisplayImage image, Rect visibleRect, const ParamsValues& values) {
    if (!image) return;
    std::lock_guard lock(mutex_);
    const bool same = isParamsValues(paramsValues_, values);
    const Size held = cachedImage_ ? sizeOf(*cachedImage_) : Size{};
    // Both sides must grow: with 1000 x 800 held, a render of 1200 x 800 does not count as larger.
    const bool larger = double(image->width) > held.width && double(image->height) > held.height;
    const Rect rect = visibleRect == kZeroRect ? Rect{{}, originalSize_} : visibleRect;
    if (larger || !same || visibleRect_ != rect) {
        cachedImage_ = std::move(image);
        visibleRect_ = rect;
        paramsValues_ = values;
    }
}

// Works on a snapshot taken under the lock, first deciding whether the held render is good enough
// and then cutting the wanted part out of it.
DisplayImage GWProcessedImageEntity::processedImageForVisibleRect(Rect rect, Size size) const {
    DisplayImage cached;
    Rect visible;
    Size o;
    {
        std::lock_guard lock(mutex_);
        cached = cachedImage_;
        visible = visibleRect_;
        o = originalSize_;
    }
    const Size c = cached ? sizeOf(*cached) : Size{};
    if (!cached || c == Size{}) return nullptr;
    // A zero size asks for the original size.
    const Size z = size == Size{} ? o : size;
    bool accept;
    if (rect == kZeroRect) {
        // One sufficient side is enough, because a fitted image may fill its box on one side only:
        // a 600 x 400 render serves a 600 x 600 box. Truncation lets a request of 600.7 match 600
        // pixels.
        accept = c == o || std::trunc(z.width) <= std::trunc(c.width) || std::trunc(z.height) <= std::trunc(c.height);
    } else if (visible == kZeroRect) {
        // The render is taken to cover the whole original, so the region's share of its pixels is
        // compared. With an original 4000 wide, a render 2000 wide and a region 1000 wide, the
        // region has 500 pixels and serves widths below 500. A request wider than the original is
        // accepted too, as it has no more detail to give.
        accept = rect.width() * c.width / o.width > z.width || z.width > o.width;
    } else {
        // The two 0.2 insets let the wanted edges overshoot the held ones by up to 0.4, which
        // absorbs fractional coordinates. The render must also be wide enough, unless the request
        // is wider than the original or the region itself; for a landscape request, sufficient
        // height will do.
        accept = containsRect(insetRect(visible, -0.2), insetRect(rect, 0.2)) &&
                 (c.width >= z.width || z.width > o.width || z.width > rect.width() ||
                  (z.width > z.height && c.height >= z.height));
    }
    if (!accept) return nullptr;
    const Rect source = visible == kZeroRect ? Rect{{}, o} : visible;
    const Rect wanted = rect == kZeroRect ? Rect{{}, o} : rect;
    // Compared after rounding outward, so fractional differences do not cause another scaling. The
    // render is then returned at its own size, which may exceed the requested one.
    if (integralRect(wanted) == integralRect(source)) return cached;
    // Converts original points to render pixels. If a render 500 wide shows x 100 to 1100, sx is
    // 0.5 and a wanted x of 300 lands at pixel (300 - 100) * 0.5 = 100.
    const double sx = c.width / source.width(), sy = c.height / source.height();
    const Rect region = makeRect((wanted.x() - source.x()) * sx, (wanted.y() - source.y()) * sy, wanted.width() * sx,
                                 wanted.height() * sy);
    return imageFromRect(*cached, region, z);
}

// The parameter values are not archived. A restored entity starts with none, so the first update
// with non-empty values replaces its image.
void GWProcessedImageEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    std::lock_guard lock(mutex_);
    if (!cachedImage_) return;
    encodeImage(coder, "kGWProcessedImageEntityProcessedImageKey", cachedImage_);
    coder.encodeString("kGWVisibleRectEntityProcessedImageKey", toString(visibleRect_));
    coder.encodeSize(kGWOriginalImageSizeEntityKey, originalSize_);
}

bool GWProcessedImageEntity::decodeEntity(KeyedUnarchiver& coder) {
    std::lock_guard lock(mutex_);
    cachedImage_ = decodeImage(coder, "kGWProcessedImageEntityProcessedImageKey");
    // A missing or unreadable rectangle becomes the zero rectangle, which
    // processedImageForVisibleRect takes as the whole original.
    visibleRect_ = rectFromString(coder.decodeString("kGWVisibleRectEntityProcessedImageKey")).value_or(kZeroRect);
    originalSize_ = coder.decodeSize(kGWOriginalImageSizeEntityKey);
    return true;
}

// --- GWCroppedImageEntity, GWProcessedThumbnailEntity

std::shared_ptr<GWCroppedImageEntity> GWCroppedImageEntity::create(const std::string&, const EntityParameters&) {
    return std::make_shared<GWCroppedImageEntity>();
}

void GWCroppedImageEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    // The crop description is written only along with the image it belongs to.
    if (!cachedImage_) return;
    encodeImage(coder, "GWCroppedImageEntityKey", cachedImage_);
    if (cropDescription_) coder.encodeObject("GWCropDescriptionEntityKey", cropDescription_);
}

bool GWCroppedImageEntity::decodeEntity(KeyedUnarchiver& coder) {
    cachedImage_ = decodeImage(coder, "GWCroppedImageEntityKey");
    cropDescription_ = coder.decodeObjectOfClass<GWCropDescription>("GWCropDescriptionEntityKey");
    return true;
}

std::shared_ptr<GWProcessedThumbnailEntity> GWProcessedThumbnailEntity::create(const std::string&,
                                                                               const EntityParameters&) {
    return std::make_shared<GWProcessedThumbnailEntity>();
}

void GWProcessedThumbnailEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    encodeImage(coder, "kGWProcessedThumbnailKey", cachedThumbnail_);
}

bool GWProcessedThumbnailEntity::decodeEntity(KeyedUnarchiver& coder) {
    cachedThumbnail_ = decodeImage(coder, "kGWProcessedThumbnailKey");
    return true;
}

// --- GWOriginalPreviewEntity

namespace {
// The list travels with its mutex, so both users lock the same one.
struct ThumbSizes {
    std::mutex mutex;
    std::vector<double> sizes;
};
// A function-local static is built on first use, and that construction is thread-safe, so the list
// can be used whatever the order of static initialisation.
ThumbSizes& thumbSizes() {
    static ThumbSizes list;
    return list;
}

// The image fitted into size x size when its larger side exceeds size.
DisplayImage fittedTo(const DisplayImage& image, double size) {
    // The image must not be null. An image whose longer side equals size is returned as the same
    // object, without a copy; scaling can give null, which callers test for.
    if (size < double(std::max(image->width, image->height))) return imageFitToSize(*image, {size, size});
    return image;
}
}  // namespace

ValueData previewDataForImagePath(const std::string& path, double size) {
    // Passing true limits RAW files to their embedded preview, so create handles the slower decode
    // itself.
    return GWImageUtils::thumbJPEGDataFromImagePath(path, size, true);
}

// Tries the supplied thumbnail first, or the file's own preview data when none is supplied. If
// that yields nothing and the file is a supported RAW image, it falls back to decoding it.
std::shared_ptr<GWOriginalPreviewEntity> GWOriginalPreviewEntity::create(const std::string& path,
                                                                         const EntityParameters& parameters) {
    if (path.empty()) return nullptr;
    auto entity = std::make_shared<GWOriginalPreviewEntity>();
    entity->size_ = numberParameter(parameters, kGWThumbnailSizeKey);
    if (auto thumb = objectParameter<PlatformImage>(parameters, kGWThumbImageKey)) {
        // The field then holds TIFF data despite its name, so readers should go through image()
        // rather than assume JPEG.
        if (auto fitted = fittedTo(thumb, entity->size_)) entity->JPEGData_ = display::TIFFRepresentation(*fitted);
    } else {
        entity->JPEGData_ = previewDataForImagePath(path, entity->size_);
    }
    if (!entity->JPEGData_.empty()) {
        cachedThumbSize(entity->size_);
    } else if (GWImage::isSupportedRAWImage(path)) {
        std::puts("RAW without the thumbnail");
        // The thumbnail decode bounds the longer side by the larger of the box's sides.
        auto decoded = GWImage::initWithURL(path, Size{0, entity->size_});
        auto bitmap = decoded ? decoded->CGImageWithDepth(16) : nullptr;
        auto fitted = bitmap ? fittedTo(bitmap, entity->size_) : nullptr;
        if (fitted) entity->JPEGData_ = display::TIFFRepresentation(*fitted);
    }
    // The entity is returned even without data; image() then gives null.
    return entity;
}

std::string GWOriginalPreviewEntity::entityPathSuffixForAdditionalParameters(const EntityParameters& parameters) {
    char text[64];
    // Rounds to a whole number, so 255.6 and 256 both give "256" and share a suffix.
    std::snprintf(text, sizeof text, "%0.0f", numberParameter(parameters, kGWThumbnailSizeKey));
    return text;
}

std::string GWOriginalPreviewEntity::blurredPathFromPath(const std::string& path) { return path + "_blurred"; }

// Adds the size unless an exactly equal one is listed, keeping the order of first use.
void GWOriginalPreviewEntity::cachedThumbSize(double size) {
    auto& list = thumbSizes();
    std::lock_guard lock(list.mutex);
    if (std::find(list.sizes.begin(), list.sizes.end(), size) == list.sizes.end()) list.sizes.push_back(size);
}

std::vector<double> GWOriginalPreviewEntity::allCachedThumbSizes() {
    auto& list = thumbSizes();
    std::lock_guard lock(list.mutex);
    // Returns a copy, which the caller can walk without holding the lock.
    return list.sizes;
}

DisplayImage GWOriginalPreviewEntity::image() {
    ValueData data;
    {
        std::lock_guard lock(mutex_);
        if (image_ || JPEGData_.empty()) return image_;
        data = JPEGData_;
    }
    // Decoded outside the lock: the memory cache asks the cost meanwhile.
    DisplayImage decoded = display::imageWithData(data);
    std::lock_guard lock(mutex_);
    // The entity may have changed during the decode. The result is stored only if no image has
    // appeared and the data is still what was decoded; otherwise an image set meanwhile wins, or
    // the decoded one is returned without being kept.
    if (!image_ && JPEGData_ == data) image_ = std::move(decoded);
    return image_ ? image_ : decoded;
}

void GWOriginalPreviewEntity::updateImageWithImage(const DisplayImage& image) {
    double size;
    {
        std::lock_guard lock(mutex_);
        // Passing the image already held changes nothing, which avoids encoding it again.
        if (!image || image == image_) return;
        size = size_;
    }
    auto fitted = fittedTo(image, size);
    if (!fitted) return;
    ValueData data = display::TIFFRepresentation(*fitted);
    std::lock_guard lock(mutex_);
    JPEGData_ = std::move(data);
    // Dropped so that the next image() decodes the new data instead of returning the old picture.
    image_ = nullptr;
}

// If the image is null or cannot be fitted, the result is a plain copy with the old preview.
std::shared_ptr<GWOriginalPreviewEntity> GWOriginalPreviewEntity::withImage(const DisplayImage& image) const {
    auto entity = copy();
    entity->updateImageWithImage(image);
    return entity;
}

std::shared_ptr<GWOriginalPreviewEntity> GWOriginalPreviewEntity::copy() const {
    auto entity = std::make_shared<GWOriginalPreviewEntity>();
    std::lock_guard lock(mutex_);
    entity->size_ = size_;
    entity->image_ = image_;
    entity->JPEGData_ = JPEGData_;
    return entity;
}

// Rises once image() has decoded the data, since both forms are then held.
uint64_t GWOriginalPreviewEntity::cost() const {
    std::lock_guard lock(mutex_);
    return JPEGData_.size() + platformImageCost(image_.get());
}

void GWOriginalPreviewEntity::encodeWithCoder(KeyedArchiver& coder) const {
    GWEntity::encodeWithCoder(coder);
    std::lock_guard lock(mutex_);
    if (JPEGData_.empty()) return;
    coder.encodeData("JpegData", JPEGData_);
    coder.encodeDouble(kGWThumbnailSizeKey, size_);
}

// The data is not decoded here, unlike in the other entities, so unreadable data shows up later as
// a null from image().
bool GWOriginalPreviewEntity::decodeEntity(KeyedUnarchiver& coder) {
    std::lock_guard lock(mutex_);
    JPEGData_ = coder.decodeData("JpegData");
    size_ = coder.decodeDouble(kGWThumbnailSizeKey);
    return true;
}

}  // namespace gw
