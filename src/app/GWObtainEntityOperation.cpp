/*
 * Obtains one entity on a queue thread and hands it to those waiting. main reads the stored record
 * or, failing that, creates the entity and stores it through the gate; deliver then marks it as
 * handed out and calls the callbacks. mutex_ guards the callbacks and the delivery state but is
 * released before a callback runs, so a callback may call back into the operation. Whether a
 * callback is active steers the queue priority, and the queue's width follows the processor count
 * and the application's state.
 */
#include "app/GWObtainEntityOperation.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/log.h"

namespace gw {

namespace {
std::string newIdentifier() {
    // A version 4 UUID in its text form.
    static thread_local uint64_t state = [] {
        uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 1;
        seed ^= uint64_t(::getpid()) << 32;
        // Zero would stay zero through the shifts below and repeat one identifier for ever; the
        // set low bit rules it out.
        return seed | 1;
    }();
    auto next = [] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t v = next();
        for (int j = 0; j < 8; ++j) bytes[i + j] = uint8_t(v >> (8 * j));
    }
    // The version goes in the high half of byte 6 (0xAB becomes 0x4B), the variant in the top two
    // bits of byte 8 (0xFF becomes 0xBF).
    bytes[6] = uint8_t((bytes[6] & 0x0f) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}
}  // namespace

const GWEntityClass* GWEntityClass::named(const std::string& className) {
    // Never destroyed: processing threads may still look classes up while the program exits.
    static const auto& classes = *[] {
        auto* m = new std::map<std::string, GWEntityClass>;
        // emplace takes references and the pair builds its key before its value, so the name is
        // copied before c is moved from.
        auto add = [&](GWEntityClass c) { m->emplace(c.name, std::move(c)); };
        add(of<GWOriginalGWImageEntity>());
        add(of<GWOriginalGWImageNoDataEntity>());
        add(of<GWProcessedHistogramImageEntity>());
        add(of<GWVisibleOriginalGWImageEntity>());
        add(of<GWCroppedOriginalGWImageEntity>());
        add(of<GWCroppedOriginalGWImageNoDataEntity>());
        add(of<GWFaceEntity>());
        add(of<GWOriginalImageEntity>());
        add(of<GWProcessedImageEntity>());
        add(of<GWCroppedImageEntity>());
        add(of<GWProcessedThumbnailEntity>());
        add(of<GWOriginalPreviewEntity>());
        return m;
    }();
    auto it = classes.find(className);
    // The pointer stays valid for good, as the map is neither changed after it is built nor
    // destroyed.
    return it == classes.end() ? nullptr : &it->second;
}

GWObtainEntityOperation::GWObtainEntityOperation(std::string imagePath, std::string entityKey,
                                                 GWEntityClass entityClass, EntityParameters parameters,
                                                 std::shared_ptr<GWEntitiesStorage> storage)
    : imagePath_(std::move(imagePath)),
      entityKey_(std::move(entityKey)),
      entityClass_(std::move(entityClass)),
      params_(std::move(parameters)),
      storage_(std::move(storage)) {
    loadFromFile_.store(storage_ && storage_->isEntityDataStoredForKey(*entityKey_));
    setName("GWObtainEntityOperation " + *entityKey_);
}

GWObtainEntityOperation::GWObtainEntityOperation(std::string imagePath, std::filesystem::path entityPath,
                                                 GWEntityClass entityClass, EntityParameters parameters)
    : imagePath_(std::move(imagePath)),
      entityPath_(std::move(entityPath)),
      entityClass_(std::move(entityClass)),
      params_(std::move(parameters)) {
    // With the error code, a path that cannot be examined counts as having no file instead of
    // throwing.
    std::error_code ec;
    loadFromFile_.store(std::filesystem::exists(*entityPath_, ec));
}

std::string GWObtainEntityOperation::addCallback(Callback callback) {
    const std::string identifier = newIdentifier();
    std::shared_ptr<GWEntity> entity;
    bool callNow = false;
    {
        std::lock_guard lock(mutex_);
        callbacks_[identifier] = callback;
        callbacksActiveStatuses_[identifier] = true;
        // Checked under the same lock as the insertion: either deliver's snapshot holds the
        // callback or delivered_ is already set here, so it is called once, not twice or missed.
        if (delivered_) {
            callNow = true;
            entity = deliveredEntity_;
        }
    }
    adjustPriority();
    // The entity can be null, since a failed operation counts as delivered too.
    if (callNow && callback) callback(entity);
    return identifier;
}

void GWObtainEntityOperation::removeCallbackWithID(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    {
        std::lock_guard lock(mutex_);
        // A delivery that has already taken its snapshot still calls the callback after this.
        callbacks_.erase(*identifier);
        callbacksActiveStatuses_.erase(*identifier);
    }
    adjustPriority();
}

void GWObtainEntityOperation::activateCallbackWithID(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    {
        std::lock_guard lock(mutex_);
        callbacksActiveStatuses_[*identifier] = true;
    }
    adjustPriority();
}

void GWObtainEntityOperation::deactivateCallbackWithID(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    {
        std::lock_guard lock(mutex_);
        callbacksActiveStatuses_[*identifier] = false;
    }
    adjustPriority();
}

// The caller must hold mutex_. Without any callbacks the operation counts as inactive.
bool GWObtainEntityOperation::isActiveLocked() const {
    for (const auto& entry : callbacksActiveStatuses_)
        if (entry.second) return true;
    return false;
}

bool GWObtainEntityOperation::isActive() const {
    std::lock_guard lock(mutex_);
    return isActiveLocked();
}

size_t GWObtainEntityOperation::callbackCount() const {
    std::lock_guard lock(mutex_);
    return callbacks_.size();
}

// Must be called without mutex_ held, because isActive locks it and it is not recursive.
void GWObtainEntityOperation::adjustPriority() {
    if (!isActive()) setQueuePriority(QueuePriority::Low);
    else setQueuePriority(isLoadFromFile() ? QueuePriority::High : QueuePriority::Normal);
}

// With nobody active, an operation expected only to read is cancelled and delivers nothing; one
// that has to create its entity stays queued at very low priority, so the result can still be
// stored.
void GWObtainEntityOperation::setDefaultPriorityIfNeed() {
    if (isActive()) return;
    if (isLoadFromFile()) cancel();
    else setQueuePriority(QueuePriority::VeryLow);
}

void GWObtainEntityOperation::setCompletionCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    completionCallback_ = std::move(callback);
}

void GWObtainEntityOperation::setSyncCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    syncCallback_ = std::move(callback);
}

void GWObtainEntityOperation::setStoreGate(StoreGate gate) {
    std::lock_guard lock(mutex_);
    storeGate_ = std::move(gate);
}

std::shared_ptr<GWEntity> GWObtainEntityOperation::loadEntity() const {
    return entityPath_ && entityClass_.withContentsOfFile ? entityClass_.withContentsOfFile(*entityPath_) : nullptr;
}

std::shared_ptr<GWEntity> GWObtainEntityOperation::createEntity() const {
    // No place for a failure reason is passed, so those waiting see only a null entity.
    return entityClass_.create ? entityClass_.create(imagePath_, params_, nullptr) : nullptr;
}

void GWObtainEntityOperation::main() {
    std::shared_ptr<GWEntity> entity;
    // In key mode the storage is asked whatever isLoadFromFile says: that flag was set at
    // construction and here only affects priority, while the record may have come or gone since.
    if (entityKey_) {
        if (storage_)
            if (auto bytes = storage_->readEntityDataForKey(*entityKey_); bytes && entityClass_.withData)
                entity = entityClass_.withData(*bytes);
    } else if (isLoadFromFile()) {
        entity = loadEntity();
        // An unreadable file means the entity must be created, so later priority changes give
        // Normal instead of High.
        if (!entity) setLoadFromFile(false);
    }
    if (isCancelled()) return;
    if (!entity) {
        entity = createEntity();
        if (entity) {
            // Serialised before the gate, which holds the image manager's lock only for the write.
            std::optional<ValueData> data;
            if (entityKey_ && storage_) data = entity->entityData();
            // Captures this function's locals by reference, so a gate must run it before returning
            // or not at all.
            auto store = [&] {
                if (entityKey_) {
                    if (data) storage_->writeEntityData(*data, *entityKey_);
                } else if (entityPath_) {
                    entity->writeToFile(*entityPath_);
                }
            };
            StoreGate gate;
            {
                // The gate is copied out and called without mutex_, so whatever lock it takes is
                // not nested inside this one.
                std::lock_guard lock(mutex_);
                gate = storeGate_;
            }
            if (gate)
                gate(store);
            else
                store();
        }
    }
    // A cancel that arrives during creation still leaves the entity stored, but nobody is called.
    if (isCancelled()) return;
    deliver(entity);
}

void GWObtainEntityOperation::mainDidFail(const GWError&) {
    // Those waiting for the entity hear that there is none, as for one that cannot be made.
    if (!isCancelled()) deliver(nullptr);
}

void GWObtainEntityOperation::deliver(const std::shared_ptr<GWEntity>& entity) {
    Callback syncCallback, completion;
    std::map<std::string, Callback> snapshot;
    bool active = false;
    {
        // The snapshot and the delivered flag are taken together: a callback added later is
        // called by addCallback itself. An entity is handed out once.
        std::lock_guard lock(mutex_);
        if (delivered_) return;
        syncCallback = syncCallback_;
        snapshot = callbacks_;
        delivered_ = true;
        deliveredEntity_ = entity;
    }
    if (syncCallback) syncCallback(entity);
    // Callbacks run in the order of their random identifiers, not in the order they were added.
    for (const auto& entry : snapshot)
        if (entry.second) entry.second(entity);
    {
        // Statuses are read again because the callbacks may have changed them: if the last active
        // one removed itself, the completion is not called.
        std::lock_guard lock(mutex_);
        active = isActiveLocked();
        completion = completionCallback_;
    }
    if (completion && active) completion(entity);
}

// --- GWOperationQueue

std::shared_ptr<GWOperationQueue> GWOperationQueue::sharedQueue() {
    static const auto shared = std::make_shared<GWOperationQueue>();
    return shared;
}

GWOperationQueue::GWOperationQueue() : OperationQueue("GWOperationQueue") { adaptForAppActiveStatus(); }

size_t GWOperationQueue::activeProcessorCount() {
    // The processors the process may run on, which a CPU set or container can narrow.
    cpu_set_t set;
    CPU_ZERO(&set);
    // The fixed set holds 1024 processors; where the kernel's mask is larger the call fails and
    // the online count serves instead, or 1 if that fails too.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? size_t(n) : 1;
}

size_t GWOperationQueue::widthForProcessors(size_t processors, bool applicationActive) {
    // In the background 8 processors give 4 and 5 give 2; a single one would give 0, which is
    // raised to 1 so that work still proceeds.
    const size_t width = applicationActive ? processors : processors >> 1;
    return width < 1 ? 1 : width;
}

void GWOperationQueue::setApplicationActive(bool active) {
    // Stored first, because the call below reads it back.
    applicationActive_.store(active);
    adaptForAppActiveStatus();
}

void GWOperationQueue::adaptForAppActiveStatus() {
    // Processors are counted afresh on each call, so a changed CPU set takes effect at the next
    // change of state.
    setMaxConcurrentOperationCount(widthForProcessors(activeProcessorCount(), applicationActive_.load()));
}

}  // namespace gw
