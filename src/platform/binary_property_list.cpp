// The binary property list ("bplist00") written in parts: objects, then the offset table, then
// the trailer. Sizes and offsets are laid out first, so the length is known before a byte goes
// out. Objects are not shared: each value and key is its own object.
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/property_list.h"

namespace gw::PropertyList {
namespace {

GWError error(int code, std::string description) { return GWError{kErrorDomain, code, std::move(description)}; }

// Integers, references and offsets take 1, 2, 4 or 8 bytes (libplist reads no other widths).
uint8_t widthFor(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8; }
// An integer's marker holds its length as a power of two: a width of 4 gives 2, because 1 << 2 is
// 4. Expects one of the widths that widthFor returns.
uint8_t log2Width(uint8_t width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// Bytes after the marker that carry a count of 15 or more (an integer object).
uint64_t countSize(uint64_t count) { return count < 15 ? 0 : 1 + widthFor(count); }

// Collects small pieces into a buffer; large ones (a render's bytes) go to the sink as they are.
class Out {
public:
    // The sink is kept by reference, so it must outlive this object.
    explicit Out(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kBuffer); }
    // Bytes leave in the order they came, because the buffer is flushed before a large piece goes
    // straight to the sink. Once the sink has failed, later calls do nothing, so callers can write
    // on and ask failed() at the end.
    void put(const uint8_t* bytes, size_t n) {
        if (failed_) return;
        if (buffer_.size() + n <= kBuffer) {
            buffer_.insert(buffer_.end(), bytes, bytes + n);
            return;
        }
        flush();
        if (n >= kBuffer) {
            if (!failed_ && n > 0 && !sink_(bytes, n)) failed_ = true;
        } else {
            buffer_.insert(buffer_.end(), bytes, bytes + n);
        }
    }
    void byte(uint8_t b) { put(&b, 1); }
    // The highest byte goes first: 300 in width 2 gives 0x01 0x2C. Bits above the width are
    // dropped, so the width must come from widthFor of this value or of a larger one.
    void bigEndian(uint64_t v, uint8_t width) {
        uint8_t bytes[8];
        for (uint8_t i = 0; i < width; ++i) bytes[i] = uint8_t(v >> (8 * (width - 1 - i)));
        put(bytes, width);
    }
    // A count below 15 fits in the marker's low half. Otherwise that half is 0xF and an integer
    // object follows: an ASCII string of 300 bytes starts 0x5F 0x11 0x01 0x2C. The bytes after the
    // marker must number what countSize says, or the offsets laid out earlier are wrong.
    void marker(uint8_t kind, uint64_t count) {
        if (count < 15) {
            byte(uint8_t(kind << 4 | count));
            return;
        }
        byte(uint8_t(kind << 4 | 0xF));
        const uint8_t width = widthFor(count);
        byte(uint8_t(0x10 | log2Width(width)));
        bigEndian(count, width);
    }
    // Needed once more after the last piece, since a short list may sit wholly in the buffer until
    // then.
    void flush() {
        if (!failed_ && !buffer_.empty() && !sink_(buffer_.data(), buffer_.size())) failed_ = true;
        buffer_.clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr size_t kBuffer = 64 * 1024;
    const ByteSink& sink_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
};

void putUTF16BigEndian(Out& out, const std::string& s) {
    std::vector<uint8_t> units;
    units.reserve(s.size() * 2);
    auto unit = [&](uint32_t u) {
        units.push_back(uint8_t(u >> 8));
        units.push_back(uint8_t(u));
    };
    // The text is well-formed UTF-8 (checked when laid out).
    for (size_t i = 0; i < s.size();) {
        const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(s[i + k])); };
        uint32_t c = b(0);
        if (c < 0x80) {
            i += 1;
        } else if (c < 0xE0) {
            c = (c & 0x1F) << 6 | (b(1) & 0x3F);
            i += 2;
        } else if (c < 0xF0) {
            c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
            i += 3;
        } else {
            c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
            i += 4;
        }
        if (c < 0x10000) {
            unit(c);
        } else {
            // Above U+FFFF a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600; its upper
            // ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        }
    }
    out.put(units.data(), units.size());
}

}  // namespace

// The top value is added first and so becomes object 0, which the trailer relies on. Offsets are
// placed only after the whole tree is in, since the width of a reference depends on the number of
// objects.
Result<BinaryWriter> BinaryWriter::lay(const Value& value) {
    BinaryWriter writer;
    auto top = writer.add(value, 0);
    if (!top) return top.error();
    writer.placeObjects();
    return writer;
}

Result<BinaryWriter> BinaryWriter::lay(Value&& value) {
    BinaryWriter writer;
    // The value moves to the heap before it is walked, so it stays at one address when the writer
    // itself is moved out to the caller.
    writer.owned_ = std::make_unique<Value>(std::move(value));
    auto top = writer.add(*writer.owned_, 0);
    if (!top) return top.error();
    writer.placeObjects();
    return writer;
}

// One byte of 0x80 or more makes the whole string UTF-16. The text stays UTF-8 until it is
// written; only the count is settled here, in bytes for ASCII and in 16-bit units otherwise. An
// "a" followed by U+1F600 counts 1 + 2 = 3 units.
uint64_t BinaryWriter::addString(std::string text) {
    Object o;
    o.kind = Kind::ASCII;
    uint64_t units = 0;
    for (unsigned char c : text) {
        if (c >= 0x80) o.kind = Kind::UTF16;
        // Every code point has one lead byte; those of four bytes need a surrogate pair.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    o.count = o.kind == Kind::ASCII ? text.size() : units;
    o.text = std::move(text);
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
}

// The checks and their order are those of the libplist road (toPlist), so that both refuse
// a value with the same error.
Result<uint64_t> BinaryWriter::add(const Value& v, size_t depth) {
    // The top value has depth 0, so a value at depth kMaxDepth still passes. This comes before the
    // look at the type: a null that lies too deep is reported as too deep.
    if (depth > kMaxDepth) return error(kErrorTooDeep, "value nested too deeply for a property list");
    Object o;
    switch (v.type()) {
        case Value::Type::Null: return error(kErrorNotRepresentable, "property lists cannot hold null");
        case Value::Type::Object: return error(kErrorNotRepresentable, "property lists cannot hold an object");
        case Value::Type::Bool: o.kind = v.toBool() ? Kind::True : Kind::False; break;
        case Value::Type::Int:
            o.kind = Kind::Integer;
            // A negative number keeps its two's complement bits, so -1 becomes 64 set bits and
            // takes 8 bytes.
            o.bits = static_cast<uint64_t>(v.toInt());
            break;
        case Value::Type::UInt:
            o.kind = Kind::Integer;
            o.bits = v.toUInt();
            break;
        case Value::Type::Double:
            o.kind = Kind::Real;
            o.bits = std::bit_cast<uint64_t>(v.toDouble());
            break;
        case Value::Type::String: {
            std::string s = v.toString();
            if (s.find('\0') != std::string::npos) return error(kErrorNotRepresentable, "string holds a NUL byte");
            if (!isWritableString(s)) return error(kErrorNotRepresentable, "string is not UTF-8");
            return addString(std::move(s));
        }
        case Value::Type::Data:
            o.kind = Kind::Data;
            o.data = v.data();
            o.count = o.data->size();
            break;
        case Value::Type::Date: {
            double s = v.date()->secondsSinceReferenceDate;
            // The limit also keeps the whole seconds within int32_t for the cast below.
            if (!std::isfinite(s) || std::abs(s) > 2e9) return error(kErrorNotRepresentable, "date out of range");
            // Whole seconds and microseconds, as libplist keeps a date.
            double whole = std::floor(s);
            // Rounding down makes the fraction non-negative for early dates too: -1.25 splits into
            // -2 and 750000 microseconds, which add up to -1.25 again.
            const auto micro = int32_t(std::lround((s - whole) * 1e6));
            o.kind = Kind::Date;
            o.bits = std::bit_cast<uint64_t>(double(int32_t(whole)) + double(micro) / 1e6);
            break;
        }
        case Value::Type::Array: {
            const uint64_t index = objects_.size();
            o.kind = Kind::Array;
            // The array takes its index before its items, so a parent precedes its children and
            // the top object is number 0. It is reached by index afterwards, because adding items
            // can reallocate objects_.
            objects_.push_back(std::move(o));
            std::vector<uint64_t> items;
            items.reserve(v.array()->size());
            for (const auto& e : *v.array()) {
                auto item = add(e, depth + 1);
                if (!item) return item.error();
                items.push_back(*item);
            }
            // References go in only after all the items are added, as nested containers append
            // theirs meanwhile and each container needs one unbroken run. For [[1], 2] the inner
            // array stores 2 at position 0, then the outer one stores 1 and 3 from position 1.
            objects_[index].firstReference = references_.size();
            objects_[index].count = items.size();
            references_.insert(references_.end(), items.begin(), items.end());
            return index;
        }
        case Value::Type::Dictionary: {
            const auto& d = *v.dictionary();
            // A lone kUIDKey entry with a number stands for a UID object. With a second entry or a
            // value of another type it is written as an ordinary dictionary.
            if (d.size() == 1 && d.begin()->first == kUIDKey && d.begin()->second.isNumber()) {
                o.kind = Kind::UID;
                o.bits = d.begin()->second.toUInt();
                break;
            }
            const uint64_t index = objects_.size();
            o.kind = Kind::Dictionary;
            objects_.push_back(std::move(o));
            std::vector<uint64_t> keys, values;
            keys.reserve(d.size());
            values.reserve(d.size());
            for (const auto& [key, e] : d) {
                if (key.find('\0') != std::string::npos) return error(kErrorNotRepresentable, "key holds a NUL byte");
                if (!isWritableString(key)) return error(kErrorNotRepresentable, "key is not UTF-8");
                keys.push_back(addString(key));
                auto item = add(e, depth + 1);
                if (!item) return item.error();
                values.push_back(*item);
            }
            objects_[index].firstReference = references_.size();
            objects_[index].count = keys.size();
            // All keys come first, then all values in the same order, although the objects
            // alternate. With two entries in the top dictionary, both holding plain numbers, the
            // references run 1, 3, 2, 4.
            references_.insert(references_.end(), keys.begin(), keys.end());
            references_.insert(references_.end(), values.begin(), values.end());
            return index;
        }
    }
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
}

// Gives each object its offset, by sizes that must match what writeTo puts out for each kind.
// Needs at least one object. For [1] the array is at 8, the integer at 10 and the table at 12; two
// one-byte entries and the trailer make 46 bytes.
void BinaryWriter::placeObjects() {
    // Sized for the highest index, not the count: 256 objects still need only one byte.
    referenceSize_ = widthFor(objects_.size() - 1);
    uint64_t offset = 8;  // "bplist00"
    for (auto& o : objects_) {
        o.offset = offset;
        uint64_t contents = 0;
        switch (o.kind) {
            case Kind::False:
            case Kind::True: break;
            case Kind::Integer:
            case Kind::UID: contents = widthFor(o.bits); break;
            case Kind::Real:
            case Kind::Date: contents = 8; break;
            case Kind::Data:
            case Kind::ASCII: contents = countSize(o.count) + o.count; break;
            case Kind::UTF16: contents = countSize(o.count) + 2 * o.count; break;
            case Kind::Array: contents = countSize(o.count) + o.count * referenceSize_; break;
            case Kind::Dictionary: contents = countSize(o.count) + 2 * o.count * referenceSize_; break;
        }
        offset += 1 + contents;
    }
    tableOffset_ = offset;
    // Offsets only grow, so the last object's is the widest one the table holds.
    offsetSize_ = widthFor(objects_.back().offset);
    size_ = tableOffset_ + objects_.size() * offsetSize_ + 32;
}

// Follows the layout without changing it. A failed sink is reported once, at the end, and may have
// received part of the bytes by then.
std::optional<GWError> BinaryWriter::writeTo(const ByteSink& sink) const {
    Out out(sink);
    out.put(reinterpret_cast<const uint8_t*>("bplist00"), 8);
    auto references = [&](uint64_t first, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) out.bigEndian(references_[first + i], referenceSize_);
    };
    for (const auto& o : objects_) {
        switch (o.kind) {
            case Kind::False: out.byte(0x08); break;
            case Kind::True: out.byte(0x09); break;
            case Kind::Integer:
                out.byte(uint8_t(0x10 | log2Width(widthFor(o.bits))));
                out.bigEndian(o.bits, widthFor(o.bits));
                break;
            case Kind::UID:
                // A UID's marker holds its byte count less one, not a power of two: 300 is written
                // 0x81 0x01 0x2C.
                out.byte(uint8_t(0x80 | (widthFor(o.bits) - 1)));
                out.bigEndian(o.bits, widthFor(o.bits));
                break;
            case Kind::Real:
            case Kind::Date:
                out.byte(o.kind == Kind::Real ? 0x23 : 0x33);
                out.bigEndian(o.bits, 8);
                break;
            case Kind::Data:
                out.marker(0x4, o.count);
                // The data must be as long as when it was laid out, since every later offset was
                // reckoned from o.count.
                out.put(o.data->data(), o.data->size());
                break;
            case Kind::ASCII:
                out.marker(0x5, o.count);
                out.put(reinterpret_cast<const uint8_t*>(o.text.data()), o.text.size());
                break;
            case Kind::UTF16:
                out.marker(0x6, o.count);
                putUTF16BigEndian(out, o.text);
                break;
            case Kind::Array:
                out.marker(0xA, o.count);
                references(o.firstReference, o.count);
                break;
            case Kind::Dictionary:
                out.marker(0xD, o.count);
                references(o.firstReference, 2 * o.count);
                break;
        }
    }
    for (const auto& o : objects_) out.bigEndian(o.offset, offsetSize_);
    // The trailer is 32 bytes: six zeros, the two widths, then three 8-byte numbers.
    const uint8_t unused[6] = {};
    out.put(unused, sizeof unused);
    out.byte(offsetSize_);
    out.byte(referenceSize_);
    out.bigEndian(objects_.size(), 8);
    out.bigEndian(0, 8);  // the top object
    out.bigEndian(tableOffset_, 8);
    out.flush();
    // Asked only after the flush, which may be the first call of the sink.
    if (out.failed()) return error(kErrorNotWritten, "the property list's bytes could not be written");
    return std::nullopt;
}

}  // namespace gw::PropertyList
