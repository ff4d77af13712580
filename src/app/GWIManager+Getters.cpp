// The image getters that screens use, and the visible region of a cropped photo.
#include <algorithm>

#include "app/GWIManager.h"
#include "image/GWImageUtils.h"

namespace gw {

// Maps a rectangle from the pixel space of source to that of cached, each axis by its own factor.
// From 4000x3000 to 2000x1500 both factors are 0.5, so a rectangle at (400, 300) of 800x600
// becomes one at (200, 150) of 400x300.
Rect GWIManager::scaledRect(Rect rect, Size source, Size cached) {
    // Written as a negated comparison so that a NaN side is caught as well as a zero or negative
    // one. In all these cases the rectangle goes back as given and the division below is never
    // reached.
    if (source == cached || !(source.width > 0) || !(source.height > 0)) return rect;
    const double sx = cached.width / source.width, sy = cached.height / source.height;
    return makeRect(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
}

// --- Cropped originals

GWImagePtr GWIManager::croppedOriginalGWImageForSourcePath(const std::string& path) {
    auto original = originalGWImageForSourcePath(path);
    auto crop = cropDescriptionForSourcePath(path);
    // Without a crop the original itself is the answer. With a crop but no original this returns
    // null, since there is nothing to cut from.
    if (!crop || !original) return original;
    // The same crop and original serve the request and, further down, the caching of a recropped
    // entity, so both work from one set of parameters.
    const EntityParameters parameters{{kGWCropDescriptionKey, crop}, {kGWOriginalGWImageKey, original}};
    auto entity = entityAs<GWCroppedOriginalGWImageEntity>(
        getSyncEntityOfClass(GWEntityClass::of<GWCroppedOriginalGWImageEntity>(), path, parameters));
    if (!entity) return nullptr;
    // A non-null result is a different entity that replaces the obtained one. It is cached before
    // its image is read, so the image returned and the entity cached belong together.
    if (auto recropped = entity->withOriginalImage(original, crop)) {
        cacheEntity(recropped, path, parameters);
        entity = recropped;
    }
    auto cropped = entity->croppedImage();
    // Reached only with an entity in hand: when none could be obtained, the method has already
    // returned and neither of these two caches is touched.
    cacheCroppedOriginalGWImageNoDataIfNeededForSourcePath(path, cropped, crop);
    cacheOriginalImageIfNeededForSourcePath(path, original, crop);
    return cropped;
}

// The asynchronous counterpart of croppedOriginalGWImageForSourcePath. The crop comes from the
// caller instead of being looked up, and a null crop turns the call into a plain request for the
// original.
std::optional<GWIManagerCallbackID> GWIManager::getCroppedOriginalGWImageForSourcePath(const std::string& path,
                                                                                       const GWCropDescriptionPtr& crop,
                                                                                       GWImageHandler handler) {
    if (!crop) return getOriginalGWImageForSourcePath(path, std::move(handler));
    EntityParameters parameters{{kGWCropDescriptionKey, crop}};
    // Read once, before the request, and captured by the callback, so the recrop check on arrival
    // uses the very image that went into the parameters.
    auto original = originalGWImageForSourcePath(path);
    // The key is left out, not set to null, when no original is at hand. The callback tests the
    // same variable and then takes its short branch.
    if (original) parameters[kGWOriginalGWImageKey] = original;
    // A pending request must not keep the manager alive. If it is gone on arrival, the handler
    // still gets its image and only the caching is skipped.
    std::weak_ptr<GWIManager> weak = weak_from_this();
    return obtainEntityOfClass(
        GWEntityClass::of<GWCroppedOriginalGWImageEntity>(), path, parameters,
        [weak, path, crop, original, parameters, handler](const std::shared_ptr<GWEntity>& arrived) {
            auto entity = entityAs<GWCroppedOriginalGWImageEntity>(arrived);
            // Without an original there is nothing to recrop from or to cache, so the entity's own
            // image is passed on, or null when no entity arrived.
            if (!entity || !original) {
                if (handler) handler(path, entity ? entity->croppedImage() : nullptr);
                return;
            }
            auto self = weak.lock();
            if (auto recropped = entity->withOriginalImage(original, crop)) {
                if (self) self->cacheEntity(recropped, path, parameters);
                entity = recropped;
            }
            auto cropped = entity->croppedImage();
            if (self) {
                self->cacheCroppedOriginalGWImageNoDataIfNeededForSourcePath(path, cropped, crop);
                self->cacheOriginalImageIfNeededForSourcePath(path, original, crop);
            }
            // Called last, after the caching calls above, so a handler that goes back to the
            // manager does so with those calls already made.
            if (handler) handler(path, cropped);
        });
}

// Answers from the cache when it can: the handler then runs on the caller's thread before this
// returns, and there is no callback id because nothing is pending. A miss falls back to the full
// cropped original.
std::optional<GWIManagerCallbackID> GWIManager::getCroppedOriginalGWImageNoDataForSourcePath(
    const std::string& path, const GWCropDescriptionPtr& crop, GWImageHandler handler) {
    if (!crop) return getOriginalGWImageNoDataForSourcePath(path, std::move(handler));
    auto cached = entityAs<GWCroppedOriginalGWImageNoDataEntity>(stores_.cache->entityForKey(keyForEntityOfClass(
        GWEntityClass::of<GWCroppedOriginalGWImageNoDataEntity>(), path, {{kGWCropDescriptionKey, crop}})));
    // The crop held by the entity is compared too, not just the key. An entity without a crop, or
    // with a different one, counts as a miss.
    if (cached && cached->cropDescription() && cached->cropDescription()->isEqual(*crop)) {
        if (handler) handler(path, cached->croppedImage());
        return std::nullopt;
    }
    return getCroppedOriginalGWImageForSourcePath(path, crop, std::move(handler));
}

// --- Previews

std::optional<GWIManagerCallbackID> GWIManager::obtainOriginalBlurredPreviewForPath(const std::string& path,
                                                                                    Size fitSize,
                                                                                    GWDisplayImageHandler handler) {
    // Obtains the ordinary preview, then blurs and darkens a copy of it on arrival. If the
    // preview, its image or either filter step is missing, the handler gets null and nothing is
    // cached.
    const EntityParameters parameters = additionalParamsForOrigPreviewWithPath(path, fitSize);
    // Keyed by the path itself, not by the photo's MD5 prefix: cleanCacheForPath removes it by name.
    const std::string blurredKey = GWOriginalPreviewEntity::blurredPathFromPath(path);
    std::weak_ptr<GWIManager> weak = weak_from_this();
    return obtainEntityOfClass(GWEntityClass::of<GWOriginalPreviewEntity>(), path, parameters,
                               [weak, blurredKey, path, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto preview = entityAs<GWOriginalPreviewEntity>(arrived);
                                   DisplayImage blurred;
                                   if (preview) {
                                       // updateImageWithImage changes the entity it is called on.
                                       // Working on a copy leaves the arrived preview with its
                                       // sharp image for whoever else uses it.
                                       auto copy = preview->copy();
                                       auto image = copy->image();
                                       auto soft = image ? blurredImageWithRadius(*image, 5.0) : nullptr;
                                       blurred = soft ? darkImage(*soft) : nullptr;
                                       if (blurred) {
                                           copy->updateImageWithImage(blurred);
                                           if (auto self = weak.lock())
                                               self->unlessRemoved(path, [&] {
                                                   // The copy goes into the cache under its own key and
                                                   // is not written to storage here.
                                                   self->stores_.cache->setEntity(copy, blurredKey);
                                               });
                                       }
                                   }
                                   if (handler) handler(path, blurred);
                               });
}

// --- Display originals

std::optional<GWIManagerCallbackID> GWIManager::getOriginalImageForSourcePath(const std::string& path, Size fitSize,
                                                                              GWDisplayImageHandler handler) {
    // No region is named, so a default Rect is handed on and both overloads share one path down to
    // originalImageForRect.
    return getOriginalImageForSourcePath(path, Rect{}, fitSize, std::move(handler));
}

// Works in up to two stages. When isOriginalImageForSourcePath says yes, the entity is requested
// at once; otherwise the original is loaded first and the entity requested after that, and the id
// returned is that of the load.
std::optional<GWIManagerCallbackID> GWIManager::getOriginalImageForSourcePath(const std::string& path, Rect rect,
                                                                              Size fitSize,
                                                                              GWDisplayImageHandler handler) {
    std::weak_ptr<GWIManager> weak = weak_from_this();
    // Kept as a function object because it runs either right now or after the load. It holds the
    // manager weakly, and once the manager is gone it requests nothing.
    auto requestAndCut = [weak, path, rect, fitSize, handler]() -> std::optional<GWIManagerCallbackID> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->obtainEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path, {},
                                         [path, rect, fitSize, handler](const std::shared_ptr<GWEntity>& arrived) {
                                             auto entity = entityAs<GWOriginalImageEntity>(arrived);
                                             // The cut is moved to the queue so that the arrival
                                             // callback returns quickly. The captured entity stays
                                             // alive until the cut is done.
                                             iManagerQueue().async([entity, path, rect, fitSize, handler] {
                                                 DisplayImage image =
                                                     entity ? entity->originalImageForRect(rect, fitSize) : nullptr;
                                                 if (handler) handler(path, image);
                                             });
                                         });
    };
    if (isOriginalImageForSourcePath(path)) return requestAndCut();
    // The load's result is ignored, as only its end matters here. The entity request follows in
    // either case, and a missing entity reaches the handler as a null image.
    return getOriginalGWImageForSourcePath(path, [requestAndCut](const std::string&, const GWImagePtr&) {
        iManagerQueue().async([requestAndCut] { requestAndCut(); });
    });
}

std::optional<GWIManagerCallbackID> GWIManager::getCroppedImageForSourcePath(const std::string& path, Size fitSize,
                                                                             GWDisplayImageHandler handler) {
    // The crop decides the source: without one the request goes to the original's getter, with one
    // to the cropped image entity, whose whole image is fitted to fitSize.
    if (!cropDescriptionForSourcePath(path)) return getOriginalImageForSourcePath(path, fitSize, std::move(handler));
    return obtainEntityOfClass(GWEntityClass::of<GWCroppedImageEntity>(), path, {},
                               [path, fitSize, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto entity = entityAs<GWCroppedImageEntity>(arrived);
                                   iManagerQueue().async([entity, path, fitSize, handler] {
                                       auto cropped = entity ? entity->croppedImage() : nullptr;
                                       // imageFitToSize is given a dereferenced image, so a null
                                       // one has to be sorted out first; the handler then gets
                                       // null.
                                       if (handler) handler(path, cropped ? imageFitToSize(*cropped, fitSize) : nullptr);
                                   });
                               });
}

// As the overload above, but for a region. The cut is made from the cropped image, so rect counts
// from the corner of the crop; without a crop it counts from the corner of the original.
std::optional<GWIManagerCallbackID> GWIManager::getCroppedImageForSourcePath(const std::string& path, Rect rect,
                                                                             Size fitSize,
                                                                             GWDisplayImageHandler handler) {
    if (!cropDescriptionForSourcePath(path))
        return getOriginalImageForSourcePath(path, rect, fitSize, std::move(handler));
    return obtainEntityOfClass(GWEntityClass::of<GWCroppedImageEntity>(), path, {},
                               [path, rect, fitSize, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto entity = entityAs<GWCroppedImageEntity>(arrived);
                                   iManagerQueue().async([entity, path, rect, fitSize, handler] {
                                       auto cropped = entity ? entity->croppedImage() : nullptr;
                                       if (handler)
                                           handler(path, cropped ? imageFromRect(*cropped, rect, fitSize) : nullptr);
                                   });
                               });
}

// --- Processed results

std::optional<GWIManagerCallbackID> GWIManager::getHistogramImageForSourcePath(const std::string& path,
                                                                               GWImageHandler handler) {
    // The handler runs directly in the arrival callback, with no hop to iManagerQueue, because the
    // image is passed on as it is, without cutting or scaling.
    return obtainEntityOfClass(GWEntityClass::of<GWProcessedHistogramImageEntity>(), path, {},
                               [path, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto entity = entityAs<GWProcessedHistogramImageEntity>(arrived);
                                   if (handler) handler(path, entity ? entity->histogramImage() : nullptr);
                               });
}

std::optional<GWIManagerCallbackID> GWIManager::getThumbnailForSourcePath(const std::string& path,
                                                                          GWDisplayImageHandler handler) {
    return obtainEntityOfClass(GWEntityClass::of<GWProcessedThumbnailEntity>(), path, {},
                               [path, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto entity = entityAs<GWProcessedThumbnailEntity>(arrived);
                                   if (handler) handler(path, entity ? entity->processedThumbnail() : nullptr);
                               });
}

// visibleRect is in pixels of the cropped original, while the cached render may have another size,
// so it is scaled before the cut. For a 6000x4000 photo with a 3000x2000 render, (1200, 800) of
// 2400x1600 becomes (600, 400) of 1200x800.
std::optional<GWIManagerCallbackID> GWIManager::getProcessedImageForSourcePath(const std::string& path,
                                                                               Rect visibleRect, Size fitSize,
                                                                               GWDisplayImageHandler handler) {
    std::weak_ptr<GWIManager> weak = weak_from_this();
    return obtainEntityOfClass(
        GWEntityClass::of<GWProcessedImageEntity>(), path, {},
        [weak, path, visibleRect, fitSize, handler](const std::shared_ptr<GWEntity>& arrived) {
            auto entity = entityAs<GWProcessedImageEntity>(arrived);
            iManagerQueue().async([weak, entity, path, visibleRect, fitSize, handler] {
                auto self = weak.lock();
                DisplayImage image;
                // The manager is needed to look up the photo's size. If it or the entity is gone,
                // the handler is still called, with null.
                if (self && entity) {
                    auto noData = self->croppedOriginalGWImageNoDataForSourcePath(path);
                    // With no size known, scaledRect gets an empty source and hands the rectangle
                    // back unscaled.
                    const Size source = noData ? noData->size() : Size{};
                    image = entity->processedImageForVisibleRect(
                        scaledRect(visibleRect, source, entity->cachedImageSize()), fitSize);
                }
                if (handler) handler(path, image);
            });
        });
}

std::optional<GWIManagerCallbackID> GWIManager::getProcessedImageForSourcePath(const std::string& path, Size fitSize,
                                                                               GWDisplayImageHandler handler) {
    auto noData = croppedOriginalGWImageNoDataForSourcePath(path);
    // The whole photo is a rectangle from (0, 0) with the size of the cropped original, the pixel
    // space the overload above expects.
    const Rect whole = noData ? Rect{{0, 0}, noData->size()} : Rect{};
    return getProcessedImageForSourcePath(path, whole, fitSize, std::move(handler));
}

// Looks in the cache, then in storage, and never starts a render. An entity decoded from storage
// is not put into the cache here, so each such call reads and decodes it again.
std::shared_ptr<GWProcessedImageEntity> GWIManager::entityFromPath(const std::string& path) {
    const auto entityClass = GWEntityClass::of<GWProcessedImageEntity>();
    const std::string key = keyForEntityOfClass(entityClass, path);
    if (auto entity = entityAs<GWProcessedImageEntity>(stores_.cache->entityForKey(key))) return entity;
    if (auto bytes = stores_.storage->readEntityDataForKey(key)) return entityWithData<GWProcessedImageEntity>(*bytes);
    return nullptr;
}

// Synchronous, and limited to what entityFromPath finds. visibleRect is passed on without
// scaledRect, so it must already be in the pixels of the cached render.
DisplayImage GWIManager::processedImageForSourcePath(const std::string& path, Rect visibleRect, Size fitSize) {
    auto entity = entityFromPath(path);
    return entity ? entity->processedImageForVisibleRect(visibleRect, fitSize) : nullptr;
}

// Gives the cached render whole, neither cut nor fitted, or null when neither cache nor storage
// has one.
DisplayImage GWIManager::processedImageForSourcePath(const std::string& path) {
    auto entity = entityFromPath(path);
    return entity ? entity->cachedImage() : nullptr;
}

// --- The visible region of a cropped photo

GWImagePtr GWIManager::cachedVisibleRegionForSourcePath(const std::string& path, Rect rect, Size fitSize) {
    // Reuses the held region when it fits the request, else cuts a new one from the original or
    // its crop. All of it, including obtaining the entities, happens before the call returns.
    auto entity = entityAs<GWVisibleOriginalGWImageEntity>(
        getSyncEntityOfClass(GWEntityClass::of<GWVisibleOriginalGWImageEntity>(), path));
    const auto crop = cropDescriptionForSourcePath(path);
    Rect cachedRect;
    {
        // The lock covers only the map lookup; the image work below runs without it.
        std::lock_guard lock(stateLock_);
        // The rectangle is kept as text. A missing or unreadable entry leaves the default Rect,
        // which matches only a request for that same rectangle.
        if (auto it = cachedVisibleRects_.find(path); it != cachedVisibleRects_.end())
            cachedRect = rectFromString(it->second).value_or(Rect{});
    }
    if (entity && entity->visibleOriginalImage()) {
        const auto held = entity->cropDescription();
        // Two absent crops count as the same. A region cut before a crop was set, or with a crop
        // since removed, does not match.
        const bool sameCrop = crop ? (held && held->isEqual(*crop)) : !held;
        // Region, crop and output size must all agree: a held 800x600 image does not serve a
        // request for 1024x768, even for the same rectangle.
        if (rect == cachedRect && sameCrop && entity->visibleOriginalImage()->size() == fitSize)
            return entity->visibleOriginalImage();
    }
    auto original = entityAs<GWOriginalGWImageEntity>(getSyncEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path));
    GWImagePtr source = original ? original->originalImage() : nullptr;
    if (crop && source) {
        const EntityParameters parameters{{kGWCropDescriptionKey, crop}, {kGWOriginalGWImageKey, source}};
        auto cropped = entityAs<GWCroppedOriginalGWImageEntity>(
            getSyncEntityOfClass(GWEntityClass::of<GWCroppedOriginalGWImageEntity>(), path, parameters));
        if (cropped) {
            // The same exchange as in croppedOriginalGWImageForSourcePath: a replacement entity is
            // cached first and then supplies the image to cut from.
            if (auto recropped = cropped->withOriginalImage(source, crop)) {
                cacheEntity(recropped, path, parameters);
                cropped = recropped;
            }
            source = cropped->croppedImage();
        }
    }
    // Returns before the region entity or the remembered rectangle is changed, so a failed call
    // leaves the earlier region in place.
    if (!source) return nullptr;
    auto cut = source->GWImageFromRect(rect, fitSize, true);
    // The cached region may be in a reader's hands: a new entity takes its place.
    entity = std::make_shared<GWVisibleOriginalGWImageEntity>();
    // Filled completely before it is cached or stored, so no reader can meet it half set. The crop
    // is kept with it for the comparison on the next call.
    entity->updateVisibleOriginalImage(cut, rect, crop);
    {
        std::lock_guard lock(stateLock_);
        // Written in the text form that rectFromString reads back at the top of this method.
        cachedVisibleRects_[path] = toString(rect);
    }
    // Cached and stored under the path with no extra parameters, matching the request at the top
    // of this method, which can then find it again.
    cacheEntity(entity, path);
    storeEntity(entity, path);
    return cut;
}

}  // namespace gw
