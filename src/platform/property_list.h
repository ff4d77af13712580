#pragma once
// Property lists (XML and binary) to and from gw::Value, through libplist. Reading takes
// untrusted bytes: the structure is checked before libplist sees it (nesting depth, cycles,
// shared references that would expand beyond the input's size).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/value.h"

namespace gw::PropertyList {

inline constexpr const char* kErrorDomain = "com.kestrova.glintwell.plist";
enum ErrorCode : int { kErrorUnreadable = 1, kErrorTooDeep = 2, kErrorNotRepresentable = 3 };

// A UID (the references of keyed archives) reads as a dictionary whose only key is this,
// holding the unsigned number, as XML property lists write it.
inline constexpr const char* kUIDKey = "CF$UID";
// Containers nested deeper than this are refused.
inline constexpr size_t kMaxDepth = 256;

enum class Format { XML, Binary };

// Integers are signed 64-bit in property lists: an unsigned value above INT64_MAX reads
// back as the negative integer with the same bits. Dates keep microseconds in binary lists
// and whole seconds in XML (libplist's XML form).
Result<Value> read(const uint8_t* bytes, size_t size);
Result<Value> read(const ValueData& bytes);
Result<Value> readFile(const std::filesystem::path& path);

// Null values cannot be written (property lists have none).
Result<ValueData> write(const Value& value, Format format);
std::optional<GWError> writeFile(const std::filesystem::path& path, const Value& value, Format format);
// As write, but every dictionary {kUIDKey: unsigned number} becomes a UID (keyed archives).
Result<ValueData> writeWithUIDs(const Value& value, Format format);
// As above, giving the value up: its data are freed as the list takes them in.
Result<ValueData> writeWithUIDs(Value&& value, Format format);
// Whether a string can be written as one: UTF-8 without NUL bytes (a file's name need not be).
bool isWritableString(const std::string& s);

}  // namespace gw::PropertyList
