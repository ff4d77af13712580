/*
 * Holds the input of one render and lends out images of its size. setImage drops what was kept for
 * the previous input and stores the new one; after that, effects fetch intermediates by key or
 * take spares. A cache miss with creation allowed goes through makeDummyImage, which prefers a
 * recycled image to a new allocation, so without an input neither path yields a new image.
 */
#include "engine/GWPreprocessor.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <new>

#include "image/GWCropDescription.h"

namespace gw {

const char* const GWDenoisedColorPixelsKey = "GWDenoisedColorPixels";
const char* const GWRawPreprocessedPixelsKey = "GWRawPreprocessedPixels";
const char* const GWRawInterpolatedPixels = "GWRawInterpolatedPixels";
const char* const GWFacesPixelsKey = "GWFacesPixels";

GWPreprocessor::GWPreprocessor() { std::memset(&camData_, 0, sizeof camData_); }

void GWPreprocessor::setImage(GWImagePtr image, GWImagePtr blendImage, Size originalSize, Rect cropRect,
                              const cam_data_t& camData, GWFaceArray faces) {
    // This must come first: it clears image, crop and size, and would wipe the new ones if it ran
    // later. The images arrive by value, so passing in the stored ones works.
    resetCache();
    faces_ = std::move(faces);
    std::memcpy(&camData_, &camData, sizeof camData_);
    image_ = std::move(image);
    blendImage_ = std::move(blendImage);
    originalSize_ = originalSize;
    cropRect_ = cropRect;
}

void GWPreprocessor::resetCache() {
    // Until this first runs, cache_ holds no map and cachedImageForKey hands out images without
    // storing them. Faces, camera record, mask and crop description are left alone here.
    cache_.emplace();
    unreadKeys_.clear();
    image_.reset();
    blendImage_.reset();
    cropRect_ = Rect{};
    originalSize_ = Size{};
    recycled_.clear();
}

GWImagePtr GWPreprocessor::makeDummyImage() {
    if (!image_) return nullptr;
    if (!recycled_.empty()) {
        auto spare = std::move(recycled_.back());
        recycled_.pop_back();
        return spare;
    }
    // Storage only: the content of a spare image is not defined, so no pixel is copied.
    auto spare = image_->copyNoData();
    spare->makeEmptyData();
    // An effect writes every pixel of it: memory that ran short fails the render here.
    if (!spare->data() && spare->imageWidth() > 0 && spare->imageHeight() > 0) throw std::bad_alloc();
    return spare;
}

void GWPreprocessor::freeDummyImage(GWImagePtr image) {
    if (!image || !image_) return;
    // makeDummyImage hands out pooled images without checking their size, so those of another size
    // must not get in.
    if (image->imageWidth() != image_->imageWidth() || image->imageHeight() != image_->imageHeight()) return;
    // An image freed twice must not sit in the pool twice, or two effects would be given the same
    // memory.
    if (std::find(recycled_.begin(), recycled_.end(), image) == recycled_.end()) recycled_.push_back(std::move(image));
}

GWImagePtr GWPreprocessor::cachedImageForKey(const std::string& key, bool createIfNotExist) {
    if (cache_) {
        auto it = cache_->find(key);
        if (it != cache_->end()) return it->second;
    }
    if (!createIfNotExist || unreadKeys_.count(key)) return nullptr;
    auto created = makeDummyImage();
    if (cache_ && created) (*cache_)[key] = created;
    return created;
}

bool GWPreprocessor::isConfiguredForImage(const GWImagePtr& image, Rect cropRect,
                                          const GWCropDescriptionPtr& description) const {
    if (!image || !image_) return false;
    if (image->imageWidth() != image_->imageWidth() || image->imageHeight() != image_->imageHeight()) return false;
    if (!(cropRect == cropRect_)) return false;
    if (!description && !cropDescription_) return true;
    if (!description || !cropDescription_) return false;
    return cropDescription_->isEqual(*description);
}

Rect GWPreprocessor::convertRectToInput(Rect rect) const {
    const int32_t x0 = static_cast<int32_t>(cropRect_.origin.x);
    // Flips the crop vertically: photo height 101, crop y 20 and crop height 50 give 101 - 1 - 20
    // - 50 = 30.
    const int32_t y0 = static_cast<int32_t>(originalSize_.height - 1 - cropRect_.origin.y - cropRect_.size.height);
    const int32_t w0 = static_cast<int32_t>(cropRect_.size.width);
    const int32_t h0 = static_cast<int32_t>(cropRect_.size.height);
    // A crop under one pixel has no input coordinates.
    if (w0 == 0 || h0 == 0 || !image_) return Rect{};
    const int64_t w = static_cast<int64_t>(image_->imageWidth());
    const int64_t h = static_cast<int64_t>(image_->imageHeight());
    // Shift, then scale, with 64-bit products: for a 200 wide crop at 100 and a 100 wide input, x
    // 150 becomes 50 * 100 / 200 = 25. The division truncates toward zero.
    const int64_t x = (static_cast<int64_t>(static_cast<int32_t>(rect.origin.x)) - x0) * w / w0;
    const int64_t y = (static_cast<int64_t>(static_cast<int32_t>(rect.origin.y)) - y0) * h / h0;
    const int64_t rw = w * static_cast<int32_t>(rect.size.width) / w0;
    const int64_t rh = h * static_cast<int32_t>(rect.size.height) / h0;
    return Rect{{static_cast<double>(x), static_cast<double>(y)}, {static_cast<double>(rw), static_cast<double>(rh)}};
}

}  // namespace gw
