/*
 * Stores a graph of items as a property list and builds it again. The archive keeps a flat list of
 * objects that name each other by index (UID), plus a table of top-level keys. Encoding walks an
 * item and reserves slots for what it meets; decoding follows the UIDs back and makes class
 * instances through ArchiveClassRegistry. In both directions current_ points at the fields being
 * written or read, and is switched while an object codes itself. An archiver can be finished once;
 * an unarchiver keeps its first error and decodes no further items after it.
 */
#include "platform/keyed_archive.h"

#include <cmath>
#include <limits>

#include "platform/error.h"

namespace gw {
namespace {

// Sits in slot 0 of every archive written here, so encodeItem can answer a null item with UID 0.
constexpr const char* kNull = "$null";
constexpr const char* kClassKey = "$class";
constexpr const char* kClassNameKey = "$classname";
constexpr const char* kClassesKey = "$classes";
constexpr const char* kObjectsKey = "NS.objects";
constexpr const char* kKeysKey = "NS.keys";
constexpr int64_t kArchiveVersion = 100000;

GWError archiveError(int code, std::string description) {
    return GWError{kGWKeyedArchiveErrorDomain, code, std::move(description)};
}

// A reference to slot uid, as a dictionary with the single key kUIDKey; uidOf recognises the same
// form.
Value uidValue(uint64_t uid) { return Value(ValueDictionary{{PropertyList::kUIDKey, Value(uid)}}); }

// Keys of the caller that begin with "$" get one more, so they never meet "$class".
std::string escapedKey(const std::string& key) { return (!key.empty() && key[0] == '$') ? "$" + key : key; }

bool isArrayClass(const std::string& name) { return name == "NSArray" || name == "NSMutableArray"; }
bool isDictionaryClass(const std::string& name) { return name == "NSDictionary" || name == "NSMutableDictionary"; }
bool isStringClass(const std::string& name) { return name == "NSString" || name == "NSMutableString"; }
bool isDataClass(const std::string& name) { return name == "NSData" || name == "NSMutableData"; }
// decodeClassedObject handles these names, NSObject apart, before it asks the registry, so a
// factory under one of them would never run. registerClass refuses them all.
bool isReservedClass(const std::string& name) {
    return isArrayClass(name) || isDictionaryClass(name) || isStringClass(name) || isDataClass(name) ||
           name == "NSDate" || name == "NSObject";
}

}  // namespace

// ArchiveItem

ArchiveItem::ArchiveItem(const Value& value) {
    // Containers are taken apart, each element passing through this constructor in turn, so value_
    // is set only to a scalar here and encodeItem can give nested strings slots of their own. A
    // null value leaves the default kind.
    if (auto a = value.array()) {
        Array items(a->begin(), a->end());
        *this = ArchiveItem(std::move(items));
    } else if (auto d = value.dictionary()) {
        Dictionary items(d->begin(), d->end());
        *this = ArchiveItem(std::move(items));
    } else if (!value.isNull()) {
        kind_ = Kind::Value;
        value_ = value;
    }
}

ArchiveItem::ArchiveItem(std::shared_ptr<Coding> object) : object_(std::move(object)) {
    if (object_) kind_ = Kind::Object;
}

ArchiveItem::ArchiveItem(Array array)
    : kind_(Kind::Array), array_(std::make_shared<const Array>(std::move(array))) {}

ArchiveItem::ArchiveItem(Dictionary dictionary)
    : kind_(Kind::Dictionary), dictionary_(std::make_shared<const Dictionary>(std::move(dictionary))) {}

// One object anywhere inside makes the whole result nullopt, as a Value has no form for it; a null
// item is an ordinary null Value.
std::optional<Value> ArchiveItem::toValue() const {
    switch (kind_) {
        case Kind::Null: return Value();
        case Kind::Value: return value_;
        case Kind::Object: return std::nullopt;
        case Kind::Array: {
            ValueArray out;
            out.reserve(array_->size());
            for (const auto& e : *array_) {
                auto v = e.toValue();
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return Value(std::move(out));
        }
        case Kind::Dictionary: {
            ValueDictionary out;
            for (const auto& [k, e] : *dictionary_) {
                auto v = e.toValue();
                if (!v) return std::nullopt;
                out.emplace(k, std::move(*v));
            }
            return Value(std::move(out));
        }
    }
    return std::nullopt;
}

// ArchiveClassRegistry

ArchiveClassRegistry& ArchiveClassRegistry::shared() {
    // Built on the first call, so registrars in other files may run in any order, and never
    // deleted, so it stays usable while statics are destroyed.
    static ArchiveClassRegistry* registry = new ArchiveClassRegistry;  // used by static registrars
    return *registry;
}

void ArchiveClassRegistry::registerClass(const std::string& className, Factory factory) {
    GW_REQUIRE(!className.empty() && !isReservedClass(className), "registerClass: a class name of our own");
    GW_REQUIRE(factory != nullptr, "registerClass: factory");
    std::lock_guard lock(mutex_);
    // A second registration of a name replaces the first.
    factories_[className] = std::move(factory);
}

bool ArchiveClassRegistry::contains(const std::string& className) const {
    std::lock_guard lock(mutex_);
    return factories_.count(className) != 0;
}

std::shared_ptr<Coding> ArchiveClassRegistry::create(const std::string& className) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        auto it = factories_.find(className);
        if (it == factories_.end()) return nullptr;
        // The factory is copied out and called after the lock is released: one that uses the
        // registry itself would otherwise try to take mutex_ twice.
        factory = it->second;
    }
    return factory();
}

// KeyedArchiver

KeyedArchiver::KeyedArchiver() : current_(&top_) { objects_.push_back(Value(kNull)); }

// Writes into the fields current_ points at, those of the object being encoded or top_; a key used
// twice keeps the last value.
void KeyedArchiver::put(const std::string& key, Value value) {
    GW_REQUIRE(!finished_, "encode after finishEncoding");
    (*current_)[escapedKey(key)] = std::move(value);
}

void KeyedArchiver::encodeBool(const std::string& key, bool value) { put(key, Value(value)); }
void KeyedArchiver::encodeInt32(const std::string& key, int32_t value) { put(key, Value(int64_t{value})); }
void KeyedArchiver::encodeInt64(const std::string& key, int64_t value) { put(key, Value(value)); }
// Property lists hold signed integers: the bits are kept and read back by decodeUInt64.
void KeyedArchiver::encodeUInt64(const std::string& key, uint64_t value) {
    // 18446744073709551615, for one, is stored as -1.
    put(key, Value(static_cast<int64_t>(value)));
}
void KeyedArchiver::encodeFloat(const std::string& key, float value) { put(key, Value(double{value})); }
void KeyedArchiver::encodeDouble(const std::string& key, double value) { put(key, Value(value)); }
void KeyedArchiver::encodeString(const std::string& key, const std::string& value) {
    put(key, uidValue(encodeString(value)));
}
void KeyedArchiver::encodeData(const std::string& key, const ValueData& value) { encodeData(key, ValueData(value)); }
void KeyedArchiver::encodeData(const std::string& key, ValueData&& value) {
    // As encodeItem files a data value, without its temporaries' copies.
    const uint64_t uid = reserve();
    objects_[uid] = Value(std::move(value));
    put(key, uidValue(uid));
}
void KeyedArchiver::encodeSize(const std::string& key, const Size& value) { encodeString(key, toString(value)); }
void KeyedArchiver::encodeRect(const std::string& key, const Rect& value) { encodeString(key, toString(value)); }
void KeyedArchiver::encodePoint(const std::string& key, const Point& value) { encodeString(key, toString(value)); }
void KeyedArchiver::encodeObject(const std::string& key, const ArchiveItem& item) {
    GW_REQUIRE(!finished_, "encode after finishEncoding");
    put(key, uidValue(encodeItem(item)));
}

// Unkeyed items are numbered by what current_ already holds, so each object has its own count and
// nothing needs saving around nested ones. With "$0" and "$1" taken, the next is "$2";
// decodeObject() reads them back in this order.
void KeyedArchiver::encodeObject(const ArchiveItem& item) {
    GW_REQUIRE(!finished_, "encode after finishEncoding");
    // Keyed values that begin with "$" are stored as "$$...": "$N" is free for these.
    size_t n = 0;
    while (current_->count("$" + std::to_string(n))) ++n;
    const uint64_t uid = encodeItem(item);
    (*current_)["$" + std::to_string(n)] = uidValue(uid);
}

// Takes the slot before its content is known, so that nested items can take theirs meanwhile.
// Callers keep the index, not a reference into objects_, because encoding a child may grow the
// list and move its elements.
uint64_t KeyedArchiver::reserve() {
    objects_.emplace_back();
    return objects_.size() - 1;
}

// Equal strings share one slot, whether they are values, dictionary keys or the text of a rect.
uint64_t KeyedArchiver::encodeString(const std::string& s) {
    auto it = stringUIDs_.find(s);
    if (it != stringUIDs_.end()) return it->second;
    uint64_t uid = reserve();
    objects_[uid] = Value(s);
    stringUIDs_.emplace(s, uid);
    return uid;
}

// One description per class name, shared by its instances. The unarchiver reads just $classname of
// it.
uint64_t KeyedArchiver::classUID(const std::string& name) {
    auto it = classUIDs_.find(name);
    if (it != classUIDs_.end()) return it->second;
    uint64_t uid = reserve();
    objects_[uid] = Value(ValueDictionary{{kClassNameKey, Value(name)}, {kClassesKey, ValueArray{name, "NSObject"}}});
    classUIDs_.emplace(name, uid);
    return uid;
}

uint64_t KeyedArchiver::encodeItem(const ArchiveItem& item) {
    switch (item.kind()) {
        case ArchiveItem::Kind::Null: return 0;
        case ArchiveItem::Kind::Value: {
            const Value& v = *item.value();
            if (v.isString()) return encodeString(v.toString());
            uint64_t uid = reserve();
            if (auto date = v.date()) {
                uint64_t cls = classUID("NSDate");
                objects_[uid] = Value(ValueDictionary{{kClassKey, uidValue(cls)},
                                                      {"NS.time", Value(date->secondsSinceReferenceDate)}});
            } else if (v.type() == Value::Type::UInt) {
                // The same bit pattern as encodeUInt64 keeps, so decodeUInt64 restores it.
                objects_[uid] = Value(static_cast<int64_t>(v.toUInt()));
            } else {
                objects_[uid] = v;
            }
            return uid;
        }
        case ArchiveItem::Kind::Object: {
            const Coding* object = item.object().get();
            // This must come before the lookup below: an object being encoded already has its UID
            // there, so the lookup would accept a loop, which decodeItem then refuses to read.
            for (const Coding* open : encoding_)
                GW_REQUIRE(open != object, "encodeObject: an object inside its own encodeWithCoder");
            // Identity counts, not content: one object reached by two paths is filed once and
            // comes back as one instance.
            auto it = objectUIDs_.find(object);
            if (it != objectUIDs_.end()) return it->second;
            uint64_t uid = reserve();
            objectUIDs_.emplace(object, uid);
            // objectUIDs_ goes by address. Without this hold, a temporary object could be freed
            // and a new one at the same address would be given the old UID.
            retained_.push_back(item.object());
            ValueDictionary fields{{kClassKey, uidValue(classUID(object->className()))}};
            ValueDictionary* outer = current_;
            // From here put writes into this object's fields; the local dictionary is moved into
            // its slot once encodeWithCoder returns.
            current_ = &fields;
            encoding_.push_back(object);
            try {
                object->encodeWithCoder(*this);
            } catch (...) {
                // fields dies with this scope, so current_ must leave it even when the object
                // throws.
                current_ = outer;
                encoding_.pop_back();
                throw;
            }
            encoding_.pop_back();
            current_ = outer;
            objects_[uid] = Value(std::move(fields));
            return uid;
        }
        case ArchiveItem::Kind::Array: {
            // For the root item ["a", "a"] the slots are 0 $null, 1 the array, 2 "a" and 3 the
            // NSArray class, and the references are 2 and 2. Unlike objects, an array met twice is
            // written twice.
            uint64_t uid = reserve();
            ValueArray refs;
            for (const auto& e : *item.array()) refs.push_back(uidValue(encodeItem(e)));
            // classUID may add a slot; the right side of the assignment is evaluated first, so
            // objects_[uid] is looked up only after that.
            objects_[uid] = Value(ValueDictionary{{kClassKey, uidValue(classUID("NSArray"))}, {kObjectsKey, refs}});
            return uid;
        }
        case ArchiveItem::Kind::Dictionary: {
            uint64_t uid = reserve();
            ValueArray keys, refs;
            for (const auto& [k, e] : *item.dictionary()) {
                keys.push_back(uidValue(encodeString(k)));
                refs.push_back(uidValue(encodeItem(e)));
            }
            objects_[uid] = Value(ValueDictionary{
                {kClassKey, uidValue(classUID("NSDictionary"))}, {kKeysKey, keys}, {kObjectsKey, refs}});
            return uid;
        }
    }
    return 0;
}

Value KeyedArchiver::finishedArchive() {
    GW_REQUIRE(!finished_, "finishEncoding called twice");
    // top_ and objects_ are moved away below, so the flag bars further puts and a second finish.
    finished_ = true;
    // Moved in one by one: a list built from braces would copy every object, data included.
    ValueDictionary archive;
    archive.emplace("$archiver", Value("NSKeyedArchiver"));
    archive.emplace("$version", Value(kArchiveVersion));
    archive.emplace("$top", Value(std::move(top_)));
    archive.emplace("$objects", Value(std::move(objects_)));
    return Value(std::move(archive));
}

// Every value in an archive is representable, except strings with NUL bytes.
Result<ValueData> KeyedArchiver::finishEncodingOrError(PropertyList::Format format) {
    auto bytes = PropertyList::writeWithUIDs(finishedArchive(), format);
    if (!bytes) return archiveError(kGWKeyedArchiveErrorNotWritable, "cannot be archived: " + bytes.error().description);
    return bytes;
}

Result<PropertyList::BinaryWriter> KeyedArchiver::finishEncodingInParts() {
    auto writer = PropertyList::BinaryWriter::lay(finishedArchive());
    if (!writer) return archiveError(kGWKeyedArchiveErrorNotWritable, "cannot be archived: " + writer.error().description);
    return writer;
}

ValueData KeyedArchiver::finishEncoding(PropertyList::Format format) {
    auto bytes = finishEncodingOrError(format);
    GW_REQUIRE(bytes.ok(), "finishEncoding: archived strings may not contain NUL bytes");
    return std::move(bytes).value();
}

Result<ValueData> KeyedArchiver::archivedDataOrError(const ArchiveItem& root, PropertyList::Format format) {
    KeyedArchiver archiver;
    // encodeWithCoder and GW_REQUIRE may throw; here that becomes an error, while archivedData
    // lets it through.
    try {
        archiver.encodeObject("root", root);
    } catch (const std::exception& e) {
        return archiveError(kGWKeyedArchiveErrorNotWritable, std::string("cannot be archived: ") + e.what());
    }
    return archiver.finishEncodingOrError(format);
}

ValueData KeyedArchiver::archivedData(const ArchiveItem& root, PropertyList::Format format) {
    KeyedArchiver archiver;
    archiver.encodeObject("root", root);
    return archiver.finishEncoding(format);
}

// KeyedUnarchiver

Result<KeyedUnarchiver> KeyedUnarchiver::open(const uint8_t* bytes, size_t size, const ArchiveClassRegistry& registry) {
    auto plist = PropertyList::read(bytes, size);
    if (!plist) return archiveError(kGWKeyedArchiveErrorNotAnArchive, "not a keyed archive: " + plist.error().description);
    auto archive = std::make_shared<const Value>(std::move(plist).value());
    const Value& root = *archive;
    if (root["$archiver"].toString() != "NSKeyedArchiver" || !root["$version"].isNumber() ||
        !root["$top"].isDictionary() || !root["$objects"].isArray() || root["$objects"].size() == 0)
        return archiveError(kGWKeyedArchiveErrorNotAnArchive, "not a keyed archive");
    KeyedUnarchiver u;
    // current_ points into the parsed tree, which archive_ keeps alive along with the unarchiver.
    // The registry is held by address, so it must live at least as long.
    u.archive_ = archive;
    u.objects_ = root["$objects"].array();
    u.current_ = root["$top"].dictionary();
    u.registry_ = &registry;
    u.inProgress_.assign(u.objects_->size(), 0);
    // Each decodeItem call costs one unit, since containers are built anew each time they are
    // named: ten nested arrays that each name the next ten times would otherwise ask for 10^10
    // items. A 1000-byte archive gets 1064 calls.
    u.budget_ = size + 64;
    return u;
}

Result<KeyedUnarchiver> KeyedUnarchiver::open(const ValueData& bytes, const ArchiveClassRegistry& registry) {
    return open(bytes.data(), bytes.size(), registry);
}

Result<ArchiveItem> KeyedUnarchiver::unarchivedObject(const ValueData& bytes, const ArchiveClassRegistry& registry) {
    auto unarchiver = open(bytes, registry);
    if (!unarchiver) return unarchiver.error();
    // Tested apart, because decodeObject gives a null item both for a missing root and for one
    // archived as null.
    if (!unarchiver->containsValueForKey("root"))
        return archiveError(kGWKeyedArchiveErrorDamaged, "archive has no root object");
    ArchiveItem root = unarchiver->decodeObject("root");
    if (unarchiver->error()) return *unarchiver->error();
    return root;
}

GWError KeyedUnarchiver::wrongTypeError(const std::string& key) {
    return archiveError(kGWKeyedArchiveErrorWrongType, "archived value for \"" + key + "\" has the wrong type");
}

// The first error stays, as it is nearest the cause; callers can report a broader one without
// hiding it.
void KeyedUnarchiver::failWithError(GWError error) {
    if (!error_) error_ = std::move(error);
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const {
    return current_ && current_->count(escapedKey(key)) != 0;
}

// A lone kUIDKey entry holding an integer is a reference; a second key or another type makes it an
// ordinary dictionary.
std::optional<uint64_t> KeyedUnarchiver::uidOf(const Value& value) const {
    auto d = value.dictionary();
    if (!d || d->size() != 1) return std::nullopt;
    const Value& uid = value[PropertyList::kUIDKey];
    if (uid.type() != Value::Type::Int && uid.type() != Value::Type::UInt) return std::nullopt;
    return uid.toUInt();
}

ArchiveItem KeyedUnarchiver::scalarItem(const Value& value) {
    // What is read must be writable again: an object saved back (a preset duplicated) would
    // otherwise hold a string that no archive can hold.
    if (value.isString() && !PropertyList::isWritableString(value.toString())) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archived string holds a NUL byte"));
        return {};
    }
    return ArchiveItem(value);
}

ArchiveItem KeyedUnarchiver::itemForKey(const std::string& key) { return itemForStoredKey(escapedKey(key), key); }

// storedKey is what is looked up, key is what an error names. A missing key gives a null item and
// no error, so optional fields need no test.
ArchiveItem KeyedUnarchiver::itemForStoredKey(const std::string& storedKey, const std::string& key) {
    if (error_ || !current_) return {};
    auto it = current_->find(storedKey);
    if (it == current_->end()) return {};
    if (auto uid = uidOf(it->second)) return decodeItem(*uid);
    if (it->second.isArray() || it->second.isDictionary()) {
        fail(key);
        return {};
    }
    return scalarItem(it->second);
}

Value KeyedUnarchiver::scalarForKey(const std::string& key) {
    ArchiveItem item = itemForKey(key);
    if (item.isNull()) return Value();
    if (!item.value()) {
        fail(key);
        return Value();
    }
    return *item.value();
}

Value KeyedUnarchiver::numberForKey(const std::string& key) {
    Value v = scalarForKey(key);
    if (v.isNull() || v.isNumber()) return v;
    fail(key);
    return Value();
}

bool KeyedUnarchiver::decodeBool(const std::string& key) { return numberForKey(key).toBool(); }

int32_t KeyedUnarchiver::decodeInt32(const std::string& key) {
    Value v = numberForKey(key);
    double d = v.toDouble();
    // Compared as double, which holds both int32 limits exactly: 2147483647 passes and 2147483648
    // fails instead of being cut to 32 bits.
    if (d < double(std::numeric_limits<int32_t>::min()) || d > double(std::numeric_limits<int32_t>::max())) {
        failWithError(archiveError(kGWKeyedArchiveErrorWrongType, "archived value for \"" + key + "\" is out of range"));
        return 0;
    }
    return static_cast<int32_t>(v.toInt());
}

int64_t KeyedUnarchiver::decodeInt64(const std::string& key) { return numberForKey(key).toInt(); }

uint64_t KeyedUnarchiver::decodeUInt64(const std::string& key) {
    Value v = numberForKey(key);
    // Integers are read as the bits encodeUInt64 kept, so -1 gives 18446744073709551615; a real is
    // converted by value.
    return v.type() == Value::Type::Double ? v.toUInt() : static_cast<uint64_t>(v.toInt());
}

float KeyedUnarchiver::decodeFloat(const std::string& key) { return static_cast<float>(numberForKey(key).toDouble()); }

double KeyedUnarchiver::decodeDouble(const std::string& key) { return numberForKey(key).toDouble(); }

std::string KeyedUnarchiver::decodeString(const std::string& key) {
    Value v = scalarForKey(key);
    if (!v.isNull() && !v.isString()) fail(key);
    return v.toString();
}

ValueData KeyedUnarchiver::decodeData(const std::string& key) {
    Value v = scalarForKey(key);
    if (v.isNull()) return {};
    if (!v.isData()) {
        fail(key);
        return {};
    }
    return *v.data();
}

// An absent key gives the empty Size without an error, but text that is there and cannot be parsed
// is an error; decodeRect and decodePoint keep the same rule.
Size KeyedUnarchiver::decodeSize(const std::string& key) {
    if (!containsValueForKey(key)) return {};
    auto s = sizeFromString(decodeString(key));
    if (!s) fail(key);
    return s.value_or(Size{});
}

Rect KeyedUnarchiver::decodeRect(const std::string& key) {
    if (!containsValueForKey(key)) return {};
    auto r = rectFromString(decodeString(key));
    if (!r) fail(key);
    return r.value_or(Rect{});
}

Point KeyedUnarchiver::decodePoint(const std::string& key) {
    if (!containsValueForKey(key)) return {};
    auto p = pointFromString(decodeString(key));
    if (!p) fail(key);
    return p.value_or(Point{});
}

ArchiveItem KeyedUnarchiver::decodeObject(const std::string& key) { return itemForKey(key); }

ArchiveItem KeyedUnarchiver::decodeObject() {
    // An object holds at most as many of these as it has fields: the count stays bounded.
    if (!current_ || unkeyedDecoded_ >= current_->size()) return {};
    // Looked up as stored, since escapedKey would turn "$0" into "$$0". The count advances for a
    // null item too, so null does not mark the end.
    const std::string key = "$" + std::to_string(unkeyedDecoded_++);
    return itemForStoredKey(key, key);
}

Value KeyedUnarchiver::decodeValue(const std::string& key) {
    // toValue gives nothing when a class instance lies anywhere inside; those need decodeObject.
    auto v = itemForKey(key).toValue();
    if (!v) {
        fail(key);
        return Value();
    }
    return *v;
}

ArchiveItem KeyedUnarchiver::decodeItem(uint64_t uid) {
    if (error_) return {};
    if (budget_ == 0) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archive expands beyond its size"));
        return {};
    }
    --budget_;
    if (uid >= objects_->size()) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archive refers to a missing object"));
        return {};
    }
    const Value& entry = (*objects_)[uid];
    if (entry.isString() && entry.toString() == kNull) return {};
    // Arrays are filed inside a dictionary with a class, and references sit within fields or
    // lists, so a slot that is itself either one is damage.
    if (entry.isArray() || uidOf(entry)) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archive object of an unknown form"));
        return {};
    }
    if (!entry.isDictionary()) return scalarItem(entry);
    // Only finished class instances are in decoded_: two references to one give the same shared
    // object.
    if (auto it = decoded_.find(uid); it != decoded_.end()) return ArchiveItem(it->second);
    // Set while the slot is being decoded further up the stack: an array in slot 1 that names slot
    // 1 stops here.
    if (inProgress_[uid]) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archive object refers to itself"));
        return {};
    }
    // Long chains without a loop pass the test above, and each link is a level of recursion, so
    // depth has a limit of its own.
    if (depth_ >= PropertyList::kMaxDepth) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, "archive objects nested too deeply"));
        return {};
    }
    inProgress_[uid] = 1;
    ++depth_;
    ArchiveItem item = decodeClassedObject(uid, *entry.dictionary());
    --depth_;
    inProgress_[uid] = 0;
    return error_ ? ArchiveItem() : item;
}

ArchiveItem KeyedUnarchiver::decodeClassedObject(uint64_t uid, const ValueDictionary& object) {
    auto damaged = [&](const char* what) {
        failWithError(archiveError(kGWKeyedArchiveErrorDamaged, what));
        return ArchiveItem();
    };
    auto classRef = object.find(kClassKey);
    if (classRef == object.end()) return damaged("archive object without a class");
    auto classUID = uidOf(classRef->second);
    if (!classUID || *classUID >= objects_->size()) return damaged("archive object with a damaged class reference");
    const Value& classInfo = (*objects_)[*classUID];
    if (!classInfo[kClassNameKey].isString()) return damaged("archive class without a name");
    const std::string name = classInfo[kClassNameKey].toString();
    // An absent field reads as a null Value, which the type checks that follow reject like any
    // wrong type.
    auto field = [&](const char* key) -> const Value& {
        static const Value none;
        auto it = object.find(key);
        return it == object.end() ? none : it->second;
    };
    // Decodes each UID of a list in order. False also covers an error inside an element; the
    // caller's damaged then changes nothing, so an unknown class in an array is still reported as
    // that.
    auto references = [&](const Value& list, ArchiveItem::Array& out) {
        if (!list.isArray()) return false;
        out.reserve(list.size());
        for (const auto& ref : *list.array()) {
            auto element = uidOf(ref);
            if (!element) return false;
            out.push_back(decodeItem(*element));
            if (error_) return false;
        }
        return true;
    };

    if (isArrayClass(name)) {
        ArchiveItem::Array items;
        if (!references(field(kObjectsKey), items)) return damaged("damaged archived array");
        return ArchiveItem(std::move(items));
    }
    if (isDictionaryClass(name)) {
        ArchiveItem::Array keys, values;
        if (!references(field(kKeysKey), keys) || !references(field(kObjectsKey), values) ||
            keys.size() != values.size())
            return damaged("damaged archived dictionary");
        ArchiveItem::Dictionary items;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i].value() || !keys[i].value()->isString()) return damaged("archived dictionary key is not a string");
            // If a key occurs twice, the later value replaces the earlier.
            items.insert_or_assign(keys[i].value()->toString(), std::move(values[i]));
        }
        return ArchiveItem(std::move(items));
    }
    if (isStringClass(name) || isDataClass(name) || name == "NSDate") {
        // The archiver files strings and data bare and only dates in this wrapped form, but all
        // three are read; a string still passes scalarItem's test for NUL.
        const Value& v = field(isStringClass(name) ? "NS.string" : isDataClass(name) ? "NS.data" : "NS.time");
        if (isStringClass(name) && v.isString()) return scalarItem(v);
        if (isDataClass(name) && v.isData()) return ArchiveItem(v);
        if (name == "NSDate" && v.isNumber()) return ArchiveItem(Value(ValueDate{v.toDouble()}));
        return damaged("damaged archived scalar object");
    }

    std::shared_ptr<Coding> instance = registry_->create(name);
    if (!instance) {
        failWithError(archiveError(kGWKeyedArchiveErrorUnknownClass, "archive names an unknown class \"" + name + "\""));
        return {};
    }
    const ValueDictionary* outer = current_;
    // The outer object's count is kept: after two unkeyed items it stands at 2, the nested object
    // starts at "$0", and the outer one goes on with "$2".
    const size_t outerUnkeyed = unkeyedDecoded_;
    current_ = &object;
    unkeyedDecoded_ = 0;
    bool accepted = false;
    try {
        accepted = instance->initWithCoder(*this);
    } catch (const std::exception& e) {
        // A class that checks its decoded values with GW_REQUIRE rejects the archive.
        failWithError(archiveError(kGWKeyedArchiveErrorObjectRejected, "archived \"" + name + "\": " + e.what()));
    }
    // Also reached after an exception caught above, so the caller goes on in its own fields.
    current_ = outer;
    unkeyedDecoded_ = outerUnkeyed;
    if (!accepted && !error_)
        failWithError(archiveError(kGWKeyedArchiveErrorObjectRejected, "archived \"" + name + "\" was rejected"));
    // An error recorded while the instance decoded drops it even when initWithCoder returned true,
    // so decoded_ never shares a rejected one.
    if (error_) return {};
    decoded_.emplace(uid, instance);
    return ArchiveItem(std::move(instance));
}

}  // namespace gw
