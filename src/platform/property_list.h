#pragma once
// Property lists (XML and binary) to and from gw::Value, through libplist. Reading takes
// untrusted bytes: the structure is checked before libplist sees it (nesting depth, cycles,
// shared references that would expand beyond the input's size).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/value.h"

namespace gw::PropertyList {

inline constexpr const char* kErrorDomain = "com.kestrova.glintwell.plist";
enum ErrorCode : int { kErrorUnreadable = 1, kErrorTooDeep = 2, kErrorNotRepresentable = 3, kErrorNotWritten = 4 };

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
// Takes the next bytes of a list written in parts; false stops the writing.
using ByteSink = std::function<bool(const uint8_t* bytes, size_t size)>;

// A binary list laid out before any byte of it is written, so that its length is known first
// and its data go to the sink straight from the value, never copied: a keyed archive holding a
// full-size render goes into a file with no second copy. Dictionaries {kUIDKey: number} are
// UIDs, as writeWithUIDs makes them; what writeWithUIDs refuses, this refuses with the same error.
class BinaryWriter {
public:
    // The value must outlive the writer.
    static Result<BinaryWriter> lay(const Value& value);
    // The writer keeps the value.
    static Result<BinaryWriter> lay(Value&& value);

    // The bytes writeTo gives the sink, in all.
    uint64_t size() const { return size_; }
    // kErrorNotWritten when the sink stops the writing.
    std::optional<GWError> writeTo(const ByteSink& sink) const;

private:
    enum class Kind : uint8_t { False, True, Integer, Real, Date, Data, ASCII, UTF16, UID, Array, Dictionary };
    struct Object {
        Kind kind = Kind::False;
        uint64_t bits = 0;                 // an integer's, UID's, real's or date's
        const ValueData* data = nullptr;   // written from the value itself
        std::string text;                  // UTF-8
        uint64_t count = 0;                // bytes, UTF-16 units, elements or pairs
        uint64_t firstReference = 0;       // into references_
        uint64_t offset = 0;
    };


    BinaryWriter() = default;
    Result<uint64_t> add(const Value& value, size_t depth);
    uint64_t addString(std::string text);
    void placeObjects();

    std::unique_ptr<Value> owned_;
    std::vector<Object> objects_;  // index 0 is the top object
    std::vector<uint64_t> references_;
    uint8_t referenceSize_ = 1, offsetSize_ = 1;
    uint64_t tableOffset_ = 0, size_ = 0;
};

// Whether a string can be written as one: UTF-8 without NUL bytes (a file's name need not be).
bool isWritableString(const std::string& s);

}  // namespace gw::PropertyList
