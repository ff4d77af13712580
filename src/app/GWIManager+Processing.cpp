// Processing requests: the processing and face operations of a photo, their priorities,
// cancellation, and the results cached as entities.
#include <algorithm>
#include <set>

#include "app/GWIManager.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace gw {

namespace {
enum class Level { High, Default, Low };

void setLevel(Operation& operation, Level level) {
    switch (level) {
        case Level::High:
            operation.setQueuePriority(QueuePriority::VeryHigh);
            operation.setQualityOfService(25);
            break;
        case Level::Default:
            operation.setQueuePriority(QueuePriority::Normal);
            operation.setQualityOfService(-1);
            break;
        case Level::Low:
            operation.setQueuePriority(QueuePriority::VeryLow);
            operation.setQualityOfService(9);
            break;
    }
}
}  // namespace

std::string GWIManager::processingKeyForPath(const std::string& path) {
    // Not an entity class name, so it differs from every entity key of the path.
    return entityKey("GWIProcessOperation", path, {});
}

std::string GWIManager::faceOperationKeyForPath(const std::string& path, bool forExport) {
    EntityParameters parameters;
    if (forExport) parameters[kGWFaceEntityForExportKey] = 1.0;
    return keyForEntityOfClass(GWEntityClass::of<GWFaceEntity>(), path, parameters);
}

void GWIManager::processImagesWithPaths(const std::vector<std::string>& paths, Size fitSize) {
    // Filing hundreds of photos takes long enough to freeze the GUI thread that asks: it runs
    // on "iManagerQueue" a batch per turn, so the requests of the cells on screen, made
    // meanwhile, are filed between two batches, and those ahead of the whole list.
    if (paths.empty()) return;
    listPathsAgain(paths);
    auto list = std::make_shared<const std::vector<std::string>>(paths);
    const uint64_t generation = requestsGeneration_.load();
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, list, fitSize, generation] {
        if (auto self = weak.lock()) self->fileProcessingBatch(list, 0, fitSize, generation);
    });
}

void GWIManager::fileProcessingBatch(std::shared_ptr<const std::vector<std::string>> paths, size_t from, Size fitSize,
                                     uint64_t generation) {
    if (generation != requestsGeneration_.load()) return;
    const size_t to = std::min(paths->size(), from + kProcessingBatchSize);
    for (size_t i = from; i < to; ++i) {
        const std::string& path = (*paths)[i];
        getOriginalPreviewForSourcePath(path, fitSize, nullptr);
        // A cell on screen may have asked for the photo already.
        auto filed = std::dynamic_pointer_cast<GWIProcessOperation>(operationForKey(processingKeyForPath(path)));
        if (filed && !filed->isCancelled() && filed->fitSize() == fitSize) continue;
        enqueueProcessing(path, Rect{}, fitSize, false, false, 0, 0, true, nullptr, false);
    }
    rankProcessingOperations(std::nullopt);
    if (to >= paths->size()) return;
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, paths = std::move(paths), to, fitSize, generation] {
        if (auto self = weak.lock()) self->fileProcessingBatch(paths, to, fitSize, generation);
    });
}

void GWIManager::processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                  GWIManagerCompletionHandler handler) {
    processImagePath(path, visibleRect, fitSize, useActiveLayer, false, 0, 0, true, std::move(handler));
}

void GWIManager::processUncroppedImageWithPath(const std::string& path, Rect visibleRect, Size fitSize,
                                               bool useActiveLayer, GWIManagerCompletionHandler handler) {
    processImagePath(path, visibleRect, fitSize, useActiveLayer, false, 0, 0, false, std::move(handler));
}

void GWIManager::processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                  bool forExport, double exportDepth, int32_t exportColorSpaceType,
                                  GWIManagerCompletionHandler handler) {
    processImagePath(path, visibleRect, fitSize, useActiveLayer, forExport, exportDepth, exportColorSpaceType, true,
                     std::move(handler));
}

void GWIManager::processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                  bool forExport, double exportDepth, int32_t exportColorSpaceType,
                                  bool useCropDescription, GWIManagerCompletionHandler handler) {
    GWIManagerRenderHandler render;
    if (handler)
        render = [handler = std::move(handler)](const std::string& done, const DisplayImage& image,
                                                const std::optional<GWError>&) { handler(done, image); };
    processImagePath(path, visibleRect, fitSize, useActiveLayer, forExport, exportDepth, exportColorSpaceType,
                     useCropDescription, std::move(render));
}

void GWIManager::processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                  bool forExport, double exportDepth, int32_t exportColorSpaceType,
                                  bool useCropDescription, GWIManagerRenderHandler handler) {
    // Asked on the queue itself: filed now, before anything queued after the asking block.
    if (iManagerQueue().isCurrent()) {
        enqueueProcessing(path, visibleRect, fitSize, useActiveLayer, forExport, exportDepth, exportColorSpaceType,
                          useCropDescription, std::move(handler));
        return;
    }
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([=, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock())
            self->enqueueProcessing(path, visibleRect, fitSize, useActiveLayer, forExport, exportDepth,
                                    exportColorSpaceType, useCropDescription, std::move(handler));
    });
}

void GWIManager::addExportFiling(const std::weak_ptr<GWExportFiling>& filing) { exportFilings_.push_back(filing); }

void GWIManager::processFiledExportImagePath(const std::string& path, double exportDepth, int32_t exportColorSpaceType,
                                             GWIManagerRenderHandler handler) {
    enqueueProcessing(path, Rect{}, Size{}, false, true, exportDepth, exportColorSpaceType, true, std::move(handler),
                      false, true);
}

void GWIManager::enqueueProcessing(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                   bool forExport, double exportDepth, int32_t exportColorSpaceType,
                                   bool useCropDescription, GWIManagerRenderHandler handler, bool atHead,
                                   bool filedExport) {
    auto operation = std::make_shared<GWIProcessOperation>(path);
    operation->setVisibleRect(visibleRect);
    operation->setFitSize(fitSize);
    if (useCropDescription) operation->setCropDescription(cropDescriptionForSourcePath(path));
    const GWCropDescriptionPtr crop = operation->cropDescription();
    std::weak_ptr<GWIManager> weak = weak_from_this();
    operation->setDelegate(weak);
    auto delegate = this->delegate();
    if (useActiveLayer && delegate) operation->setLayer(delegate->getActiveLayer());
    if (forExport) operation->configureForExportWithDepth(exportDepth, exportColorSpaceType);

    // Faces are kept per photo and per flavour of original (preview-sized or full-sized), so a
    // render never takes landmarks found at another scale.
    if (!cachedFacesForSourcePath(path, forExport)) {
        const std::string faceKey = faceOperationKeyForPath(path, forExport);
        auto faceOperation = std::dynamic_pointer_cast<GWFacesOperation>(operationForKey(faceKey));
        if (!faceOperation || faceOperation->isCancelled()) {
            faceOperation = GWFacesOperation::operationWithSourcePath(path, forExport);
            faceOperation->setDelegate(weak);
            std::weak_ptr<GWFacesOperation> detecting = faceOperation;
            faceOperation->setCompletionCallback([weak, crop, forExport, detecting](const std::string& facePath,
                                                                                    const std::vector<GWFace>& faces) {
                auto self = weak.lock();
                if (!self) return;
                auto entity = std::make_shared<GWFaceEntity>();
                entity->setFaces(faces);
                if (auto operation = detecting.lock())
                    if (auto image = operation->originalImage()) entity->setImageSize(image->size());
                EntityParameters parameters;
                if (crop) parameters[kGWFaceEntityCropDescriptionKey] = crop;
                if (forExport) parameters[kGWFaceEntityForExportKey] = 1.0;
                self->cacheEntity(entity, facePath, parameters);
            });
            // An export's faces, and so its full-size original, wait for the export render
            // filed before it: a batch holds one photo's original at a time, however long.
            // A filed export bounds its photos in memory itself.
            if (forExport && !filedExport)
                if (auto previous = lastExportRender_.lock()) faceOperation->addDependency(previous);
            fileOperation(faceKey, faceOperation);
            (filedExport ? exportFaceQueue() : faceQueue()).addOperation(faceOperation);
        }
        operation->addDependency(faceOperation);
    }

    const bool thumbnailRender = !forExport && isThumbnailRender(fitSize);
    std::weak_ptr<Operation> filed = operation;
    operation->setCompletionCallback([weak, visibleRect, crop, useCropDescription, handler, thumbnailRender, forExport,
                                      filed](const std::string& donePath, const std::optional<GWParametersValues>& values,
                                             const GWImagePtr& thumbnail, const DisplayImage& image,
                                             const std::optional<GWError>& failure) {
        auto self = weak.lock();
        if (self && !donePath.empty() && useCropDescription)
            self->cacheProcessingResults(donePath, visibleRect, crop, values, thumbnail, image, forExport);
        if (handler) handler(donePath, image, failure);
        if (self)
            iManagerQueue().async([weak, donePath, thumbnailRender, forExport, filed] {
                auto strong = weak.lock();
                if (!strong) return;
                if (thumbnailRender && !donePath.empty())
                    strong->releaseFullSizeEntitiesAfterThumbnail(donePath, filed.lock().get());
                if (forExport && !donePath.empty())
                    strong->releaseFullSizeEntitiesAfterExport(donePath, filed.lock().get());
                strong->removeDoneOperations();
            });
    });
    fileOperation(processingKeyForPath(path), operation);
    if (filedExport) {
        exportQueue().addOperation(operation);
        return;
    }
    if (forExport) lastExportRender_ = operation;
    ipQueue().addOperation(operation);
    // A batch ranks its requests once, after the last of them.
    if (atHead) updatePrioritiesWithSourcePath(path);
}

void GWIManager::cacheProcessingResults(const std::string& path, Rect visibleRect, const GWCropDescriptionPtr& crop,
                                        const std::optional<GWParametersValues>& values, const GWImagePtr& thumbnail,
                                        const DisplayImage& image, bool forExport) {
    // A render that outlived its photo's deletion records nothing of it.
    if (isRemovedPath(path)) return;
    const GWImagePtr noData = croppedOriginalGWImageNoDataForSourcePath(path);
    const Size originalSize = noData ? noData->size() : Size{};
    // The cached entity is being read by the screens: a copy takes the render and replaces it.
    // Only the one in memory: one read back from the disk store may hold an export's full-size
    // render, which a gallery render would keep (the larger one) and bring back into memory.
    const std::string key = keyForEntityOfClass(GWEntityClass::of<GWProcessedImageEntity>(), path);
    auto processed = entityAs<GWProcessedImageEntity>(stores_.cache->entityForKey(key));
    processed = processed ? processed->copy()
                          : GWProcessedImageEntity::create(path, {{kGWOriginalImageSizeEntityKey, originalSize}});
    if (processed) {
        const ParamsValues renderValues = values ? *values : ParamsValues{};
        processed->updateProcessedImage(image, visibleRect, renderValues);
        auto delegate = this->delegate();
        if (forExport && !(delegate && delegate->shouldKeepOriginalsForSourcePath(path))) {
            cacheExportRender(path, key, processed, renderValues);
        } else {
            cacheEntity(processed, path);
            storeEntity(processed, path);
        }
    }
    // Clamped as a copy, which the histogram holds too: the render's thumbnail may be an image
    // the editing screen's layer keeps for its next render.
    const GWImagePtr clamped = thumbnail ? thumbnail->copy() : nullptr;
    if (clamped) clamped->clamp();
    auto histogram = std::make_shared<GWProcessedHistogramImageEntity>();
    histogram->setHistogramImage(clamped);
    cacheEntity(histogram, path);
    storeEntity(histogram, path);
    // Stored only: nothing reads it from memory (its getter falls back to the disk store), and
    // at cost 0 the cache would hold a 16-bit bitmap of every photo for the whole run, a
    // gigabyte for a thousand photos, and the room a batch's renders need.
    auto thumbnailEntity = std::make_shared<GWProcessedThumbnailEntity>();
    if (clamped) thumbnailEntity->setProcessedThumbnail(clamped->CGImage());
    storeEntity(thumbnailEntity, path);
    setProcessedCropDescription(crop, path);
    NotificationCenter::defaultCenter().post(kGWIManagerDidProcessThumbnailNotification, nullptr, Value(path));
}

void GWIManager::cacheExportRender(const std::string& path, const std::string& key,
                                   const std::shared_ptr<GWProcessedImageEntity>& processed, const ParamsValues& values) {
    // Nothing in a batch reads it back: its encode and write are off the render's thread.
    storeEntityLater(processed, path);
    // Kept in memory, every photo of an export would stay there at full size until the
    // cache's cost limit: gigabytes for a few dozen photos.
    auto held = entityAs<GWProcessedImageEntity>(stores_.cache->entityForKey(key));
    if (held && GWProcessedImageEntity::isParamsValues(held->paramsValues(), values)) return;
    stores_.cache->removeEntitiesForKeys({key});
}

void GWIManager::releaseFullSizeEntitiesAfterExport(const std::string& path, const Operation* finished) {
    // Only an export render reads this original: another one decodes it again.
    stores_.cache->removeEntitiesForKeys({keyForEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path,
                                                              {{kGWOriginalGWImageEntityExportKey, 1.0}})});
    releaseFullSizeEntitiesAfterThumbnail(path, finished);
}

bool GWIManager::isThumbnailRender(Size fitSize) {
    return fitSize.width > 0 && fitSize.height > 0 && fitSize.width <= kThumbnailRenderSide &&
           fitSize.height <= kThumbnailRenderSide;
}

std::vector<std::string> GWIManager::fullSizeEntityKeysForSourcePath(const std::string& path) {
    return {keyForEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path,
                                {{kGWOriginalGWImageEntityExportKey, 0.0}}),
            keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path),
            keyForEntityOfClass(GWEntityClass::of<GWProcessedHistogramImageEntity>(), path),
            keyForEntityOfClass(GWEntityClass::of<GWCroppedOriginalGWImageEntity>(), path),
            keyForEntityOfClass(GWEntityClass::of<GWCroppedImageEntity>(), path),
            keyForEntityOfClass(GWEntityClass::of<GWVisibleOriginalGWImageEntity>(), path)};
}

void GWIManager::releaseFullSizeEntitiesAfterThumbnail(const std::string& path, const Operation* finished) {
    if (auto delegate = this->delegate(); delegate && delegate->shouldKeepOriginalsForSourcePath(path)) return;
    std::vector<std::string> keys = fullSizeEntityKeysForSourcePath(path);
    // Work still to come for the photo (a render at another size, a face detection, a wait
    // for one of these entities) would decode it again at once.
    std::vector<std::string> pending = keys;
    pending.push_back(processingKeyForPath(path));
    pending.push_back(faceOperationKeyForPath(path, false));
    pending.push_back(faceOperationKeyForPath(path, true));
    {
        std::lock_guard lock(operationsLock_);
        for (const auto& key : pending) {
            auto it = operations_.find(key);
            if (it == operations_.end() || it->second.get() == finished) continue;
            if (!it->second->isFinished() && !it->second->isCancelled()) return;
        }
    }
    stores_.cache->removeEntitiesForKeys(std::move(keys));
}

void GWIManager::updatePrioritiesWithSourcePath(const std::string& path) { rankProcessingOperations(path); }

void GWIManager::rankProcessingOperations(const std::optional<std::string>& first) {
    std::vector<std::shared_ptr<GWIProcessOperation>> processing;
    for (const auto& operation : ipQueue().operations())
        if (auto p = std::dynamic_pointer_cast<GWIProcessOperation>(operation)) processing.push_back(p);
    // The path's operations first, then the earlier ranks; the unranked (just filed) last,
    // in the order they were filed.
    std::stable_sort(processing.begin(), processing.end(), [&](const auto& a, const auto& b) {
        const bool aFirst = first && a->sourcePath() == *first, bFirst = first && b->sourcePath() == *first;
        if (aFirst != bFirst) return aFirst;
        return a->gwPriority() < b->gwPriority();
    });
    const int64_t count = firstPriorityProcessOperationsCount();
    const std::optional<std::string> head =
        first ? first : (processing.empty() ? std::nullopt : std::optional<std::string>(processing[0]->sourcePath()));
    std::set<std::string> noted;
    // Places at the head go to waiting operations only: one already running (or cancelled)
    // taking a place pushed the last cell of a screen behind every photo still queued.
    int64_t place = 0;
    for (size_t i = 0; i < processing.size(); ++i) {
        auto& operation = *processing[i];
        operation.setGwPriority(int64_t(i));
        if (operation.isCancelled()) continue;
        if (operation.isExecuting()) {
            noted.insert(operation.sourcePath());  // its faces are wanted now
            continue;
        }
        if (place == 0) {
            setLevel(operation, Level::High);
        } else if (place < count) {
            setLevel(operation, Level::Default);
            noted.insert(operation.sourcePath());
        } else {
            setLevel(operation, Level::Low);
        }
        ++place;
    }
    for (const auto& operation : faceQueue().operations()) {
        auto face = std::dynamic_pointer_cast<GWPathOperation>(operation);
        if (!face) continue;
        if (head && face->sourcePath() == *head) setLevel(*face, Level::High);
        else if (noted.count(face->sourcePath())) setLevel(*face, Level::Default);
        else setLevel(*face, Level::Low);
    }
}

void GWIManager::cancelProcessingWithPath(const std::string& path) { cancelProcessingWithPath(path, Size{}); }

void GWIManager::cancelProcessingWithPath(const std::string& path, Size fitSize) {
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, path, fitSize] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->operationsLock_);
        auto it = self->operations_.find(processingKeyForPath(path));
        if (it == self->operations_.end()) return;
        auto processing = std::dynamic_pointer_cast<GWIProcessOperation>(it->second);
        if (fitSize != Size{} && processing && processing->fitSize() != fitSize) return;
        it->second->cancel();
    });
}

void GWIManager::cancelExportProcessingWithPaths(const std::vector<std::string>& paths) {
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, paths = std::set<std::string>(paths.begin(), paths.end())] {
        auto self = weak.lock();
        if (!self) return;
        self->cancelExportFilings(&paths);
        self->cancelQueuedPathOperations(
            [&](const GWPathOperation& operation) { return operation.forExport() && paths.count(operation.sourcePath()); });
    });
}

// --- What the operations ask

std::optional<GWParametersValues> GWIManager::actualParametersValuesForSourcePath(const std::string& path) {
    GWImagePtr image = originalGWImageNoDataForSourcePath(path);
    if (!image) image = originalGWImageForSourcePath(path);
    auto delegate = this->delegate();
    if (!delegate) return std::nullopt;
    return delegate->actualParametersValuesForImage(image, path);
}

GWImagePtr GWIManager::cachedOriginalGWImageForOperation(GWPathOperation& operation) {
    if (cropDescriptionForSourcePath(operation.sourcePath())) return croppedOriginalGWImageForSourcePath(operation.sourcePath());
    return cachedUncroppedGWImageForOperation(operation);
}

GWImagePtr GWIManager::cachedUncroppedGWImageForOperation(GWPathOperation& operation) {
    std::optional<GWError> failure;
    GWImagePtr image = originalGWImageForSourcePath(operation.sourcePath(), operation.forExport(), &failure);
    if (failure) operation.setDecodeFailure(std::move(*failure));
    return image;
}

std::optional<std::vector<GWFace>> GWIManager::cachedFacesForOperation(GWPathOperation& operation) {
    return cachedFacesForSourcePath(operation.sourcePath(), operation.forExport());
}

bool GWIManager::shouldIgnoreFacesForOperation(GWPathOperation& operation) {
    auto delegate = this->delegate();
    return delegate && delegate->shouldIgnoreFacesForSourcePath(operation.sourcePath());
}

// --- Faces

std::optional<std::vector<GWFace>> GWIManager::cachedFacesForSourcePath(const std::string& path, bool forExport) {
    EntityParameters parameters;
    if (auto crop = cropDescriptionForSourcePath(path)) parameters[kGWFaceEntityCropDescriptionKey] = crop;
    if (forExport) parameters[kGWFaceEntityForExportKey] = 1.0;
    auto entity = entityAs<GWFaceEntity>(
        stores_.cache->entityForKey(keyForEntityOfClass(GWEntityClass::of<GWFaceEntity>(), path, parameters)));
    return entity ? entity->faces() : std::nullopt;
}

std::optional<std::vector<GWFace>> GWIManager::cachedFacesForSourcePath(const std::string& path) {
    return cachedFacesForSourcePath(path, false);
}

double GWIManager::maxFaceAreaPercent(const std::vector<GWFace>& faces, Size imageSize) {
    const double area = imageSize.width * imageSize.height;
    if (!(area > 0)) return 0;
    double largest = 0;
    for (const auto& face : faces) {
        const Rect box = face.getAABB();
        largest = std::max(largest, box.width() * box.height() / area);
    }
    return largest;
}

double GWIManager::getMaxFaceAreaPercentForImageWithPath(const std::string& path) {
    // The faces a render of the photo uses: the preview-sized ones, else those an export
    // found (a photo exported before it was shown), over the image each was found on.
    std::shared_ptr<GWFaceEntity> entity;
    for (const bool forExport : {false, true}) {
        EntityParameters parameters;
        if (auto crop = cropDescriptionForSourcePath(path)) parameters[kGWFaceEntityCropDescriptionKey] = crop;
        if (forExport) parameters[kGWFaceEntityForExportKey] = 1.0;
        entity = entityAs<GWFaceEntity>(
            stores_.cache->entityForKey(keyForEntityOfClass(GWEntityClass::of<GWFaceEntity>(), path, parameters)));
        if (entity && entity->faces()) break;
    }
    if (!entity || !entity->faces()) return 0;
    Size size = entity->imageSize();
    if (!(size.width > 0 && size.height > 0))
        if (const auto image = croppedOriginalGWImageNoDataForSourcePath(path)) size = image->size();
    // Without the photo's size there is no share to give.
    return maxFaceAreaPercent(*entity->faces(), size);
}

}  // namespace gw
