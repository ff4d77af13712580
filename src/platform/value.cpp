/*
 * Reads, converts, indexes, compares and prints the tree held in a Value's storage_. The readers
 * switch on type(), and the container accessors unwrap the box around an array or dictionary,
 * giving a null pointer for other types. Lookup, size and equality build on those accessors, so
 * indexing the wrong kind yields a shared null rather than an exception. toJSON hands one output
 * string to a recursive writer, which appends each node to it in place.
 */
#include "platform/value.h"

#include <cmath>
#include <cstdio>

namespace gw {

namespace {
// A function-local static, so that operator[] and at can return a reference that outlives the
// call. It is const because all failed lookups share this one object.
const Value& nullValue() {
    static const Value v;
    return v;
}
}  // namespace

bool Value::isNumber() const {
    auto t = type();
    return t == Type::Bool || t == Type::Int || t == Type::UInt || t == Type::Double;
}

// Only number kinds convert: the string "1" gives the fallback. A NaN reads as true, since it
// compares unequal to 0.
bool Value::toBool(bool fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_);
        case Type::Int: return std::get<int64_t>(storage_) != 0;
        case Type::UInt: return std::get<uint64_t>(storage_) != 0;
        case Type::Double: return std::get<double>(storage_) != 0;
        default: return fallback;
    }
}

int64_t Value::toInt(int64_t fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
        case Type::Int: return std::get<int64_t>(storage_);
        // The cast wraps instead of clamping: UINT64_MAX reads as -1.
        case Type::UInt: return static_cast<int64_t>(std::get<uint64_t>(storage_));
        case Type::Double: {
            double d = std::get<double>(storage_);
            if (!std::isfinite(d)) return fallback;
            // Casting a double outside the target range is undefined, so both limits are tested
            // before the cast. The limit is 2^63, which a double holds exactly, while INT64_MAX
            // has no exact double. What remains is cut towards zero: -2.7 gives -2.
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        default: return fallback;
    }
}

uint64_t Value::toUInt(uint64_t fallback) const {
    switch (type()) {
        case Type::UInt: return std::get<uint64_t>(storage_);
        case Type::Double: {
            double d = std::get<double>(storage_);
            // A negative double gives the fallback, even -0.5, which would otherwise be cut to 0.
            if (!std::isfinite(d) || d < 0) return fallback;
            if (d >= 1.8446744073709552e19) return UINT64_MAX;
            return static_cast<uint64_t>(d);
        }
        // Bool and Int go through toInt, and a negative Int wraps: -1 becomes UINT64_MAX. For
        // non-numbers the fallback is cast to signed and back, which keeps its bits.
        default: return static_cast<uint64_t>(toInt(static_cast<int64_t>(fallback)));
    }
}

// Integers beyond 2^53 may be rounded to a neighbouring double: 9007199254740993 reads as
// 9007199254740992.
double Value::toDouble(double fallback) const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
        case Type::Int: return static_cast<double>(std::get<int64_t>(storage_));
        case Type::UInt: return static_cast<double>(std::get<uint64_t>(storage_));
        case Type::Double: return std::get<double>(storage_);
        default: return fallback;
    }
}

std::string Value::toString(const std::string& fallback) const {
    if (auto s = std::get_if<std::string>(&storage_)) return *s;
    return fallback;
}

// The pointer leads into this value's own box, so it must not be kept once the value is reassigned
// or destroyed.
const ValueArray* Value::array() const {
    auto b = std::get_if<Box<ValueArray>>(&storage_);
    return b ? b->p.get() : nullptr;
}
ValueArray* Value::array() {
    auto b = std::get_if<Box<ValueArray>>(&storage_);
    return b ? b->p.get() : nullptr;
}
const ValueDictionary* Value::dictionary() const {
    auto b = std::get_if<Box<ValueDictionary>>(&storage_);
    return b ? b->p.get() : nullptr;
}
ValueDictionary* Value::dictionary() {
    auto b = std::get_if<Box<ValueDictionary>>(&storage_);
    return b ? b->p.get() : nullptr;
}

// Uses find, so a read through a const value inserts nothing. Lookups can be chained, because the
// shared null can itself be indexed.
const Value& Value::operator[](const std::string& key) const {
    auto d = dictionary();
    if (!d) return nullValue();
    auto it = d->find(key);
    return it == d->end() ? nullValue() : it->second;
}

// Unlike the const overload, this inserts a null under a missing key, even if the caller only
// reads; contains(key) is then true and size() one larger.
Value& Value::operator[](const std::string& key) {
    if (isNull()) storage_ = Box<ValueDictionary>();
    auto d = dictionary();
    if (!d) {
        static thread_local Value scratch;  // writes to a non-dictionary go nowhere
        // Emptied on each call so that an earlier stray write does not show up in a later lookup.
        // References handed out before on this thread name the same object and are emptied too.
        scratch = Value();
        return scratch;
    }
    return (*d)[key];
}

bool Value::contains(const std::string& key) const {
    auto d = dictionary();
    return d && d->count(key) != 0;
}

const Value& Value::at(size_t index) const {
    auto a = array();
    return (a && index < a->size()) ? (*a)[index] : nullValue();
}

// Strings and data count as 0 too, whatever their length.
size_t Value::size() const {
    if (auto a = array()) return a->size();
    if (auto d = dictionary()) return d->size();
    return 0;
}

bool Value::operator==(const Value& other) const {
    // Kinds must match before contents are compared, so Value(1) differs from Value(1.0) and from
    // Value(1u). This also keeps the std::get calls below from throwing.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Null: return true;
        case Type::Bool: return std::get<bool>(storage_) == std::get<bool>(other.storage_);
        case Type::Int: return std::get<int64_t>(storage_) == std::get<int64_t>(other.storage_);
        case Type::UInt: return std::get<uint64_t>(storage_) == std::get<uint64_t>(other.storage_);
        case Type::Double: return std::get<double>(storage_) == std::get<double>(other.storage_);
        case Type::String: return std::get<std::string>(storage_) == std::get<std::string>(other.storage_);
        case Type::Data: return std::get<ValueData>(storage_) == std::get<ValueData>(other.storage_);
        case Type::Date: return std::get<ValueDate>(storage_) == std::get<ValueDate>(other.storage_);
        // Compares the elements, not the box pointers, and recurses through this operator for
        // nested values.
        case Type::Array: return *array() == *other.array();
        case Type::Dictionary: return *dictionary() == *other.dictionary();
        case Type::Object: return std::get<ValueObject>(storage_) == std::get<ValueObject>(other.storage_);
    }
    return false;
}

namespace {

void appendEscaped(std::string& out, const std::string& s) {
    out += '"';
    // The bytes are read as unsigned: as negative chars, those of UTF-8 sequences would pass the
    // test for control characters below and be escaped instead of copied.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string base64(const ValueData& d) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((d.size() + 2) / 3 * 4);
    for (size_t i = 0; i < d.size(); i += 3) {
        // Packs up to three bytes into 24 bits and emits them as four groups of six, with '=' for
        // groups that have no input byte. The single byte 0x4D gives n = 0x4D0000, groups 19 and
        // 16, hence "TQ==".
        uint32_t n = uint32_t(d[i]) << 16;
        if (i + 1 < d.size()) n |= uint32_t(d[i + 1]) << 8;
        if (i + 2 < d.size()) n |= d[i + 2];
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < d.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < d.size() ? table[n & 63] : '=';
    }
    return out;
}

void appendNumber(std::string& out, double d) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // 17 significant digits let any double be read back exactly, at the price of output such as
    // 0.10000000000000001 for 0.1.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    out += buf;
}

void write(const Value& v, std::string& out, int indent, int depth) {
    auto newline = [&](int d) {
        // A negative indent means compact output without line breaks; 0 still breaks lines but
        // adds no spaces.
        if (indent < 0) return;
        out += '\n';
        out.append(size_t(indent) * size_t(d), ' ');
    };
    switch (v.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += v.toBool() ? "true" : "false"; break;
        case Value::Type::Int: out += std::to_string(v.toInt()); break;
        case Value::Type::UInt: out += std::to_string(v.toUInt()); break;
        case Value::Type::Double: appendNumber(out, v.toDouble()); break;
        case Value::Type::String: appendEscaped(out, v.toString()); break;
        case Value::Type::Data: appendEscaped(out, base64(*v.data())); break;
        case Value::Type::Date: appendNumber(out, v.date()->secondsSinceReferenceDate); break;
        case Value::Type::Object: out += "null"; break;  // no text form
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : *v.array()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                write(e, out, indent, depth + 1);
            }
            // Only a non-empty array puts its closing bracket on a new line, so an empty one stays
            // "[]" at any indent.
            if (!first) newline(depth);
            out += ']';
            break;
        }
        case Value::Type::Dictionary: {
            out += '{';
            bool first = true;
            // The map iterates in key order, so equal dictionaries print the same text.
            for (const auto& [k, e] : *v.dictionary()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                appendEscaped(out, k);
                out += indent < 0 ? ":" : ": ";
                write(e, out, indent, depth + 1);
            }
            if (!first) newline(depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string Value::toJSON(int indent) const {
    std::string out;
    write(*this, out, indent, 0);
    return out;
}

}  // namespace gw
