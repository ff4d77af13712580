#pragma once
// Keyed archives in the platform's layout: a property list {"$archiver": "NSKeyedArchiver",
// "$version": 100000, "$top": {...}, "$objects": [...]} where "$objects"[0] is "$null",
// objects are dictionaries whose values are scalars or UIDs into "$objects", and "$class"
// refers to {"$classname", "$classes"}. Written as a binary property list.
//
// Decoding takes untrusted bytes: every reference, type and count is checked, object
// graphs may not contain cycles, and only classes registered in ArchiveClassRegistry are
// created. A failure gives a GWError, never a crash.
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/geometry.h"
#include "platform/property_list.h"
#include "platform/result.h"
#include "platform/value.h"

namespace gw {

class KeyedArchiver;
class KeyedUnarchiver;

inline constexpr const char* kGWKeyedArchiveErrorDomain = "com.kestrova.glintwell.archive";
enum GWKeyedArchiveError : int {
    kGWKeyedArchiveErrorNotAnArchive = 1,
    kGWKeyedArchiveErrorDamaged = 2,
    kGWKeyedArchiveErrorUnknownClass = 3,
    kGWKeyedArchiveErrorWrongType = 4,
    kGWKeyedArchiveErrorObjectRejected = 5,
    kGWKeyedArchiveErrorNotWritable = 6,
};

// An object that writes its keys into an archive and reads them back.
class Coding {
public:
    virtual ~Coding() = default;
    // The archived "$classname"; decoding creates the class registered under this name.
    virtual std::string className() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Called on an object fresh from its factory. Returning false (or reporting through
    // coder.failWithError) rejects the archive.
    virtual bool initWithCoder(KeyedUnarchiver& coder) = 0;
};

// One archived item: null, a scalar value (bool, number, string, data, date), an object,
// or an array or dictionary of items. Collections are immutable and shared between copies.
class ArchiveItem {
public:
    using Array = std::vector<ArchiveItem>;
    using Dictionary = std::map<std::string, ArchiveItem>;
    enum class Kind { Null, Value, Object, Array, Dictionary };

    ArchiveItem() = default;
    // Arrays and dictionaries of the value become Array and Dictionary items; null stays null.
    ArchiveItem(const Value& value);
    ArchiveItem(std::shared_ptr<Coding> object);
    template <std::derived_from<Coding> T>
    ArchiveItem(std::shared_ptr<T> object) : ArchiveItem(std::shared_ptr<Coding>(std::move(object))) {}
    ArchiveItem(Array array);
    ArchiveItem(Dictionary dictionary);

    template <std::derived_from<Coding> T>
    static ArchiveItem arrayOf(const std::vector<std::shared_ptr<T>>& objects) {
        return ArchiveItem(Array(objects.begin(), objects.end()));
    }
    template <std::derived_from<Coding> T>
    static ArchiveItem dictionaryOf(const std::map<std::string, std::shared_ptr<T>>& objects) {
        return ArchiveItem(Dictionary(objects.begin(), objects.end()));
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    const Value* value() const { return kind_ == Kind::Value ? &value_ : nullptr; }
    const std::shared_ptr<Coding>& object() const { return object_; }
    template <class T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(object_);
    }
    const Array* array() const { return kind_ == Kind::Array ? array_.get() : nullptr; }
    const Dictionary* dictionary() const { return kind_ == Kind::Dictionary ? dictionary_.get() : nullptr; }

    // The item as a plain value tree; nullopt when an object lies inside.
    std::optional<Value> toValue() const;

private:
    Kind kind_ = Kind::Null;
    Value value_;
    std::shared_ptr<Coding> object_;
    std::shared_ptr<const Array> array_;
    std::shared_ptr<const Dictionary> dictionary_;
};

// Class name -> factory. Decoding refuses every name that is not registered here. Register
// from code that the program runs (a static registrar in a static library may be dropped
// by the linker).
class ArchiveClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<Coding>()>;

    static ArchiveClassRegistry& shared();

    void registerClass(const std::string& className, Factory factory);
    template <std::derived_from<Coding> T>
    void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    bool contains(const std::string& className) const;
    // A new object of the class, or null for an unknown name.
    std::shared_ptr<Coding> create(const std::string& className) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Factory> factories_;
};

class KeyedArchiver {
public:
    KeyedArchiver();

    // Keys encoded outside any object's encodeWithCoder lie in "$top".
    void encodeBool(const std::string& key, bool value);
    void encodeInt32(const std::string& key, int32_t value);
    void encodeInt64(const std::string& key, int64_t value);
    void encodeUInt64(const std::string& key, uint64_t value);
    void encodeFloat(const std::string& key, float value);
    void encodeDouble(const std::string& key, double value);
    void encodeString(const std::string& key, const std::string& value);
    void encodeData(const std::string& key, const ValueData& value);
    // Taken over, not copied: an image's bytes may be a hundred megabytes.
    void encodeData(const std::string& key, ValueData&& value);
    void encodeSize(const std::string& key, const Size& value);
    void encodeRect(const std::string& key, const Rect& value);
    void encodePoint(const std::string& key, const Point& value);
    // Objects, value trees and collections mixing both. An object encoded twice is stored
    // once; encoding an object from inside its own encodeWithCoder (a cycle) is refused.
    void encodeObject(const std::string& key, const ArchiveItem& item);
    // Without a key: the platform's archives keep such objects under "$0", "$1", ... of the
    // object being encoded, in the order written.
    void encodeObject(const ArchiveItem& item);

    // The archive's bytes; the archiver takes no more keys afterwards.
    ValueData finishEncoding(PropertyList::Format format = PropertyList::Format::Binary);
    // The archive of one item stored under "root" in "$top".
    static ValueData archivedData(const ArchiveItem& root, PropertyList::Format format = PropertyList::Format::Binary);
    // As finishEncoding and archivedData, for what holds strings that came from a file or a
    // user: what cannot be written (a string holding a NUL byte, an object encoded inside
    // itself) is an error with its reason, never an exception.
    Result<ValueData> finishEncodingOrError(PropertyList::Format format = PropertyList::Format::Binary);
    static Result<ValueData> archivedDataOrError(const ArchiveItem& root,
                                                 PropertyList::Format format = PropertyList::Format::Binary);
    // As finishEncodingOrError in the binary form, laid out to be written in parts (into a file):
    // the length is known first and the data go out straight from the archive, never copied.
    Result<PropertyList::BinaryWriter> finishEncodingInParts();

private:
    uint64_t encodeItem(const ArchiveItem& item);
    uint64_t encodeString(const std::string& s);
    uint64_t classUID(const std::string& name);
    uint64_t reserve();
    void put(const std::string& key, Value value);
    Value finishedArchive();

    ValueArray objects_;
    ValueDictionary top_;
    ValueDictionary* current_;
    std::unordered_map<const Coding*, uint64_t> objectUIDs_;
    std::vector<std::shared_ptr<const Coding>> retained_;  // keeps addresses unique while encoding
    std::vector<const Coding*> encoding_;
    std::map<std::string, uint64_t> stringUIDs_, classUIDs_;
    bool finished_ = false;
};

class KeyedUnarchiver {
public:
    // Opens an archive: an error when the bytes are not a keyed archive.
    static Result<KeyedUnarchiver> open(const uint8_t* bytes, size_t size,
                                        const ArchiveClassRegistry& registry = ArchiveClassRegistry::shared());
    static Result<KeyedUnarchiver> open(const ValueData& bytes,
                                        const ArchiveClassRegistry& registry = ArchiveClassRegistry::shared());
    // The item under "root" in "$top".
    static Result<ArchiveItem> unarchivedObject(const ValueData& bytes,
                                                const ArchiveClassRegistry& registry = ArchiveClassRegistry::shared());
    template <class T>
    static Result<std::shared_ptr<T>> unarchivedObjectOfClass(
        const ValueData& bytes, const ArchiveClassRegistry& registry = ArchiveClassRegistry::shared()) {
        auto root = unarchivedObject(bytes, registry);
        if (!root) return root.error();
        auto object = root->objectAs<T>();
        if (!object) return wrongTypeError("root");
        return object;
    }

    KeyedUnarchiver(KeyedUnarchiver&&) = default;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) = default;

    // Keys are read from the object being decoded, or from "$top" outside any object.
    // A missing key gives zero or empty without an error; a key of the wrong kind gives
    // zero or empty and records an error.
    bool containsValueForKey(const std::string& key) const;
    bool decodeBool(const std::string& key);
    int32_t decodeInt32(const std::string& key);
    int64_t decodeInt64(const std::string& key);
    uint64_t decodeUInt64(const std::string& key);
    float decodeFloat(const std::string& key);
    double decodeDouble(const std::string& key);
    std::string decodeString(const std::string& key);
    ValueData decodeData(const std::string& key);
    Size decodeSize(const std::string& key);
    Rect decodeRect(const std::string& key);
    Point decodePoint(const std::string& key);
    ArchiveItem decodeObject(const std::string& key);
    // The next object of the one being decoded that was encoded without a key; null when
    // there is none left.
    ArchiveItem decodeObject();
    // A plain value tree (objects inside are an error).
    Value decodeValue(const std::string& key);
    // Null when missing; an object of another class is an error.
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(const std::string& key) {
        auto item = decodeObject(key);
        if (item.isNull()) return nullptr;
        auto object = item.objectAs<T>();
        if (!object) failWithError(wrongTypeError(key));
        return object;
    }
    template <class T>
    std::vector<std::shared_ptr<T>> decodeArrayOfObjectsOfClass(const std::string& key) {
        std::vector<std::shared_ptr<T>> out;
        auto item = decodeObject(key);
        if (item.isNull()) return out;
        if (!item.array()) {
            fail(key);
            return out;
        }
        for (const auto& element : *item.array()) {
            auto object = element.objectAs<T>();
            if (!object) {
                fail(key);
                return {};
            }
            out.push_back(std::move(object));
        }
        return out;
    }
    template <class T>
    std::map<std::string, std::shared_ptr<T>> decodeDictionaryOfObjectsOfClass(const std::string& key) {
        std::map<std::string, std::shared_ptr<T>> out;
        auto item = decodeObject(key);
        if (item.isNull()) return out;
        if (!item.dictionary()) {
            fail(key);
            return out;
        }
        for (const auto& [name, element] : *item.dictionary()) {
            auto object = element.template objectAs<T>();
            if (!object) {
                fail(key);
                return {};
            }
            out.emplace(name, std::move(object));
        }
        return out;
    }

    // Rejects the archive; the first error is kept and later decodes give empty results.
    void failWithError(GWError error);
    const std::optional<GWError>& error() const { return error_; }

private:
    KeyedUnarchiver() = default;
    static GWError wrongTypeError(const std::string& key);
    void fail(const std::string& key) { failWithError(wrongTypeError(key)); }
    ArchiveItem itemForKey(const std::string& key);
    // The item under the key as stored (no escaping); key names it in errors.
    ArchiveItem itemForStoredKey(const std::string& storedKey, const std::string& key);
    // A scalar read from the archive; a string that could not be written back is an error.
    ArchiveItem scalarItem(const Value& value);
    // The scalar under the key (null when missing); a collection or an object is an error.
    Value scalarForKey(const std::string& key);
    Value numberForKey(const std::string& key);
    ArchiveItem decodeItem(uint64_t uid);
    ArchiveItem decodeClassedObject(uint64_t uid, const ValueDictionary& object);
    std::optional<uint64_t> uidOf(const Value& value) const;

    std::shared_ptr<const Value> archive_;
    const ValueArray* objects_ = nullptr;
    const ValueDictionary* current_ = nullptr;
    const ArchiveClassRegistry* registry_ = nullptr;
    std::unordered_map<uint64_t, std::shared_ptr<Coding>> decoded_;
    std::vector<uint8_t> inProgress_;
    size_t depth_ = 0;
    size_t unkeyedDecoded_ = 0;  // of the object being decoded
    size_t budget_ = 0;  // decoding steps left: an archive cannot expand beyond its size
    std::optional<GWError> error_;
};

}  // namespace gw
