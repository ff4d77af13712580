#pragma once
// GWEntity: one cached, archivable product derived from one source image file. The image
// manager finds entities by key in its cache, then in its storage (from the archive), and
// otherwise makes them from the source path and a dictionary of additional parameters.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/geometry.h"
#include "platform/keyed_archive.h"
#include "platform/value.h"

namespace gw {

class SerialQueue;
class GWImage;
class GWCropDescription;
struct PlatformImage;

// Additional parameter keys; the image manager passes the same strings.
extern const char* const kGWCropDescriptionKey;              // GWCropDescription
extern const char* const kGWOriginalGWImageKey;              // GWImage
extern const char* const kGWOriginalGWImageEntityExportKey;  // boolean
extern const char* const kGWFaceEntityCropDescriptionKey;    // GWCropDescription
extern const char* const kGWFaceEntityForExportKey;          // boolean
extern const char* const kGWOriginalImageSizeEntityKey;      // Size
inline constexpr const char* kGWThumbnailSizeKey = "ThumbnailSize";  // double, points
inline constexpr const char* kGWThumbImageKey = "kThumbImageKey";    // PlatformImage

// One parameter value: a number (booleans are 0 or 1), a size or an object.
using EntityParameter = std::variant<double, Size, std::shared_ptr<GWCropDescription>, std::shared_ptr<GWImage>,
                                     std::shared_ptr<PlatformImage>>;
// An empty dictionary stands for nil.
using EntityParameters = std::map<std::string, EntityParameter>;

// A missing key (or one of another type) reads as 0, the zero size or null.
double numberParameter(const EntityParameters& parameters, const std::string& key);
Size sizeParameter(const EntityParameters& parameters, const std::string& key);
template <class T>
std::shared_ptr<T> objectParameter(const EntityParameters& parameters, const std::string& key) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return nullptr;
    const auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
    return object ? *object : nullptr;
}

// The bytes of a platform image's pixels (0 for null).
uint64_t platformImageCost(const PlatformImage* image);
// The bytes of a GWImage's float pixels plus its RAW pixels (0 for null).
uint64_t imageCost(const GWImage* image);

class GWEntity : public Coding {
public:
    static constexpr int64_t kCurrentVersion = 1;

    // Encodes "Version"; subclasses add their keys after it.
    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Checks "Version" and then decodes the class's own keys.
    bool initWithCoder(KeyedUnarchiver& coder) override;

    // The cost the cache adds up, in bytes for every class that counts one: the cache's bound
    // is in bytes of memory, which costs in pixels or points would overrun many times over.
    virtual uint64_t cost() const = 0;
    // False for classes whose content has no archive form: the storage skips them.
    virtual bool isArchivable() const { return true; }

    // The archive with the entity's keys at the top level; nullopt when not archivable.
    std::optional<ValueData> entityData() const;
    // The same archive laid out to be written in parts: a storage writes it straight into its
    // file, with no whole copy of a render's bytes on the way.
    std::optional<PropertyList::BinaryWriter> entityDataInParts() const;
    // False when the entity is not archivable or the file cannot be written.
    bool writeToFile(const std::filesystem::path& path) const;

    // Fill a fresh entity from an archive (entityWithData reads through these).
    static bool readEntity(GWEntity& entity, const ValueData& data);
    static bool readEntityFile(GWEntity& entity, const std::filesystem::path& path);

    // Classes without a key suffix.
    static std::string entityPathSuffixForAdditionalParameters(const EntityParameters&) { return {}; }

    static constexpr const char* kOperationQueueName = "GWEntity operation queue";
    // A serial queue of the entity's own for work on it (the entity's operations never use
    // it). Made at the first request, since every queue keeps a thread; replaceable.
    std::shared_ptr<SerialQueue> operationQueue() const;
    void setOperationQueue(std::shared_ptr<SerialQueue> queue);

protected:
    GWEntity() = default;
    virtual bool decodeEntity(KeyedUnarchiver& coder) = 0;

private:
    mutable std::mutex operationQueueMutex_;
    mutable std::shared_ptr<SerialQueue> operationQueue_;
};

// Archive reading for every entity class: null when the bytes are not an archive of the
// class's current version or the keys do not decode.
template <class T>
std::shared_ptr<T> entityWithData(const ValueData& data);
template <class T>
std::shared_ptr<T> entityWithContentsOfFile(const std::filesystem::path& path);

// The key of the entity of a class for a source path and parameters: the path's MD5, the
// class name and the class's suffix when it has a non-empty one.
template <class T>
std::string keyForEntity(const std::string& path, const EntityParameters& parameters);
std::string entityKey(const std::string& className, const std::string& path, const std::string& suffix);

template <class T>
std::shared_ptr<T> entityWithData(const ValueData& data) {
    auto entity = std::make_shared<T>();
    return GWEntity::readEntity(*entity, data) ? entity : nullptr;
}
template <class T>
std::shared_ptr<T> entityWithContentsOfFile(const std::filesystem::path& path) {
    auto entity = std::make_shared<T>();
    return GWEntity::readEntityFile(*entity, path) ? entity : nullptr;
}
template <class T>
std::string keyForEntity(const std::string& path, const EntityParameters& parameters) {
    return entityKey(T::kClassName, path, T::entityPathSuffixForAdditionalParameters(parameters));
}

}  // namespace gw
