#pragma once
// GWObtainEntityOperation: produces one entity in the background (read from the entity
// storage, else created from the source and stored) and hands it to every registered
// callback. GWOperationQueue: the shared queue that runs them, as wide as the machine has
// processors, half as wide while the application is in the background.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/GWEntitiesStorage.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image/entities/GWImageEntities.h"
#include "platform/operation_queue.h"

namespace gw {

// What the image manager needs of an entity class: its name and key suffix, how to create an
// entity from a source and how to read one back from its archive.
struct GWEntityClass {
    std::string name;
    std::function<std::string(const EntityParameters&)> suffix;
    // Computes the content on the calling thread; null when it cannot, with failure set to why
    // where that is known (an original that does not decode: the decoder's reason).
    std::function<std::shared_ptr<GWEntity>(const std::string& path, const EntityParameters&, GWError* failure)> create;
    std::function<std::shared_ptr<GWEntity>(const ValueData&)> withData;
    std::function<std::shared_ptr<GWEntity>(const std::filesystem::path&)> withContentsOfFile;

    std::string keyForPath(const std::string& path, const EntityParameters& parameters) const {
        return entityKey(name, path, suffix ? suffix(parameters) : std::string());
    }

    // The entity classes of the image model by name; null for an unknown name.
    static const GWEntityClass* named(const std::string& className);

    template <class T>
    static GWEntityClass of() {
        GWEntityClass c;
        c.name = T::kClassName;
        c.suffix = [](const EntityParameters& p) { return T::entityPathSuffixForAdditionalParameters(p); };
        c.create = [](const std::string& path, const EntityParameters& p, GWError* failure) -> std::shared_ptr<GWEntity> {
            auto entity = T::create(path, p);
            if constexpr (std::is_same_v<T, GWOriginalGWImageEntity>) {
                // The original decodes lazily; an obtained original is a decoded one.
                if (entity && !entity->originalImage()) {
                    if (auto why = entity->decodeFailure(); why && failure) *failure = std::move(*why);
                    return nullptr;
                }
            }
            return entity;
        };
        c.withData = [](const ValueData& d) -> std::shared_ptr<GWEntity> { return entityWithData<T>(d); };
        c.withContentsOfFile = [](const std::filesystem::path& f) -> std::shared_ptr<GWEntity> {
            return entityWithContentsOfFile<T>(f);
        };
        return c;
    }
};

// The entity as one of its classes; null for another class or null.
template <class T>
std::shared_ptr<T> entityAs(const std::shared_ptr<GWEntity>& entity) {
    return std::dynamic_pointer_cast<T>(entity);
}

class GWObtainEntityOperation : public Operation {
public:
    using Callback = std::function<void(const std::shared_ptr<GWEntity>&)>;

    // Key mode: the record is looked up in the storage under the key.
    GWObtainEntityOperation(std::string imagePath, std::string entityKey, GWEntityClass entityClass,
                            EntityParameters parameters,
                            std::shared_ptr<GWEntitiesStorage> storage = GWEntitiesStorage::sharedStorage());
    // Path mode: the entity is read from and written to its own archive file.
    GWObtainEntityOperation(std::string imagePath, std::filesystem::path entityPath, GWEntityClass entityClass,
                            EntityParameters parameters);

    const std::string& imagePath() const { return imagePath_; }
    const std::optional<std::string>& entityKey() const { return entityKey_; }
    const std::optional<std::filesystem::path>& entityPath() const { return entityPath_; }
    const GWEntityClass& entityClass() const { return entityClass_; }
    const EntityParameters& params() const { return params_; }
    bool isLoadFromFile() const { return loadFromFile_.load(); }
    void setLoadFromFile(bool flag) { loadFromFile_.store(flag); }

    // A new identifier for the callback. On an operation that has already handed out its
    // entity the callback is called at once, on the calling thread, with that entity.
    std::string addCallback(Callback callback);
    void removeCallbackWithID(const std::optional<std::string>& identifier);
    void activateCallbackWithID(const std::optional<std::string>& identifier);
    void deactivateCallbackWithID(const std::optional<std::string>& identifier);
    bool isActive() const;
    void adjustPriority();
    void setDefaultPriorityIfNeed();
    size_t callbackCount() const;

    void setCompletionCallback(Callback callback);
    void setSyncCallback(Callback callback);
    // Runs the store of a created entity (to the storage or its file); without a gate it runs
    // at once. The image manager's gate skips it for a photo deleted meanwhile.
    using StoreGate = std::function<void(const std::function<void()>& store)>;
    void setStoreGate(StoreGate gate);

    std::shared_ptr<GWEntity> loadEntity() const;
    std::shared_ptr<GWEntity> createEntity() const;

protected:
    void main() override;
    void mainDidFail(const GWError& error) override;

private:
    bool isActiveLocked() const;
    // Calls the sync callback, every callback and the completion with the entity, once.
    void deliver(const std::shared_ptr<GWEntity>& entity);

    const std::string imagePath_;
    const std::optional<std::string> entityKey_;
    const std::optional<std::filesystem::path> entityPath_;
    const GWEntityClass entityClass_;
    const EntityParameters params_;
    const std::shared_ptr<GWEntitiesStorage> storage_;
    std::atomic<bool> loadFromFile_{false};

    mutable std::mutex mutex_;  // the callbacks, their statuses and the delivery
    std::map<std::string, Callback> callbacks_;
    std::map<std::string, bool> callbacksActiveStatuses_;
    Callback completionCallback_;
    Callback syncCallback_;
    StoreGate storeGate_;
    bool delivered_ = false;
    std::shared_ptr<GWEntity> deliveredEntity_;
};

class GWOperationQueue : public OperationQueue {
public:
    static std::shared_ptr<GWOperationQueue> sharedQueue();
    GWOperationQueue();

    // The width for a number of active processors and the application's state.
    static size_t widthForProcessors(size_t processors, bool applicationActive);
    static size_t activeProcessorCount();

    // Told by the application layer when it becomes active or resigns.
    void setApplicationActive(bool active);
    bool isApplicationActive() const { return applicationActive_.load(); }
    void adaptForAppActiveStatus();

private:
    std::atomic<bool> applicationActive_{true};
};

}  // namespace gw
