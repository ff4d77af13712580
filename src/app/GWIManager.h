#pragma once
// GWIManager: the one object through which the application asks for photos. It names and
// obtains entities (decoded originals, previews, processed results) through the entity
// cache, storage and shared entity queue, queues processing and face operations with
// priorities, and keeps the per-photo crop and visible-region state.
//
// Handlers run off the main thread (entity workers, "iManagerQueue", the processing worker,
// or the caller's thread on a memory hit); callers that touch the interface move to the main
// queue themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/GWEntitiesCache.h"
#include "app/GWEntitiesStorage.h"
#include "app/GWIProcessOperation.h"
#include "app/GWObtainEntityOperation.h"
#include "engine/GWLayer.h"
#include "engine/GWTypes.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image/entities/GWImageEntities.h"
#include "platform/geometry.h"
#include "platform/operation_queue.h"
#include "platform/queue.h"

namespace gw {

// Notifications posted by the image manager.
inline constexpr const char* kGWIManagerDidProcessThumbnailNotification = "GWIManagerDidProcessThumbnail";
inline constexpr const char* kGWIManagerDidCancelAllOperationsNotification = "GWIManagerDidCancelAllOperations";

// The handle of an asynchronous entity request that was not served from memory.
struct GWIManagerCallbackID {
    std::string callbackID;    // the identifier the entity operation gave the callback
    std::string operationKey;  // the entity key, also the operation's key in the table
};

// What the image manager asks of its delegate (the application facade).
class GWIManagerProtocol {
public:
    virtual ~GWIManagerProtocol() = default;
    // The engine values to render the photo with; image may be metadata-only.
    virtual GWParametersValues actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) = 0;
    virtual GWLayerPtr getActiveLayer() { return nullptr; }
    virtual bool shouldIgnoreFacesForSourcePath(const std::string&) { return false; }
    // Whether the photo's decoded originals stay in memory after a thumbnail-sized render or
    // an export render (the photo a screen shows at full size will be rendered again).
    virtual bool shouldKeepOriginalsForSourcePath(const std::string&) { return false; }
    // Whether everything held for the photo leaves memory and the disk store once its export
    // render was handed to the writer (a command-line batch never shows it again).
    virtual bool shouldReleaseSourcePathAfterExport(const std::string&) { return false; }
    // A listed photo gave nothing when it was read for the screens: it may have been moved,
    // swapped for something that is no photo, or damaged after its check. Once per listing.
    virtual void sourcePathCouldNotBeRead(const std::string&) {}
};

using GWEntityCallback = std::function<void(const std::shared_ptr<GWEntity>&)>;
// (path, rendered display image or null).
using GWIManagerCompletionHandler = std::function<void(const std::string& path, const DisplayImage& image)>;
using GWDisplayImageHandler = GWIManagerCompletionHandler;
// (path, rendered display image or null, why there is none when that is known).
using GWIManagerRenderHandler =
    std::function<void(const std::string& path, const DisplayImage& image, const std::optional<GWError>& failure)>;
using GWImageHandler = std::function<void(const std::string& path, const GWImagePtr& image)>;

// An export that files its renders over time: told when they are cancelled, so that it files
// no more.
class GWExportFiling {
public:
    virtual ~GWExportFiling() = default;
    // On "iManagerQueue"; paths null: every photo.
    virtual void cancelFiling(const std::set<std::string>* paths) = 0;
};

class GWIManager : public GWIProcessOperationDelegate, public std::enable_shared_from_this<GWIManager> {
public:
    // The levels of the memory and disk store and the shared entity queue the manager uses.
    struct Stores {
        std::shared_ptr<GWEntitiesCache> cache;
        std::shared_ptr<GWEntitiesStorage> storage;
        std::shared_ptr<GWOperationQueue> entityQueue;
        static Stores shared();
    };

    // The manager lives in a shared_ptr: queued work holds it weakly.
    static std::shared_ptr<GWIManager> create(Stores stores = Stores::shared());
    ~GWIManager();
    GWIManager(const GWIManager&) = delete;
    GWIManager& operator=(const GWIManager&) = delete;

    // --- The object

    std::shared_ptr<GWIManagerProtocol> delegate() const;
    void setDelegate(const std::shared_ptr<GWIManagerProtocol>& delegate);
    int64_t firstPriorityProcessOperationsCount() const { return firstPriorityProcessOperationsCount_.load(); }
    void setFirstPriorityProcessOperationsCount(int64_t count) { firstPriorityProcessOperationsCount_.store(count); }
    bool isPreprocessing() const { return isPreprocessing_.load(); }
    // A snapshot of the operations table.
    std::map<std::string, std::shared_ptr<Operation>> operations() const;
    std::map<std::string, std::string> cachedVisibleRects() const;
    // "ProcessingQueue" and "FaceQueue": one operation at a time, made on first use.
    OperationQueue& ipQueue();
    OperationQueue& faceQueue();
    // "ExportQueue" and "ExportFaceQueue": the renders and faces of a filed export (see
    // processFiledExportImagePath), several at once, made on first use.
    OperationQueue& exportQueue();
    OperationQueue& exportFaceQueue();
    // On "iManagerQueue": a full-size export render whose photo was admitted by its export's
    // memory budget, so it waits for no other render; on the export queues.
    void processFiledExportImagePath(const std::string& path, double exportDepth, int32_t exportColorSpaceType,
                                     GWIManagerRenderHandler handler);
    // On "iManagerQueue": the filing is told of each cancel of exports (kept weakly).
    void addExportFiling(const std::weak_ptr<GWExportFiling>& filing);
    bool hasIpQueue() const;
    bool hasFaceQueue() const;
    // The process-wide serial queue every change of the queues and the table runs on.
    static SerialQueue& iManagerQueue();
    const Stores& stores() const { return stores_; }

    // --- Entity requests and derived caching

    static std::string keyForEntityOfClass(const GWEntityClass& entityClass, const std::string& path,
                                           const EntityParameters& parameters = {});
    // A memory hit calls the callback at once and returns nullopt; otherwise the entity
    // arrives on an entity worker (null when it cannot be produced).
    std::optional<GWIManagerCallbackID> obtainEntityOfClass(const GWEntityClass& entityClass, const std::string& path,
                                                            const EntityParameters& parameters,
                                                            GWEntityCallback callback);
    void cancelCallbackWithID(const GWIManagerCallbackID& identifier);
    void activateCallbackWithID(const GWIManagerCallbackID& identifier);
    void deactivateCallbackWithID(const GWIManagerCallbackID& identifier);
    // Memory, else the storage (not cached), else made on the calling thread (cached); failure,
    // when given, gets why it could not be made where that is known.
    std::shared_ptr<GWEntity> getSyncEntityOfClass(const GWEntityClass& entityClass, const std::string& path,
                                                   const EntityParameters& parameters = {}, GWError* failure = nullptr);
    bool isCachedEntityOfClass(const GWEntityClass& entityClass, const EntityParameters& parameters,
                               const std::string& path);
    void cacheEntity(const std::shared_ptr<GWEntity>& entity, const std::string& path,
                     const EntityParameters& parameters = {});
    bool storeEntity(const std::shared_ptr<GWEntity>& entity, const std::string& path,
                     const EntityParameters& parameters = {});
    // storeEntity queued on the storage (see writeEntityDataLater): the entity is encoded and
    // written beside the caller's next work. The entity is not changed afterwards.
    void storeEntityLater(const std::shared_ptr<const GWEntity>& entity, const std::string& path,
                          const EntityParameters& parameters = {});
    std::shared_ptr<Operation> operationForKey(const std::optional<std::string>& key) const;
    std::shared_ptr<Operation> operationForID(const std::optional<GWIManagerCallbackID>& identifier) const;
    EntityParameters additionalParamsForOrigPreviewWithPath(const std::string& path, Size fitSize);

    void cacheOriginalGWImageNoDataIfNeededForSourcePath(const std::string& path, const GWImagePtr& image);
    void cacheCroppedOriginalGWImageNoDataIfNeededForSourcePath(const std::string& path, const GWImagePtr& image,
                                                               const GWCropDescriptionPtr& cropDescription);
    // Waits on "iManagerQueue": never call it from there.
    void cacheOriginalImageIfNeededForSourcePath(const std::string& path, const GWImagePtr& image);
    void cacheOriginalImageIfNeededForSourcePath(const std::string& path, const GWImagePtr& image,
                                                 const GWCropDescriptionPtr& cropDescription);
    void recacheOriginalPreviewImagesWithImage(const DisplayImage& image, const std::string& path);

    // --- Processing requests, cancellation and cleanup

    // Returns at once: the requests are filed on "iManagerQueue" a batch at a time, behind the
    // requests made meanwhile (the cells on screen rank first), until cancelAll or cleanCache.
    void processImagesWithPaths(const std::vector<std::string>& paths, Size fitSize);
    // The requests processImagesWithPaths files per turn of "iManagerQueue".
    static constexpr size_t kProcessingBatchSize = 16;
    void processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                          GWIManagerCompletionHandler handler);
    void processUncroppedImageWithPath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer,
                                       GWIManagerCompletionHandler handler);
    void processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer, bool forExport,
                          double exportDepth, int32_t exportColorSpaceType, GWIManagerCompletionHandler handler);
    // The full request.
    void processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer, bool forExport,
                          double exportDepth, int32_t exportColorSpaceType, bool useCropDescription,
                          GWIManagerCompletionHandler handler);
    // The full request, whose handler also hears why a render failed.
    void processImagePath(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer, bool forExport,
                          double exportDepth, int32_t exportColorSpaceType, bool useCropDescription,
                          GWIManagerRenderHandler handler);
    // A render into a box no larger than this on either side is a thumbnail: afterwards the
    // photo's full-size entities leave the memory cache (those worth keeping are on disk),
    // unless the delegate keeps them or another request for the photo is pending. So the
    // memory of a gallery of hundreds of photos grows only by their processed thumbnails,
    // which the cache keeps for the gallery (cost 0).
    static constexpr double kThumbnailRenderSide = 512;
    static bool isThumbnailRender(Size fitSize);
    // The memory-cache keys of a photo's full-size entities: the decoded original (the
    // interactive one), the display original, the histogram image, and their cropped and
    // visible-region forms.
    static std::vector<std::string> fullSizeEntityKeysForSourcePath(const std::string& path);
    void cancelProcessingWithPath(const std::string& path, Size fitSize);
    void cancelProcessingWithPath(const std::string& path);
    // Cancels the export renders of these photos (and their export face detections), nothing
    // the screens asked for.
    void cancelExportProcessingWithPaths(const std::vector<std::string>& paths);
    void cancelAll();
    void cleanCache();
    // Forgets the photo (it was deleted): its entities in memory and on disk, its records and
    // every operation of it. Work for it still running (a decode, a render past its last check)
    // or asked for later stores nothing of it until a gallery list holds the path again
    // (processImagesWithPaths).
    void cleanCacheForPath(const std::string& path);
    // Whether the photo was forgotten and not listed again since.
    bool isRemovedPath(const std::string& path) const;
    // The photos are listed again (imported anew): they are no longer forgotten.
    void listPathsAgain(const std::vector<std::string>& paths);
    // Waits, at most for the bound, until the cleanups queued so far (the manager's queue and
    // the storage's file removal) have run; the quit path calls it after cleanCache.
    bool waitForCleanup(std::chrono::milliseconds bound);
    // Waits, at most for the bound, until none of the manager's work is left: nothing waits or
    // runs on the entity, processing and face queues or on "iManagerQueue", and the storage's
    // queued writes and removals are done. Work that ends may start more (a decoded original
    // caches its previews), so it looks again until a look finds everything idle. Cancels
    // nothing: callers that stop the manager call cancelAll first. False when the bound passed.
    bool waitUntilIdle(std::chrono::milliseconds bound);
    // Forgets the operations that have finished or were cancelled (every processing run ends
    // with it).
    void removeDoneOperations();

    // The key of a path's processing operation; the key of its face operation.
    static std::string processingKeyForPath(const std::string& path);
    std::string faceOperationKeyForPath(const std::string& path, bool forExport);
    // Re-ranks the pending processing and face operations for the path (on "iManagerQueue").
    void updatePrioritiesWithSourcePath(const std::string& path);

    // --- Faces

    std::optional<std::vector<GWFace>> cachedFacesForSourcePath(const std::string& path, bool forExport);
    std::optional<std::vector<GWFace>> cachedFacesForSourcePath(const std::string& path);
    // The largest face's share of the photo's area; 0 without faces or without the photo's size.
    double getMaxFaceAreaPercentForImageWithPath(const std::string& path);
    // The share of the largest box over an image of that size; 0 for an empty size.
    static double maxFaceAreaPercent(const std::vector<GWFace>& faces, Size imageSize);

    // --- Crop descriptions, visible positions and visible regions

    GWCropDescriptionPtr cropDescriptionForSourcePath(const std::string& path) const;
    void setCropDescription(const GWCropDescriptionPtr& cropDescription, const std::string& path);
    GWCropDescriptionPtr processedCropDescriptionForSourcePath(const std::string& path) const;
    void setProcessedCropDescription(const GWCropDescriptionPtr& cropDescription, const std::string& path);
    bool isCroppedImageProcessedForSourcePath(const std::string& path) const;
    // A photo written to disk, with the crop it had then: it stays saved while its crop does.
    void noteExportedSourcePath(const std::string& path);
    bool isExportedSinceLastChangeForSourcePath(const std::string& path) const;
    Point visiblePositionForSourcePath(const std::string& path) const;
    void setVisiblePosition(Point position, const std::string& path);
    bool isVisiblePositionSavedForSourcePath(const std::string& path) const;

    // --- Image getters (asynchronous)

    std::optional<GWIManagerCallbackID> getOriginalGWImageForSourcePath(const std::string& path, GWImageHandler handler);
    std::optional<GWIManagerCallbackID> getOriginalGWImageNoDataForSourcePath(const std::string& path,
                                                                              GWImageHandler handler);
    std::optional<GWIManagerCallbackID> getCroppedOriginalGWImageForSourcePath(const std::string& path,
                                                                               const GWCropDescriptionPtr& crop,
                                                                               GWImageHandler handler);
    std::optional<GWIManagerCallbackID> getCroppedOriginalGWImageNoDataForSourcePath(const std::string& path,
                                                                                     const GWCropDescriptionPtr& crop,
                                                                                     GWImageHandler handler);
    std::optional<GWIManagerCallbackID> getOriginalPreviewForSourcePath(const std::string& path, Size fitSize,
                                                                        GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> obtainOriginalBlurredPreviewForPath(const std::string& path, Size fitSize,
                                                                            GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getOriginalImageForSourcePath(const std::string& path, Size fitSize,
                                                                      GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getOriginalImageForSourcePath(const std::string& path, Rect rect, Size fitSize,
                                                                      GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getCroppedImageForSourcePath(const std::string& path, Size fitSize,
                                                                     GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getCroppedImageForSourcePath(const std::string& path, Rect rect, Size fitSize,
                                                                     GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getHistogramImageForSourcePath(const std::string& path, GWImageHandler handler);
    std::optional<GWIManagerCallbackID> getThumbnailForSourcePath(const std::string& path,
                                                                  GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getProcessedImageForSourcePath(const std::string& path, Rect visibleRect,
                                                                       Size fitSize, GWDisplayImageHandler handler);
    std::optional<GWIManagerCallbackID> getProcessedImageForSourcePath(const std::string& path, Size fitSize,
                                                                       GWDisplayImageHandler handler);

    // --- Image getters (synchronous, on the caller's thread; may decode)

    bool isOriginalPreviewCachedForPath(const std::string& path, Size fitSize);
    bool isOriginalImageForSourcePath(const std::string& path);
    DisplayImage originalPreviewForSourcePath(const std::string& path, Size fitSize);
    GWImagePtr originalGWImageForSourcePath(const std::string& path);
    // failure, when given, gets the decoder's reason when there is no image.
    GWImagePtr originalGWImageForSourcePath(const std::string& path, bool forExport,
                                            std::optional<GWError>* failure = nullptr);
    GWImagePtr croppedOriginalGWImageForSourcePath(const std::string& path);
    GWImagePtr originalGWImageNoDataForSourcePath(const std::string& path);
    GWImagePtr croppedOriginalGWImageNoDataForSourcePath(const std::string& path);
    std::shared_ptr<GWProcessedImageEntity> entityFromPath(const std::string& path);
    DisplayImage processedImageForSourcePath(const std::string& path, Rect visibleRect, Size fitSize);
    DisplayImage processedImageForSourcePath(const std::string& path);
    // The rectangle of a photo of size source, scaled into a cached image of size cached.
    static Rect scaledRect(Rect rect, Size source, Size cached);

    // --- What the processing and face operations ask (GWIProcessOperationDelegate)

    std::optional<GWParametersValues> actualParametersValuesForSourcePath(const std::string& path) override;
    GWImagePtr cachedOriginalGWImageForOperation(GWPathOperation& operation) override;
    GWImagePtr cachedUncroppedGWImageForOperation(GWPathOperation& operation) override;
    std::optional<std::vector<GWFace>> cachedFacesForOperation(GWPathOperation& operation) override;
    // The region of the photo (cropped when a crop is stored) scaled to the size, cut once per
    // rectangle, crop and size.
    GWImagePtr cachedVisibleRegionForSourcePath(const std::string& path, Rect rect, Size fitSize) override;
    bool shouldIgnoreFacesForOperation(GWPathOperation& operation) override;

private:
    explicit GWIManager(Stores stores);

    std::shared_ptr<GWObtainEntityOperation> filedEntityOperation(const std::string& key) const;
    void fileOperation(const std::string& key, const std::shared_ptr<Operation>& operation);
    // On "iManagerQueue": files and queues the operations of one request.
    // atHead: the request ranks before every pending one (otherwise after them).
    void enqueueProcessing(const std::string& path, Rect visibleRect, Size fitSize, bool useActiveLayer, bool forExport,
                           double exportDepth, int32_t exportColorSpaceType, bool useCropDescription,
                           GWIManagerRenderHandler handler, bool atHead = true, bool filedExport = false);
    // On "iManagerQueue": files paths[from, from + batch) and queues the next batch.
    void fileProcessingBatch(std::shared_ptr<const std::vector<std::string>> paths, size_t from, Size fitSize,
                             uint64_t generation);
    // On "iManagerQueue": ranks the pending processing operations (first's ahead, then by
    // rank) and sets the face operations' levels to match.
    void rankProcessingOperations(const std::optional<std::string>& first);
    // On "iManagerQueue", after the thumbnail render by finished: see kThumbnailRenderSide.
    void releaseFullSizeEntitiesAfterThumbnail(const std::string& path, const Operation* finished);
    // On "iManagerQueue", after the export render by finished: the full-size original decoded
    // for it, then as after a thumbnail render. An export of hundreds of photos holds one
    // photo's pixels at a time, and leaves nothing of their full size in memory.
    void releaseFullSizeEntitiesAfterExport(const std::string& path, const Operation* finished);
    // Runs the store unless the photo was forgotten: a removal waits for the stores that
    // passed this check, so each of them is queued before the cleanup. False when dropped.
    bool unlessRemoved(const std::string& path, const std::function<void()>& store) const;
    void cacheProcessingResults(const std::string& path, Rect visibleRect, const GWCropDescriptionPtr& crop,
                                const std::optional<GWParametersValues>& values, const GWImagePtr& thumbnail,
                                const DisplayImage& image, bool forExport);
    // An export's full-size render goes to the disk store; the memory keeps the screens' own
    // render of the same values (none when it has none), unless the photo is kept.
    void cacheExportRender(const std::string& path, const std::string& key,
                           const std::shared_ptr<GWProcessedImageEntity>& processed, const ParamsValues& values);

    const Stores stores_;
    std::weak_ptr<GWIManagerProtocol> delegate_;
    std::atomic<int64_t> firstPriorityProcessOperationsCount_{1};
    std::atomic<bool> isPreprocessing_{false};
    // Moved on by cancelAll and cleanCache: the batches filed before stop.
    std::atomic<uint64_t> requestsGeneration_{0};

    mutable std::mutex operationsLock_;  // the operations table
    std::map<std::string, std::shared_ptr<Operation>> operations_;
    // On "iManagerQueue": the export render filed last.
    std::weak_ptr<Operation> lastExportRender_;

    mutable std::mutex queuesLock_;
    std::unique_ptr<OperationQueue> ipQueue_;
    std::unique_ptr<OperationQueue> faceQueue_;
    std::unique_ptr<OperationQueue> exportQueue_;
    std::unique_ptr<OperationQueue> exportFaceQueue_;
    // On "iManagerQueue": the exports filing their renders.
    std::vector<std::weak_ptr<GWExportFiling>> exportFilings_;
    void cancelExportFilings(const std::set<std::string>* paths);
    // Cancels the render and face operations waiting in their queues that match.
    void cancelQueuedPathOperations(const std::function<bool(const GWPathOperation&)>& matches);

    // The forgotten photos (see cleanCacheForPath).
    mutable std::shared_mutex removedPathsLock_;
    std::set<std::string> removedPaths_;
    // The photos told to the delegate as unreadable since they were last listed.
    void reportUnreadable(const std::string& path);
    std::mutex unreadableLock_;
    std::set<std::string> reportedUnreadable_;

    mutable std::mutex stateLock_;  // the per-photo maps below
    std::map<std::string, std::string> cachedVisibleRects_;
    std::optional<std::map<std::string, GWCropDescriptionPtr>> cropDescriptions_;
    std::optional<std::map<std::string, GWCropDescriptionPtr>> processedCropDescriptions_;
    std::optional<std::map<std::string, Point>> visiblePositions_;
    std::map<std::string, GWCropDescriptionPtr> exportedCrops_;  // a null crop: exported uncropped
};

}  // namespace gw
