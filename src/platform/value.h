#pragma once
// gw::Value: one variant tree in place of the platform's number, string, data, date,
// array and dictionary objects. Copies are deep (value semantics); dictionaries keep
// their keys ordered.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace gw {

class Value;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value>;
using ValueData = std::vector<uint8_t>;

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of property lists.
struct ValueDate {
    double secondsSinceReferenceDate = 0;
    bool operator==(const ValueDate&) const = default;
    auto operator<=>(const ValueDate&) const = default;
};

// A shared object carried as it is, as the platform's dictionaries carry any object (a
// notification's image, say): equal when it is the same object; property lists and JSON
// cannot hold it.
struct ValueObject {
    std::shared_ptr<void> pointer;
    const std::type_info* type = nullptr;
    bool operator==(const ValueObject& other) const { return pointer == other.pointer; }
};

class Value {
public:
    enum class Type { Null, Bool, Int, UInt, Double, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int v) : storage_(int64_t{v}) {}
    Value(long v) : storage_(int64_t{v}) {}
    Value(long long v) : storage_(int64_t{v}) {}
    Value(unsigned v) : storage_(uint64_t{v}) {}
    Value(unsigned long v) : storage_(uint64_t{v}) {}
    Value(unsigned long long v) : storage_(uint64_t{v}) {}
    Value(float v) : storage_(double{v}) {}
    Value(double v) : storage_(v) {}
    Value(const char* s) : storage_(std::string(s ? s : "")) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(ValueData d) : storage_(std::move(d)) {}
    Value(ValueDate d) : storage_(d) {}
    Value(ValueArray a) : storage_(Box<ValueArray>(std::move(a))) {}
    Value(ValueDictionary d) : storage_(Box<ValueDictionary>(std::move(d))) {}
    Value(ValueObject o) : storage_(std::move(o)) {}
    // Null for a null pointer.
    template <class T>
    static Value object(std::shared_ptr<T> pointer) {
        if (!pointer) return Value();
        return Value(ValueObject{std::shared_ptr<void>(std::move(pointer)), &typeid(T)});
    }

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const;  // bool, int, uint or double
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isData() const { return type() == Type::Data; }
    bool isObject() const { return type() == Type::Object; }

    // Numeric readers convert between number kinds (like the platform's number class);
    // non-numbers give the fallback.
    bool toBool(bool fallback = false) const;
    int64_t toInt(int64_t fallback = 0) const;
    uint64_t toUInt(uint64_t fallback = 0) const;
    double toDouble(double fallback = 0) const;
    // Strings only; other types give the fallback.
    std::string toString(const std::string& fallback = {}) const;

    const ValueData* data() const { return std::get_if<ValueData>(&storage_); }
    const ValueDate* date() const { return std::get_if<ValueDate>(&storage_); }
    // The object when it was stored as a T; null otherwise.
    template <class T>
    std::shared_ptr<T> object() const {
        const auto* o = std::get_if<ValueObject>(&storage_);
        if (!o || !o->type || *o->type != typeid(T)) return nullptr;
        return std::static_pointer_cast<T>(o->pointer);
    }
    const ValueArray* array() const;
    ValueArray* array();
    const ValueDictionary* dictionary() const;
    ValueDictionary* dictionary();

    // Dictionary access: a missing key (or a non-dictionary) gives a shared null value.
    const Value& operator[](const std::string& key) const;
    // Turns a null value into a dictionary on first use.
    Value& operator[](const std::string& key);
    bool contains(const std::string& key) const;
    // Array access: out of range gives a shared null value.
    const Value& at(size_t index) const;
    size_t size() const;  // elements of an array or dictionary, else 0

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    // Compact JSON for probes and logs (data as base64 string, dates as numbers).
    std::string toJSON(int indent = -1) const;

private:
    // Deep-copying box so that arrays and dictionaries can nest.
    template <class T>
    struct Box {
        std::unique_ptr<T> p;
        Box() : p(std::make_unique<T>()) {}
        explicit Box(T v) : p(std::make_unique<T>(std::move(v))) {}
        Box(const Box& o) : p(std::make_unique<T>(*o.p)) {}
        Box(Box&&) noexcept = default;
        Box& operator=(const Box& o) {
            p = std::make_unique<T>(*o.p);
            return *this;
        }
        Box& operator=(Box&&) noexcept = default;
    };
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, ValueData, ValueDate,
                 Box<ValueArray>, Box<ValueDictionary>, ValueObject>
        storage_;
};

}  // namespace gw
