/*
 * Turns property list bytes into Value trees and back, with libplist doing the parsing and
 * writing. Input first goes through a structural check matched to its format, binary or XML, and
 * only input that passes reaches libplist, since the parser and the recursive conversion after it
 * have no depth limit of their own. The resulting node tree is copied into a Value and freed.
 * Writing runs the other way: one recursive template builds a node tree, refusing what a list
 * cannot hold, and a shared serializer turns that tree into bytes. Failures come back as GWError
 * values in the module's error domain.
 */
#include "platform/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/file_io.h"

namespace gw::PropertyList {
namespace {

// Only wraps a code in this module's domain; the result converts implicitly into either the
// optional or the Result return types used below.
GWError error(int code, std::string description) { return GWError{kErrorDomain, code, std::move(description)}; }

// Frees a node together with everything attached to it, so one owner at the root is enough for a
// whole tree.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The width must be at most 8, or the high bytes are shifted out; callers check it or derive it
// from two bits. Bytes 01 2C with width 2 give 300.
uint64_t readBigEndian(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// libplist 2.2 parses binary lists recursively with no depth limit and re-reads a shared
// object at every reference, so this walks the object graph first: every offset in range,
// no cycle, bounded depth, and an expanded size no larger than the input.
std::optional<GWError> checkBinaryStructure(const uint8_t* p, size_t n) {
    constexpr size_t kTrailer = 32;
    if (n < 8 + kTrailer || std::memcmp(p, "bplist00", 8) != 0) return error(kErrorUnreadable, "not a binary property list");
    const uint8_t* t = p + n - kTrailer;
    // The trailer is the last 32 bytes: two width bytes at 6 and 7, then three 8-byte numbers from
    // 8 on.
    size_t offsetSize = t[6], refSize = t[7];
    uint64_t count = readBigEndian(t + 8, 8), top = readBigEndian(t + 16, 8), table = readBigEndian(t + 24, 8);
    // The order of these tests matters. The count is held to n before it is multiplied by the
    // offset width, so the product cannot overflow, and the table is known to end before the
    // trailer before the subtraction, so that cannot wrap. Together they put every table entry
    // inside the buffer, and they bound the per-object vectors allocated further down.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > n || top >= count ||
        table < 8 || table > n - kTrailer || count * offsetSize > n - kTrailer - table)
        return error(kErrorUnreadable, "damaged binary property list trailer");

    // The element count that follows an object's marker, and where its contents begin.
    auto countAt = [&](uint64_t offset, uint64_t& items, uint64_t& position) {
        // The low four bits hold the count directly up to 14; 15 means that an integer object with
        // the real count follows. For DF 11 01 2C the width is 1 << 1 = 2, the count is 300 and
        // the contents begin at offset + 4.
        items = p[offset] & 0xF;
        position = offset + 1;
        if (items != 0xF) return true;
        if (position >= table || (p[position] >> 4) != 0x1 || (p[position] & 0xF) > 3) return false;
        size_t width = size_t{1} << (p[position] & 0xF);
        if (position + 1 + width > table) return false;
        items = readBigEndian(p + position + 1, width);
        position += 1 + width;
        // Capping the count at the input size keeps the callers' multiplications by 2 and by the
        // reference width from overflowing.
        return items <= n;
    };
    // The index must be below count, which the callers ensure for the top object and for each
    // child. The offset it returns is unchecked, so users compare it with the 8-byte header and
    // the start of the table before reading there.
    auto objectOffset = [&](uint64_t index) { return readBigEndian(p + table + index * offsetSize, offsetSize); };
    // libplist asserts (aborts) on a dictionary key that is not a string, or that is a
    // UTF-16 string holding a NUL character.
    auto isKey = [&](uint64_t index) {
        uint64_t offset = objectOffset(index), items = 0, position = 0;
        if (offset < 8 || offset >= table) return false;
        uint8_t kind = p[offset] >> 4;
        if (kind == 0x5 || kind == 0x7) return true;
        // Each UTF-16 unit takes two bytes, so the text must fit before the table ahead of the
        // scan for zero units.
        if (kind != 0x6 || !countAt(offset, items, position) || items * 2 > table - position) return false;
        for (uint64_t i = 0; i < items; ++i)
            if (p[position + 2 * i] == 0 && p[position + 2 * i + 1] == 0) return false;
        return true;
    };
    // Children of each container object, as object indices.
    auto children = [&](uint64_t index, std::vector<uint64_t>& out) -> bool {
        out.clear();
        uint64_t offset = objectOffset(index), items = 0, position = 0;
        if (offset < 8 || offset >= table) return false;
        uint8_t kind = p[offset] >> 4;
        // Scalars count as leaves without a look at their contents; only their offset has been
        // checked here.
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        if (!countAt(offset, items, position)) return false;
        // A dictionary stores all its keys first and then all its values. With 2 pairs there are 4
        // references: 0 and 1 are keys and must pass isKey, 2 and 3 are values.
        uint64_t refs = kind == 0xD ? items * 2 : items;
        if (refs * refSize > table - position) return false;
        for (uint64_t i = 0; i < refs; ++i) {
            uint64_t child = readBigEndian(p + position + i * refSize, refSize);
            if (child >= count) return false;
            if (kind == 0xD && i < items && !isKey(child)) return false;
            out.push_back(child);
        }
        return true;
    };

    // An object is open while it lies on the path from the top to the current frame, and done once
    // its size and height are known.
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(count, kNew);
    std::vector<uint64_t> expanded(count, 1);  // nodes libplist will create for the object
    std::vector<uint32_t> height(count, 1);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> children;
        size_t next = 0;
    };
    // An explicit stack takes the place of recursion, so the input's nesting cannot exhaust the
    // thread's own stack during the check.
    std::vector<Frame> stack;
    stack.push_back({top, {}});
    state[top] = kOpen;
    if (!children(top, stack.back().children)) return error(kErrorUnreadable, "damaged binary property list object");
    const uint64_t budget = n;
    while (!stack.empty()) {
        // The push below may reallocate the stack and invalidate this reference, so nothing may
        // use f after it; the loop continues at once.
        Frame& f = stack.back();
        if (f.next < f.children.size()) {
            uint64_t c = f.children[f.next++];
            // Meeting an open object means it is its own ancestor. Meeting a done one is plain
            // sharing, which is allowed and is paid for in the expanded size.
            if (state[c] == kOpen) return error(kErrorUnreadable, "binary property list refers to itself");
            if (state[c] == kNew) {
                if (stack.size() >= kMaxDepth) return error(kErrorTooDeep, "property list nested too deeply");
                state[c] = kOpen;
                Frame child{c, {}};
                if (!children(c, child.children)) return error(kErrorUnreadable, "damaged binary property list object");
                stack.push_back(std::move(child));
            }
            continue;
        }
        uint64_t total = 1;
        uint32_t h = 1;
        // All children are done by now, so their totals are final. If A refers twice to B and B
        // twice to a leaf C, the totals are 1 for C, 3 for B and 7 for A, though only three
        // objects are stored. Testing the budget after each addition also keeps the sum from
        // overflowing.
        for (uint64_t c : f.children) {
            total += expanded[c];
            h = std::max(h, height[c] + 1);
            if (total > budget) return error(kErrorUnreadable, "binary property list expands beyond its size");
        }
        // The stack size alone misses depth hidden by sharing: a done object reached again from a
        // deeper place is not walked a second time. The heights add that up, since a parent is one
        // higher than its highest child.
        if (h > kMaxDepth) return error(kErrorTooDeep, "property list nested too deeply");
        expanded[f.index] = total;
        height[f.index] = h;
        state[f.index] = kDone;
        stack.pop_back();
    }
    return std::nullopt;
}

// libplist 2.2's XML reader also recurses without limit: count the nesting of containers,
// skipping comments and character data, before handing the text over.
std::optional<GWError> checkXMLDepth(const uint8_t* bytes, size_t n) {
    std::string_view s(reinterpret_cast<const char*>(bytes), n);
    size_t depth = 0;
    // The character after the name must end it, so a longer tag that merely begins with the same
    // letters is not counted.
    auto opens = [&](size_t i, std::string_view tag) {
        if (s.compare(i, tag.size(), tag) != 0 || i + tag.size() >= n) return false;
        char c = s[i + tag.size()];
        return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
        if (s.compare(i, 4, "<!--") == 0) {
            i = s.find("-->", i + 4);
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = s.find("]]>", i + 9);
        } else if (opens(i, "</array") || opens(i, "</dict")) {
            // A stray closing tag at depth 0 is ignored, as the unsigned counter would otherwise
            // wrap to a huge value.
            if (depth > 0) --depth;
        } else if (opens(i, "<array") || opens(i, "<dict")) {
            size_t end = s.find('>', i);
            if (end == std::string_view::npos) break;
            // A self-closing tag such as <array/> opens nothing. The counter is raised only for
            // the others, and the 257th open container is refused.
            if (s[end - 1] != '/' && ++depth > kMaxDepth) return error(kErrorTooDeep, "property list nested too deeply");
            i = end;
        }
        // An unclosed comment or CDATA section leaves i at npos. The loop must stop here, because
        // i + 1 would wrap to 0 and the scan would start over without end.
        if (i == std::string_view::npos) break;
    }
    return std::nullopt;
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or code points
// above U+10FFFF), or 0.
size_t utf8SequenceLength(const std::string& s, size_t i) {
    // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the
    // end of the string counts as malformed.
    const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    const auto tail = [&](size_t k) { return (b(k) & 0xC0u) == 0x80u; };
    if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // Only the second byte has a narrower range: after E0 it starts at A0, which shuts out
        // overlong forms, and after ED it ends at 9F, which shuts out surrogates. E2 82 AC gives
        // 3, while ED A0 80 gives 0.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return b(i + 1) >= lo && b(i + 1) <= hi && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return b(i + 1) >= lo && b(i + 1) <= hi && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

bool isUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Files may hold strings that are not UTF-8 (libplist passes the bytes of a damaged list on):
// each bad byte becomes U+FFFD, so that whatever is read can be written again.
std::string validUTF8(std::string s) {
    if (isUTF8(s)) return s;
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the scan picks up again at the next possible start. E2
            // 82 78 becomes two replacement characters followed by x.
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// Recursion here is bounded only by the depth checks that read makes beforehand; a tree from
// elsewhere needs the same guarantee.
Value toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: return Value(plist_bool_val_is_true(node) != 0);
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Value(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return Value(v);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return Value(validUTF8(std::string(s ? s : "", s ? length : 0)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* d = plist_get_data_ptr(node, &length);
            auto bytes = reinterpret_cast<const uint8_t*>(d);
            return Value(d ? ValueData(bytes, bytes + length) : ValueData());
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist truncates towards zero and hands back the fraction unsigned.
            double fraction = double(std::abs(int64_t{usec})) / 1e6;
            return Value(ValueDate{sec < 0 ? double(sec) - fraction : double(sec) + fraction});
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            // A dictionary of this shape is what toPlist turns back into a UID when its uids flag
            // is set.
            return Value(ValueDictionary{{kUIDKey, Value(v)}});
        }
        case PLIST_ARRAY: {
            ValueArray out;
            uint32_t size = plist_array_get_size(node);
            out.reserve(size);
            for (uint32_t i = 0; i < size; ++i) out.push_back(toValue(plist_array_get_item(node, i)));
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            ValueDictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) break;
                // Two damaged keys can become the same text once repaired; the later entry then
                // replaces the earlier one.
                out.insert_or_assign(validUTF8(key ? key : ""), toValue(item));
                // libplist allocates each key for the caller, as it does the iterator, so both are
                // freed here.
                std::free(key);
            }
            std::free(it);
            return Value(std::move(out));
        }
        default: return Value();
    }
}

// V is const Value, or Value when the caller gives the value up: its data are then freed as
// each is copied into the list, so a large one is never held twice over.
template <class V>
Result<PlistPtr> toPlist(V& v, bool uids, size_t depth) {
    // Bounds this function's own recursion as well as the depth of the tree handed to libplist.
    if (depth > kMaxDepth) return error(kErrorTooDeep, "value nested too deeply for a property list");
    switch (v.type()) {
        case Value::Type::Null: return error(kErrorNotRepresentable, "property lists cannot hold null");
        case Value::Type::Object: return error(kErrorNotRepresentable, "property lists cannot hold an object");
        case Value::Type::Bool: return PlistPtr(plist_new_bool(v.toBool()));
        case Value::Type::Int: return PlistPtr(plist_new_uint(static_cast<uint64_t>(v.toInt())));
        case Value::Type::UInt: return PlistPtr(plist_new_uint(v.toUInt()));
        case Value::Type::Double: return PlistPtr(plist_new_real(v.toDouble()));
        case Value::Type::String: {
            std::string s = v.toString();
            // The text is passed on as a C string, so a NUL would silently cut it short.
            if (s.find('\0') != std::string::npos) return error(kErrorNotRepresentable, "string holds a NUL byte");
            // libplist writes other bytes into a list that nothing can read back.
            if (!isUTF8(s)) return error(kErrorNotRepresentable, "string is not UTF-8");
            return PlistPtr(plist_new_string(s.c_str()));
        }
        case Value::Type::Data: {
            const auto& d = *v.data();
            PlistPtr out(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
            // The node has its own copy by now. This assignment ends the life of the bytes d
            // refers to, so d must not be used afterwards.
            if constexpr (!std::is_const_v<V>) v = Value();
            return out;
        }
        case Value::Type::Date: {
            double s = v.date()->secondsSinceReferenceDate;
            // The limit lies below the largest int32_t, 2147483647, so the cast of the whole
            // seconds is always defined; NaN and infinities are refused first.
            if (!std::isfinite(s) || std::abs(s) > 2e9) return error(kErrorNotRepresentable, "date out of range");
            // Rounding down keeps the fraction from being negative before the epoch: -1.25 becomes
            // -2 seconds and 750000 microseconds.
            double whole = std::floor(s);
            return PlistPtr(plist_new_date(int32_t(whole), int32_t(std::lround((s - whole) * 1e6))));
        }
        case Value::Type::Array: {
            PlistPtr out(plist_new_array());
            for (auto& e : *v.array()) {
                auto item = toPlist(e, uids, depth + 1);
                if (!item) return item.error();
                // The array takes the node over, hence the release. If a later element fails,
                // dropping out frees the nodes already attached.
                plist_array_append_item(out.get(), item->release());
            }
            return out;
        }
        case Value::Type::Dictionary: {
            auto& d = *v.dictionary();
            // Without the flag, the same dictionary is written as an ordinary one with a single
            // key.
            if (uids && d.size() == 1 && d.begin()->first == kUIDKey && d.begin()->second.isNumber())
                return PlistPtr(plist_new_uid(d.begin()->second.toUInt()));
            PlistPtr out(plist_new_dict());
            for (auto& [key, e] : d) {
                if (key.find('\0') != std::string::npos) return error(kErrorNotRepresentable, "key holds a NUL byte");
                if (!isUTF8(key)) return error(kErrorNotRepresentable, "key is not UTF-8");
                auto item = toPlist(e, uids, depth + 1);
                if (!item) return item.error();
                plist_dict_set_item(out.get(), key.c_str(), item->release());
            }
            return out;
        }
    }
    return error(kErrorNotRepresentable, "unknown value type");
}

template <class V>
Result<ValueData> serialize(V& value, Format format, bool uids) {
    auto root = toPlist(value, uids, 0);
    if (!root) return root.error();
    // Stays null if libplist fails to write, which is how failure is noticed below; otherwise the
    // buffer is ours to free.
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root->get(), &bytes, &length);
    else
        plist_to_xml(root->get(), &bytes, &length);
    root->reset();  // before the bytes' copy: the list holds as much as they do
    if (!bytes) return error(kErrorNotRepresentable, "libplist could not write the property list");
    ValueData out(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    std::free(bytes);
    return out;
}

}  // namespace

Result<Value> read(const uint8_t* bytes, size_t size) {
    if (size == 0 || !bytes) return error(kErrorUnreadable, "empty property list");
    // libplist takes lengths as 32-bit numbers, so a larger size would be truncated by the casts
    // below.
    if (size > std::numeric_limits<uint32_t>::max()) return error(kErrorUnreadable, "property list too large");
    plist_t root = nullptr;
    const char* text = reinterpret_cast<const char*>(bytes);
    // Six bytes choose the binary path, but its check demands all eight of bplist00, so another
    // version is refused there and not tried as XML.
    if (size >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        if (auto e = checkBinaryStructure(bytes, size)) return *e;
        plist_from_bin(text, uint32_t(size), &root);
    } else {
        if (auto e = checkXMLDepth(bytes, size)) return *e;
        plist_from_xml(text, uint32_t(size), &root);
    }
    if (!root) return error(kErrorUnreadable, "not a property list");
    PlistPtr owner(root);
    return toValue(root);
}

Result<Value> read(const ValueData& bytes) { return read(bytes.data(), bytes.size()); }

Result<Value> readFile(const std::filesystem::path& path) {
    // The gw:: is needed: the bare name would find this namespace's own readFile.
    auto bytes = gw::readFile(path);
    if (!bytes) return bytes.error();
    return read(*bytes);
}

Result<ValueData> write(const Value& value, Format format) { return serialize(value, format, false); }

Result<ValueData> writeWithUIDs(const Value& value, Format format) { return serialize(value, format, true); }
Result<ValueData> writeWithUIDs(Value&& value, Format format) {
    // A named non-const value makes serialize pick the template form that frees data as it goes.
    Value owned(std::move(value));
    return serialize(owned, format, true);
}

// The list is complete in memory before the path is touched, so a value that cannot be represented
// leaves an existing file as it was.
std::optional<GWError> writeFile(const std::filesystem::path& path, const Value& value, Format format) {
    auto bytes = write(value, format);
    if (!bytes) return bytes.error();
    return writeFileAtomically(path, *bytes);
}

// Applies the same two tests as toPlist does to strings and dictionary keys.
bool isWritableString(const std::string& s) { return s.find('\0') == std::string::npos && isUTF8(s); }

}  // namespace gw::PropertyList
