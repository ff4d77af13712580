// The image manager object, its entity requests and the entities it derives from a decoded
// original.
#include "app/GWIManager.h"

#include "app/GWScreenRequests.h"

#include <algorithm>
#include <future>

#include "image/faces/dlib_face_detection.h"
#include "platform/imaging/export_pixels.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/notification_center.h"

namespace gw {

// These three stores are process-wide, so managers built from them share entities, files and the
// entity queue. A cancelAll on one such manager therefore also cancels the entity operations filed
// by another.
GWIManager::Stores GWIManager::Stores::shared() {
    return {GWEntitiesCache::sharedCache(), GWEntitiesStorage::sharedStorage(), GWOperationQueue::sharedQueue()};
}

// The object has to belong to a shared_ptr from the start. Queued blocks and callbacks reach it
// through weak_from_this(), which gives an empty pointer for an object no shared_ptr owns, and
// those blocks would then return without doing anything.
std::shared_ptr<GWIManager> GWIManager::create(Stores stores) {
    return std::shared_ptr<GWIManager>(new GWIManager(std::move(stores)));
}

GWIManager::GWIManager(Stores stores) : stores_(std::move(stores)) {}

GWIManager::~GWIManager() {
    // The queues end their operations before the table and the maps they call back into go.
    std::unique_ptr<OperationQueue> ip, face, exportRenders, exportFaces;
    {
        // The queues are moved out under the lock but cancelled and destroyed after it is
        // released, so an operation that is still ending can take queuesLock_ without waiting on
        // this destructor. The locals go at the end of the body, before the members.
        std::lock_guard lock(queuesLock_);
        ip = std::move(ipQueue_);
        face = std::move(faceQueue_);
        exportRenders = std::move(exportQueue_);
        exportFaces = std::move(exportFaceQueue_);
    }
    // A queue that was not used is still null here. Callbacks that run from now on find their weak
    // pointer to the manager expired, as the last shared owner is gone.
    for (auto* queue : {ip.get(), face.get(), exportRenders.get(), exportFaces.get()})
        if (queue) queue->cancelAllOperations();
}

// The manager holds its delegate weakly, so this returns null when none is set or it has been
// destroyed. The strong pointer keeps the delegate alive for the caller's use, and the lock is
// released before the caller calls into it.
std::shared_ptr<GWIManagerProtocol> GWIManager::delegate() const {
    std::lock_guard lock(stateLock_);
    return delegate_.lock();
}

void GWIManager::setDelegate(const std::shared_ptr<GWIManagerProtocol>& delegate) {
    std::lock_guard lock(stateLock_);
    delegate_ = delegate;
}

// A copy of the table, so the caller can walk it without the lock. The operations themselves are
// shared and may finish or be cancelled meanwhile.
std::map<std::string, std::shared_ptr<Operation>> GWIManager::operations() const {
    std::lock_guard lock(operationsLock_);
    return operations_;
}

std::map<std::string, std::string> GWIManager::cachedVisibleRects() const {
    std::lock_guard lock(stateLock_);
    return cachedVisibleRects_;
}

namespace {
std::unique_ptr<OperationQueue> makeOperationQueue(const char* name, size_t width) {
    auto queue = std::make_unique<OperationQueue>(name, width);
    queue->setQualityOfService(25);
    return queue;
}

std::unique_ptr<OperationQueue> makeSerialOperationQueue(const char* name) { return makeOperationQueue(name, 1); }

// A filed export's photos are admitted by its memory budget; these widths only keep a
// render's own parallel loops from being crowded out by too many others. Faces are found
// one photo per thread (the detector's loops are short), so more of them run at once.
constexpr size_t kExportRendersAtOnce = 3;
constexpr size_t kExportFacesAtOnce = 4;
}  // namespace

// Makes the queue on first use. The reference stays good after the lock is released, because the
// pointer is given up only in the destructor. Width 1 makes the gallery renders run one after
// another, which is what gives the ranking of waiting operations its effect.
OperationQueue& GWIManager::ipQueue() {
    std::lock_guard lock(queuesLock_);
    if (!ipQueue_) ipQueue_ = makeSerialOperationQueue("ProcessingQueue");
    return *ipQueue_;
}

// The face models are asked for before the queue exists, so no detection can be added ahead of
// that request. exportFaceQueue() asks too, so a run that uses both queues calls dlib_init twice.
OperationQueue& GWIManager::faceQueue() {
    std::lock_guard lock(queuesLock_);
    if (!faceQueue_) {
        // The face models load in the background while the first requests are filed.
        dlib_init(dlib_shape_predictor_path().c_str());
        faceQueue_ = makeSerialOperationQueue("FaceQueue");
    }
    return *faceQueue_;
}

OperationQueue& GWIManager::exportQueue() {
    std::lock_guard lock(queuesLock_);
    if (!exportQueue_) exportQueue_ = makeOperationQueue("ExportQueue", kExportRendersAtOnce);
    return *exportQueue_;
}

OperationQueue& GWIManager::exportFaceQueue() {
    std::lock_guard lock(queuesLock_);
    if (!exportFaceQueue_) {
        dlib_init(dlib_shape_predictor_path().c_str());
        exportFaceQueue_ = makeOperationQueue("ExportFaceQueue", kExportFacesAtOnce);
    }
    return *exportFaceQueue_;
}

// Looks without creating the queue, which a call to ipQueue() would do.
bool GWIManager::hasIpQueue() const {
    std::lock_guard lock(queuesLock_);
    return ipQueue_ != nullptr;
}

bool GWIManager::hasFaceQueue() const {
    std::lock_guard lock(queuesLock_);
    return faceQueue_ != nullptr;
}

// One serial queue for every manager in the process, so blocks of different managers also take
// their turns on it. It is not deleted, so static destruction at exit cannot pull it from under a
// block still queued; the blocks themselves hold their manager weakly.
SerialQueue& GWIManager::iManagerQueue() {
    static SerialQueue* queue = new SerialQueue("iManagerQueue");  // lives as long as the process
    return *queue;
}

namespace {
// Raised by cancelAll and cleanCache of any manager, whereas requestsGeneration_ belongs to one
// manager. A request that noted the value earlier and now reads a different one knows that such a
// call came in between.
std::atomic<uint64_t> screenRequestsEpochValue{0};
}  // namespace

uint64_t screenRequestsEpoch() { return screenRequestsEpochValue.load(); }

SerialQueue& screenRequestsQueue() {
    static SerialQueue* queue = new SerialQueue("ScreenRequestsQueue");  // lives as long as the process
    return *queue;
}

// --- Entity requests

std::string GWIManager::keyForEntityOfClass(const GWEntityClass& entityClass, const std::string& path,
                                            const EntityParameters& parameters) {
    return entityClass.keyForPath(path, parameters);
}

// Null for a missing key or one with nothing filed. What it returns may already be finished or
// cancelled, since entries stay in the table until removeDoneOperations or a cleanup drops them,
// so callers that mean to reuse an operation check its state.
std::shared_ptr<Operation> GWIManager::operationForKey(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    std::lock_guard lock(operationsLock_);
    auto it = operations_.find(*key);
    return it == operations_.end() ? nullptr : it->second;
}

// An empty identifier is what obtainEntityOfClass returns when it answered from the cache, so
// there is no operation to find for it.
std::shared_ptr<Operation> GWIManager::operationForID(const std::optional<GWIManagerCallbackID>& identifier) const {
    return identifier ? operationForKey(identifier->operationKey) : nullptr;
}

// A key can also hold a render or another kind of operation. The cast then gives null, and the
// three callback methods below do nothing.
std::shared_ptr<GWObtainEntityOperation> GWIManager::filedEntityOperation(const std::string& key) const {
    return std::dynamic_pointer_cast<GWObtainEntityOperation>(operationForKey(key));
}

// Replaces the entry without cancelling the operation it held. That one goes on in its queue but
// can no longer be found by key, so cancelling by key reaches the newest operation alone.
void GWIManager::fileOperation(const std::string& key, const std::shared_ptr<Operation>& operation) {
    std::lock_guard lock(operationsLock_);
    operations_[key] = operation;
}

// Erasing goes on from the iterator erase returns, as the erased one is no longer valid. A
// cancelled operation is dropped even if it is still winding down; its queue keeps its own hold on
// it.
void GWIManager::removeDoneOperations() {
    std::lock_guard lock(operationsLock_);
    for (auto it = operations_.begin(); it != operations_.end();)
        it = (it->second->isFinished() || it->second->isCancelled()) ? operations_.erase(it) : std::next(it);
}

// Asks the memory cache first, then joins the operation already filed under the key, and creates
// one only when neither serves. Several requests for one entity thus share one piece of work, each
// with its own callback ID.
std::optional<GWIManagerCallbackID> GWIManager::obtainEntityOfClass(const GWEntityClass& entityClass,
                                                                    const std::string& path,
                                                                    const EntityParameters& parameters,
                                                                    GWEntityCallback callback) {
    const std::string key = keyForEntityOfClass(entityClass, path, parameters);
    // A cached entity is delivered on the caller's thread before this method returns. The empty
    // result tells the caller there is nothing to cancel, so a callback must be ready to run
    // during the call itself.
    if (auto entity = stores_.cache->entityForKey(key)) {
        if (callback) callback(entity);
        return std::nullopt;
    }
    std::shared_ptr<GWObtainEntityOperation> operation;
    bool created = false;
    {
        // The search and the filing happen under one lock. With two separate locks, two threads
        // asking for the same key could both find nothing and both file an operation, doing the
        // work twice.
        std::lock_guard lock(operationsLock_);
        auto it = operations_.find(key);
        if (it != operations_.end()) operation = std::dynamic_pointer_cast<GWObtainEntityOperation>(it->second);
        // A cancelled operation will call nobody: a new request needs a new one.
        if (!operation || operation->isCancelled()) {
            operation = std::make_shared<GWObtainEntityOperation>(path, key, entityClass, parameters, stores_.storage);
            std::weak_ptr<GWEntitiesCache> cache = stores_.cache;
            std::weak_ptr<GWIManager> weak = weak_from_this();
            // The cache is captured apart from the manager because it can outlive it: an entity
            // that arrives after the manager is gone is still cached. While the manager lives, the
            // removal check decides, so a deleted photo does not come back into memory.
            operation->setCompletionCallback([cache, weak, key, path](const std::shared_ptr<GWEntity>& entity) {
                auto strong = cache.lock();
                if (!strong || !entity) return;
                if (auto self = weak.lock()) self->unlessRemoved(path, [&] { strong->setEntity(entity, key); });
                else strong->setEntity(entity, key);
            });
            // Nor on disk: a cell still on screen may ask for a deleted photo's preview.
            operation->setStoreGate([weak, path](const std::function<void()>& store) {
                if (auto self = weak.lock()) self->unlessRemoved(path, store);
                else store();
            });
            operations_[key] = operation;
            created = true;
        }
    }
    // Registered before the operation can run, so that it is among the callbacks it calls; an
    // operation that has already delivered calls it at once.
    GWIManagerCallbackID identifier{operation->addCallback(std::move(callback)), key};
    // The request that created the operation is the one that queues it; those that joined must not
    // add it again. The table lock is already released, so an operation that starts at once can
    // use the table.
    if (created) stores_.entityQueue->addOperation(operation);
    return identifier;
}

// Takes off one caller's callback, since other callers may be waiting on the same operation. When
// the operation has already been dropped from the table, this does nothing.
void GWIManager::cancelCallbackWithID(const GWIManagerCallbackID& identifier) {
    if (auto operation = filedEntityOperation(identifier.operationKey))
        operation->removeCallbackWithID(identifier.callbackID);
}

void GWIManager::activateCallbackWithID(const GWIManagerCallbackID& identifier) {
    if (auto operation = filedEntityOperation(identifier.operationKey))
        operation->activateCallbackWithID(identifier.callbackID);
}

void GWIManager::deactivateCallbackWithID(const GWIManagerCallbackID& identifier) {
    if (auto operation = filedEntityOperation(identifier.operationKey))
        operation->deactivateCallbackWithID(identifier.callbackID);
}

// Works on the calling thread and may decode there: memory first, then the disk store, then
// creation. It does not consult the table of operations, so it can make an entity that a filed
// operation is also making; the one cached last stays.
std::shared_ptr<GWEntity> GWIManager::getSyncEntityOfClass(const GWEntityClass& entityClass, const std::string& path,
                                                           const EntityParameters& parameters, GWError* failure) {
    const std::string key = keyForEntityOfClass(entityClass, path, parameters);
    if (auto entity = stores_.cache->entityForKey(key)) return entity;
    // Stored bytes that cannot be turned into an entity are treated like a missing file, and
    // creation below takes over.
    if (auto bytes = stores_.storage->readEntityDataForKey(key))
        if (auto entity = entityClass.withData(*bytes)) return entity;
    // The failure is handed to the class's creation step alone, so an entity found in memory or on
    // disk leaves it as the caller set it.
    auto entity = entityClass.create(path, parameters, failure);
    // For a removed path the entity is still returned to the caller but not put in the cache.
    if (entity) unlessRemoved(path, [&] { stores_.cache->setEntity(entity, key); });
    return entity;
}

// Asks memory alone: false does not mean that the disk store lacks the entity.
bool GWIManager::isCachedEntityOfClass(const GWEntityClass& entityClass, const EntityParameters& parameters,
                                       const std::string& path) {
    return stores_.cache->entityForKey(keyForEntityOfClass(entityClass, path, parameters)) != nullptr;
}

namespace {
// The key of an entity under its own class for a path and parameters.
std::string keyOfEntity(const GWEntity& entity, const std::string& path, const EntityParameters& parameters) {
    // The key comes from the entity's own class name, so cacheEntity and storeEntity file an
    // entity under the key that a request for its class builds from the same path and parameters.
    if (const GWEntityClass* entityClass = GWEntityClass::named(entity.className()))
        return entityClass->keyForPath(path, parameters);
    // For a class name that is not registered the parameters are left out of the key, so two such
    // entities of one path share a key whatever their parameters.
    return entityKey(entity.className(), path, {});
}
}  // namespace

void GWIManager::cacheEntity(const std::shared_ptr<GWEntity>& entity, const std::string& path,
                             const EntityParameters& parameters) {
    if (entity) unlessRemoved(path, [&] { stores_.cache->setEntity(entity, keyOfEntity(*entity, path, parameters)); });
}

// Returns true only when the bytes were written. A null entity, one that gives no data, a removed
// path and a failed write all give false.
bool GWIManager::storeEntity(const std::shared_ptr<GWEntity>& entity, const std::string& path,
                             const EntityParameters& parameters) {
    if (!entity) return false;
    // Encoded before the removal lock is taken. Inside it, a slow encode would hold up
    // cleanCacheForPath, which waits for the exclusive lock on its caller's thread.
    auto data = entity->entityData();
    bool written = false;
    if (data)
        unlessRemoved(path, [&] { written = stores_.storage->writeEntityData(*data, keyOfEntity(*entity, path, parameters)); });
    return written;
}

void GWIManager::storeEntityLater(const std::shared_ptr<const GWEntity>& entity, const std::string& path,
                                  const EntityParameters& parameters) {
    if (!entity) return;
    // Queued under the check, so a removal of the path that follows is queued after it.
    unlessRemoved(path, [&] {
        // The block shares ownership of the entity and encodes it when the store calls it, so the
        // entity must not be changed after it is passed here.
        stores_.storage->writeEntityDataLater([entity] { return entity->entityDataInParts(); },
                                              keyOfEntity(*entity, path, parameters));
    });
}

// The answer can be out of date as soon as the lock is released. It serves to skip useless work; a
// write that must not follow a removal goes through unlessRemoved instead.
bool GWIManager::isRemovedPath(const std::string& path) const {
    std::shared_lock lock(removedPathsLock_);
    return removedPaths_.count(path) != 0;
}

void GWIManager::listPathsAgain(const std::vector<std::string>& paths) {
    {
        // Forgetting the earlier report lets a photo that is listed again, and still cannot be
        // read, be reported again.
        std::lock_guard lock(unreadableLock_);
        for (const auto& path : paths) reportedUnreadable_.erase(path);
    }
    // The exclusive lock waits for stores running (disk writes): taken only when there is
    // something to forget.
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& path) { return isRemovedPath(path); })) return;
    std::unique_lock lock(removedPathsLock_);
    for (const auto& path : paths) removedPaths_.erase(path);
}

void GWIManager::reportUnreadable(const std::string& path) {
    if (isRemovedPath(path)) return;
    {
        // insert tells whether the path was new, so of several threads failing on one photo a
        // single one goes on to the delegate. The lock ends before that call, leaving the delegate
        // free to list paths again.
        std::lock_guard lock(unreadableLock_);
        if (!reportedUnreadable_.insert(path).second) return;
    }
    if (auto delegate = this->delegate()) delegate->sourcePathCouldNotBeRead(path);
}

// The shared lock is held while store runs, not just for the check. cleanCacheForPath needs the
// exclusive lock to mark a path, so it waits for a running store and queues its cleanup
// afterwards, which then removes what was stored. Store must not take this lock again on the same
// thread.
bool GWIManager::unlessRemoved(const std::string& path, const std::function<void()>& store) const {
    std::shared_lock lock(removedPathsLock_);
    if (removedPaths_.count(path)) return false;
    store();
    return true;
}

// --- Previews and derived caching

EntityParameters GWIManager::additionalParamsForOrigPreviewWithPath(const std::string& path, Size fitSize) {
    // The longer side stands for the size: 300 by 200 and 200 by 300 both give 300, so both ask
    // for the same preview.
    EntityParameters parameters{{kGWThumbnailSizeKey, std::max(fitSize.width, fitSize.height)}};
    // A display original already in memory is passed along as a source for the preview. It is
    // looked up in the cache alone, so building the parameters causes no decode.
    if (auto entity = entityAs<GWOriginalImageEntity>(
            stores_.cache->entityForKey(keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path))))
        if (auto image = entity->originalImage()) parameters[kGWThumbImageKey] = image;
    return parameters;
}

void GWIManager::cacheOriginalGWImageNoDataIfNeededForSourcePath(const std::string& path, const GWImagePtr& image) {
    if (!image) return;
    std::weak_ptr<GWIManager> weak = weak_from_this();
    // The block holds the full image until its turn comes. Checking the cache on the serial queue,
    // not before queuing, means that of two blocks queued for one photo the second finds the first
    // one's entity and stops.
    iManagerQueue().async([weak, path, image] {
        auto self = weak.lock();
        if (!self) return;
        const auto entityClass = GWEntityClass::of<GWOriginalGWImageNoDataEntity>();
        if (self->isCachedEntityOfClass(entityClass, {}, path)) return;
        auto entity = std::make_shared<GWOriginalGWImageNoDataEntity>();
        entity->setOriginalImage(image->copyNoData());
        self->cacheEntity(entity, path);
    });
}

void GWIManager::cacheCroppedOriginalGWImageNoDataIfNeededForSourcePath(const std::string& path,
                                                                       const GWImagePtr& image,
                                                                       const GWCropDescriptionPtr& cropDescription) {
    if (!image || !cropDescription) return;
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, path, image, cropDescription] {
        auto self = weak.lock();
        if (!self) return;
        const auto key = keyForEntityOfClass(GWEntityClass::of<GWCroppedOriginalGWImageNoDataEntity>(), path);
        auto cached = entityAs<GWCroppedOriginalGWImageNoDataEntity>(self->stores_.cache->entityForKey(key));
        if (cached && cached->cropDescription() && cached->cropDescription()->isEqual(*cropDescription)) return;
        auto entity = std::make_shared<GWCroppedOriginalGWImageNoDataEntity>();
        entity->setCroppedImage(image->copyNoData());
        self->cacheEntity(entity, path);
    });
}

namespace {
// The 16-bit display bitmap, each sample clamped to 0...1 as it is packed: the image itself,
// which other threads may be reading and which processing goes on to use, keeps its values,
// and no full-size float copy of it is made on the way.
DisplayImage clampedDisplayImage(const GWImage& image) {
    return CreateCGImageFromDataF(image.data(), int64_t(image.imageWidth()), int64_t(image.imageHeight()), 16,
                                  image.colorSpace);
}
}  // namespace

// Makes the display original once per photo, judged by the disk store: a stored one is enough even
// if memory no longer has it. The first check spares most calls the wait for the queue.
void GWIManager::cacheOriginalImageIfNeededForSourcePath(const std::string& path, const GWImagePtr& image) {
    if (!image || !image->data()) return;
    const std::string key = keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path);
    if (stores_.storage->isEntityDataStoredForKey(key)) return;
    DisplayImage display;
    // The wait is needed because the block fills a local variable by reference. The display image
    // stays null if another worker stored one first or the conversion gave nothing, and the
    // previews are then left as they are.
    iManagerQueue().sync([&] {
        // Asked again on the queue: the face and processing workers may both get here.
        if (stores_.storage->isEntityDataStoredForKey(key)) return;
        auto entity = std::make_shared<GWOriginalImageEntity>();
        display = clampedDisplayImage(*image);
        if (!display) return;
        entity->setOriginalImage(display);
        cacheEntity(entity, path);
        storeEntity(entity, path);
    });
    if (display) recacheOriginalPreviewImagesWithImage(display, path);
}

void GWIManager::cacheOriginalImageIfNeededForSourcePath(const std::string& path, const GWImagePtr& image,
                                                         const GWCropDescriptionPtr& cropDescription) {
    // With no crop given, the uncropped copy without data is cached only if the photo has no crop
    // on record either. With a crop given, the image is taken to be the cropped one and becomes
    // the photo's cropped display image.
    if (!cropDescription) {
        if (!cropDescriptionForSourcePath(path)) cacheOriginalGWImageNoDataIfNeededForSourcePath(path, image);
        return;
    }
    if (!image || !image->data()) return;
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, path, image, cropDescription] {
        auto self = weak.lock();
        if (!self) return;
        const auto key = keyForEntityOfClass(GWEntityClass::of<GWCroppedImageEntity>(), path);
        auto cached = entityAs<GWCroppedImageEntity>(self->stores_.cache->entityForKey(key));
        // An equal crop means the cached picture still holds, so the conversion and the disk write
        // are skipped. Any other crop, or a cached entity without one, leads to a new entity.
        if (cached && cached->cropDescription() && cached->cropDescription()->isEqual(*cropDescription)) return;
        // The cached one may be in a reader's hands: a new entity takes its place.
        auto entity = std::make_shared<GWCroppedImageEntity>();
        entity->setCroppedImage(clampedDisplayImage(*image));
        entity->setCropDescription(cropDescription);
        self->cacheEntity(entity, path);
        self->storeEntity(entity, path);
    });
}

void GWIManager::recacheOriginalPreviewImagesWithImage(const DisplayImage& image, const std::string& path) {
    if (!image) return;
    std::weak_ptr<GWIManager> weak = weak_from_this();
    for (const double size : GWOriginalPreviewEntity::allCachedThumbSizes()) {
        // These parameters are captured by the callback and used again for caching and storing, so
        // the updated preview lands under the key it was obtained from and replaces it.
        const EntityParameters parameters = additionalParamsForOrigPreviewWithPath(path, {size, size});
        obtainEntityOfClass(GWEntityClass::of<GWOriginalPreviewEntity>(), path, parameters,
                            [weak, path, parameters, image](const std::shared_ptr<GWEntity>& arrived) {
                                auto preview = entityAs<GWOriginalPreviewEntity>(arrived);
                                if (!preview) return;
                                // The preview may arrive on the caller's thread or from an
                                // operation. Moving the update to the manager's queue keeps it in
                                // order with the other cache changes made there.
                                iManagerQueue().async([weak, path, parameters, image, preview] {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    // Screens may be reading the cached preview: a new one
                                    // takes its place, and they keep the one they hold.
                                    auto updated = preview->withImage(image);
                                    self->cacheEntity(updated, path, parameters);
                                    self->storeEntity(updated, path, parameters);
                                });
                            });
    }
}

// --- The getters of the decoded original and its previews

std::optional<GWIManagerCallbackID> GWIManager::getOriginalGWImageForSourcePath(const std::string& path,
                                                                                GWImageHandler handler) {
    // The smaller entities are derived before the handler is called, and the display original is
    // made with a wait, so it has been dealt with by then. A failed decode still calls the
    // handler, with a null image.
    std::weak_ptr<GWIManager> weak = weak_from_this();
    return obtainEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path, {},
                               [weak, path, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto entity = entityAs<GWOriginalGWImageEntity>(arrived);
                                   GWImagePtr image = entity ? entity->originalImage() : nullptr;
                                   if (auto self = weak.lock(); self && image) {
                                       self->cacheOriginalGWImageNoDataIfNeededForSourcePath(path, image);
                                       self->cacheOriginalImageIfNeededForSourcePath(path, image);
                                   }
                                   if (handler) handler(path, image);
                               });
}

// Without a cached copy this falls back to the full original, so the handler may be given an image
// that carries its pixels. The empty result means the handler has already been called.
std::optional<GWIManagerCallbackID> GWIManager::getOriginalGWImageNoDataForSourcePath(const std::string& path,
                                                                                      GWImageHandler handler) {
    if (auto image = originalGWImageNoDataForSourcePath(path)) {
        if (handler) handler(path, image);
        return std::nullopt;
    }
    return getOriginalGWImageForSourcePath(path, std::move(handler));
}

std::optional<GWIManagerCallbackID> GWIManager::getOriginalPreviewForSourcePath(const std::string& path, Size fitSize,
                                                                                GWDisplayImageHandler handler) {
    return obtainEntityOfClass(GWEntityClass::of<GWOriginalPreviewEntity>(), path,
                               additionalParamsForOrigPreviewWithPath(path, fitSize),
                               [path, handler](const std::shared_ptr<GWEntity>& arrived) {
                                   auto preview = entityAs<GWOriginalPreviewEntity>(arrived);
                                   if (handler) handler(path, preview ? preview->image() : nullptr);
                               });
}

bool GWIManager::isOriginalPreviewCachedForPath(const std::string& path, Size fitSize) {
    // The key depends on the size alone; the cache answers without waiting for its queue.
    const EntityParameters parameters{{kGWThumbnailSizeKey, std::max(fitSize.width, fitSize.height)}};
    return stores_.cache->holdsKey(keyForEntityOfClass(GWEntityClass::of<GWOriginalPreviewEntity>(), path, parameters));
}

bool GWIManager::isOriginalImageForSourcePath(const std::string& path) {
    return isCachedEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), {}, path);
}

// Runs on the calling thread and may have to create the preview there. No image counts as an
// unreadable photo, which the delegate hears of once until the path is listed again.
DisplayImage GWIManager::originalPreviewForSourcePath(const std::string& path, Size fitSize) {
    auto preview = entityAs<GWOriginalPreviewEntity>(getSyncEntityOfClass(
        GWEntityClass::of<GWOriginalPreviewEntity>(), path, additionalParamsForOrigPreviewWithPath(path, fitSize)));
    DisplayImage image = preview ? preview->image() : nullptr;
    if (!image) reportUnreadable(path);
    return image;
}

GWImagePtr GWIManager::originalGWImageForSourcePath(const std::string& path) {
    return originalGWImageForSourcePath(path, false);
}

GWImagePtr GWIManager::originalGWImageForSourcePath(const std::string& path, bool forExport,
                                                    std::optional<GWError>* failure) {
    GWError notCreated;
    // The export flag is part of the parameters, so an export's original and the one used for
    // viewing are kept under separate keys and can be released separately.
    auto entity = entityAs<GWOriginalGWImageEntity>(
        getSyncEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path,
                             {{kGWOriginalGWImageEntityExportKey, forExport ? 1.0 : 0.0}}, &notCreated));
    GWImagePtr image = entity ? entity->originalImage() : nullptr;
    // A failure has two sources: an entity that exists without an image carries its own, and one
    // that could not be created leaves it in notCreated. If neither applies with a description,
    // the caller's optional stays as it was, so a null image can come without a reason.
    if (!image && failure) {
        if (entity) *failure = entity->decodeFailure();
        else if (!notCreated.description.empty()) *failure = std::move(notCreated);
    }
    if (image) {
        cacheOriginalGWImageNoDataIfNeededForSourcePath(path, image);
        // An export's decode is not a view of the photo: a batch would build its display
        // original and the previews made from it for every photo, on the manager's queue, store
        // them and hold them through the render, though nothing of the batch reads them. The
        // photo on screen keeps them.
        auto delegate = this->delegate();
        if (!forExport || (delegate && delegate->shouldKeepOriginalsForSourcePath(path)))
            cacheOriginalImageIfNeededForSourcePath(path, image);
    } else if (!forExport) {
        reportUnreadable(path);  // an export tells its own failures
    }
    return image;
}

// Looks in memory and starts no decode. Null means that no copy is cached at the moment, not that
// the photo cannot be read.
GWImagePtr GWIManager::originalGWImageNoDataForSourcePath(const std::string& path) {
    auto entity = entityAs<GWOriginalGWImageNoDataEntity>(stores_.cache->entityForKey(
        keyForEntityOfClass(GWEntityClass::of<GWOriginalGWImageNoDataEntity>(), path)));
    return entity ? entity->originalImage() : nullptr;
}

GWImagePtr GWIManager::croppedOriginalGWImageNoDataForSourcePath(const std::string& path) {
    // For a cropped photo a missing cropped copy gives null and not the uncropped one, whose size
    // would be wrong for the caller. cacheProcessingResults then records an empty size.
    if (!cropDescriptionForSourcePath(path)) return originalGWImageNoDataForSourcePath(path);
    auto entity = entityAs<GWCroppedOriginalGWImageNoDataEntity>(stores_.cache->entityForKey(
        keyForEntityOfClass(GWEntityClass::of<GWCroppedOriginalGWImageNoDataEntity>(), path)));
    return entity ? entity->croppedImage() : nullptr;
}

// --- Cancellation and cleanup

void GWIManager::cancelAll() {
    // Raised on the caller's thread, ahead of the block below. A batch already queued with
    // generation 4 finds 5 when it starts and returns, so it files nothing more, even though its
    // turn comes before the cancelling block.
    requestsGeneration_.fetch_add(1);
    screenRequestsEpochValue.fetch_add(1);
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stores_.entityQueue->cancelAllOperations();
        self->cancelExportFilings(nullptr);
        self->ipQueue().cancelAllOperations();
        self->faceQueue().cancelAllOperations();
        // The calls above cover the gallery's render and face queues; this one also reaches the
        // export queues, and does so without creating them.
        self->cancelQueuedPathOperations([](const GWPathOperation&) { return true; });
        NotificationCenter::defaultCenter().post(kGWIManagerDidCancelAllOperationsNotification);
        self->isPreprocessing_.store(false);
    });
}

// Works in two parts: the crop and position maps go at once on the caller's thread, while the
// stores and the table are emptied on the manager's queue, after the blocks already waiting there.
// Entities can therefore still be found just after this returns; waitForCleanup waits for the
// rest.
void GWIManager::cleanCache() {
    requestsGeneration_.fetch_add(1);
    screenRequestsEpochValue.fetch_add(1);
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->cancelExportFilings(nullptr);
        self->stores_.cache->cleanCache();
        self->stores_.storage->cleanupEntitiesStorage();
        {
            std::lock_guard lock(self->operationsLock_);
            // Cancelled before the table is cleared, since an operation without its entry could no
            // longer be found by key to stop it.
            for (auto& entry : self->operations_) entry.second->cancel();
            self->operations_.clear();
        }
        std::lock_guard lock(self->stateLock_);
        self->cachedVisibleRects_.clear();
    });
    std::lock_guard lock(stateLock_);
    cropDescriptions_.reset();
    processedCropDescriptions_.reset();
    visiblePositions_.reset();
}

// Passes over queues that were not made yet and operations that have no path. The queues list
// running operations as well as waiting ones, so the predicate is asked about both.
void GWIManager::cancelQueuedPathOperations(const std::function<bool(const GWPathOperation&)>& matches) {
    std::lock_guard lock(queuesLock_);
    for (OperationQueue* queue : {ipQueue_.get(), faceQueue_.get(), exportQueue_.get(), exportFaceQueue_.get()}) {
        if (!queue) continue;
        for (const auto& operation : queue->operations())
            if (auto pathOperation = std::dynamic_pointer_cast<GWPathOperation>(operation); pathOperation && matches(*pathOperation))
                pathOperation->cancel();
    }
}

// A null set stands for every photo; otherwise the filing is told which paths to drop. Called from
// blocks on the manager's queue.
void GWIManager::cancelExportFilings(const std::set<std::string>* paths) {
    // Moving the list out leaves the member empty. Filings that still exist are put back, as they
    // may have other photos to go on with, and the expired ones are dropped along the way.
    auto filings = std::move(exportFilings_);
    for (const auto& weak : filings)
        if (auto filing = weak.lock()) {
            filing->cancelFiling(paths);
            exportFilings_.push_back(weak);
        }
}

void GWIManager::cleanCacheForPath(const std::string& path) {
    {
        // Before the cleanup is queued: a store that passed the check is queued before it.
        std::unique_lock lock(removedPathsLock_);
        removedPaths_.insert(path);
    }
    std::weak_ptr<GWIManager> weak = weak_from_this();
    iManagerQueue().async([weak, path] {
        auto self = weak.lock();
        if (!self) return;
        // The table holds one operation per key: an earlier render of the photo at another
        // size is only in its queue.
        self->cancelQueuedPathOperations([&](const GWPathOperation& operation) { return operation.sourcePath() == path; });
        self->stores_.cache->cleanCacheForPath(path);
        // The blurred preview is kept under the path, outside the photo's MD5 prefix: left
        // behind, a removed photo's picture would stay in memory until the cache is emptied.
        self->stores_.cache->removeEntitiesForKeys({GWOriginalPreviewEntity::blurredPathFromPath(path)});
        self->stores_.storage->cleanupEntitiesStorageWithPath(path);
        // Keys of a path begin with the MD5 of that path, so this one prefix finds its renders,
        // face detections and entity requests whatever their class or parameters.
        const std::string prefix = MD5(path.data(), path.size());
        {
            std::lock_guard lock(self->operationsLock_);
            for (auto it = self->operations_.begin(); it != self->operations_.end();) {
                // Searching backwards from position 0 can match only at the start of the key, so
                // this is a starts-with test: 0 for a key of this photo, npos for another.
                if (it->first.rfind(prefix, 0) != 0) {
                    ++it;
                    continue;
                }
                it->second->cancel();
                it = self->operations_.erase(it);
            }
        }
        std::lock_guard lock(self->stateLock_);
        self->cachedVisibleRects_.erase(path);
    });
    // This part runs before the queued block, so the caller sees the photo's crops and position
    // gone as soon as the method returns.
    std::lock_guard lock(stateLock_);
    if (cropDescriptions_) cropDescriptions_->erase(path);
    if (processedCropDescriptions_) processedCropDescriptions_->erase(path);
    if (visiblePositions_) visiblePositions_->erase(path);
}

namespace {
// Whether the blocks queued so far ran before the deadline.
bool ranQueuedBlocks(SerialQueue& queue, std::chrono::steady_clock::time_point deadline) {
    // The promise is shared with the block because the wait may time out first: the block then
    // runs later and still has a promise to set. Called on the queue itself, the wait could not
    // succeed, since the block sits behind the caller.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    queue.async([done] { done->set_value(); });
    return future.wait_until(deadline) == std::future_status::ready;
}
}  // namespace

bool GWIManager::waitForCleanup(std::chrono::milliseconds bound) {
    // One deadline covers both waits. With a bound of 500 ms, of which the manager's queue takes
    // 200, the store gets the remaining 300.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The manager's blocks come first because they are the ones that hand cleanup work to the
    // store; waiting for the store first could miss work not yet given to it.
    if (!ranQueuedBlocks(iManagerQueue(), deadline)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline can pass between the two waits. The clamp to zero then makes this a plain look
    // at the store instead of a wait with a negative time.
    return stores_.storage->waitForQueuedWork(std::max(left, std::chrono::milliseconds(0)));
}

bool GWIManager::waitUntilIdle(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    // The processing and face queues are made on "iManagerQueue" on first use: asked each time.
    auto queues = [this] {
        // The pointers are used after the lock is released, which holds because the queues live
        // until the manager's destructor. The caller must therefore keep the manager alive
        // throughout.
        std::vector<OperationQueue*> out{stores_.entityQueue.get()};
        std::lock_guard lock(queuesLock_);
        for (OperationQueue* queue : {ipQueue_.get(), faceQueue_.get(), exportQueue_.get(), exportFaceQueue_.get()})
            if (queue) out.push_back(queue);
        return out;
    };
    // Idle: a look that found every queue empty before and after everything queued on
    // "iManagerQueue" had run. The screens' requests file their work when they run: they go
    // first.
    for (;;) {
        if (!ranQueuedBlocks(screenRequestsQueue(), deadline)) return false;
        bool quiet = true;
        for (OperationQueue* queue : queues()) {
            if (!queue || queue->operationCount() == 0) continue;
            // Work found here costs another round even if it finishes in time, because its
            // completion may have queued blocks or requests that this round has not seen.
            quiet = false;
            if (!queue->waitUntilAllOperationsAreFinished(left())) return false;
        }
        if (!waitForCleanup(left())) return false;
        // The blocks that just ran may have added operations, so the queues are looked at again.
        // For example, a single render makes the first round not quiet; if its completion files
        // nothing more, the second round finds all counts at zero twice and returns true.
        for (OperationQueue* queue : queues())
            if (queue && queue->operationCount() != 0) quiet = false;
        if (quiet) return true;
    }
}

}  // namespace gw
