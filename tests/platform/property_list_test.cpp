#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/property_list.h"

namespace {

using gw::Value;
namespace PropertyList = gw::PropertyList;

Value everyKind() {
    return gw::ValueDictionary{
        {"bool", true},
        {"int", int64_t{-42}},
        {"big", int64_t{1} << 60},
        {"real", 0.25},
        {"text", "caf\xc3\xa9 <&>"},
        {"data", gw::ValueData{0, 255, 10}},
        {"date", gw::ValueDate{-86400}},
        {"list", gw::ValueArray{1, gw::ValueArray{}, gw::ValueDictionary{{"inner", "x"}}}},
    };
}

TEST(PropertyList, ValuesRoundTripInBothFormats) {
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        auto bytes = PropertyList::write(everyKind(), format);
        ASSERT_TRUE(bytes.ok());
        auto back = PropertyList::read(*bytes);
        ASSERT_TRUE(back.ok()) << back.error().description;
        EXPECT_EQ(*back, everyKind()) << back->toJSON();
    }
    // Binary lists keep fractions of a second, also before the reference date.
    for (double seconds : {-86400.25, 0.5, 7.000125}) {
        auto back = PropertyList::read(*PropertyList::write(gw::ValueDate{seconds}, PropertyList::Format::Binary));
        ASSERT_TRUE(back.ok());
        EXPECT_NEAR(back->date()->secondsSinceReferenceDate, seconds, 2e-6);  // libplist keeps microseconds
    }
}

TEST(PropertyList, UIDsReadAsDictionariesAndNullIsRefused) {
    Value withUID = gw::ValueDictionary{{"ref", gw::ValueDictionary{{PropertyList::kUIDKey, Value(uint64_t{7})}}}};
    auto bytes = PropertyList::writeWithUIDs(withUID, PropertyList::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    auto back = PropertyList::read(*bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["ref"][PropertyList::kUIDKey].toUInt(), 7u);

    EXPECT_FALSE(PropertyList::write(gw::ValueArray{Value()}, PropertyList::Format::XML).ok());
    EXPECT_FALSE(PropertyList::write(Value(std::string("a\0b", 3)), PropertyList::Format::Binary).ok());
}

// A list written from a value given up frees its data as they are taken in: it must still hold
// every one of them, also in nested arrays and dictionaries, and refuse what a lent one refuses.
TEST(PropertyList, ValueGivenUpIsWrittenAsWhenLent) {
    const gw::ValueData large(1 << 20, 0x5a);
    Value nested = everyKind();
    nested["deep"] = gw::ValueArray{large, gw::ValueDictionary{{"image", large}, {"empty", gw::ValueData{}}}};
    nested["ref"] = gw::ValueDictionary{{PropertyList::kUIDKey, Value(uint64_t{3})}};
    auto lent = PropertyList::writeWithUIDs(nested, PropertyList::Format::Binary);
    ASSERT_TRUE(lent.ok());
    Value given = nested;
    auto taken = PropertyList::writeWithUIDs(std::move(given), PropertyList::Format::Binary);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, *lent);
    auto back = PropertyList::read(*taken);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["deep"].at(0), Value(large));
    EXPECT_EQ((*back)["deep"].at(1)["image"], Value(large));

    Value refused = gw::ValueArray{large, Value(std::string("a\0b", 3))};
    EXPECT_FALSE(PropertyList::writeWithUIDs(std::move(refused), PropertyList::Format::Binary).ok());
}

// A damaged list can hold bytes that are not UTF-8. What is read must be writable and read
// back; a string that is not UTF-8 is refused by the writer, never written unreadable.
TEST(PropertyList, StringsThatAreNotUTF8) {
    // bplist00 with one ASCII-marked string "a\xFFb" (object at 8, offset table at 12).
    std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x53, 'a', 0xFF, 'b', 8};
    const uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
    bytes.insert(bytes.end(), trailer, trailer + 32);
    auto read = PropertyList::read(bytes);
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(read->toString(), "a\xEF\xBF\xBD" "b");
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        auto written = PropertyList::write(*read, format);
        ASSERT_TRUE(written.ok());
        auto back = PropertyList::read(*written);
        ASSERT_TRUE(back.ok()) << back.error().description;
        EXPECT_EQ(*back, *read);
    }
    // Bad sequences of every kind: a stray tail byte, a cut sequence, an overlong form, a
    // surrogate, a code point past U+10FFFF.
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(PropertyList::write(Value(std::string(bad)), PropertyList::Format::Binary).error().code,
                  PropertyList::kErrorNotRepresentable);
        EXPECT_FALSE(PropertyList::write(gw::ValueDictionary{{bad, 1}}, PropertyList::Format::XML).ok());
    }
    EXPECT_TRUE(PropertyList::write(Value("\xF0\x9F\x93\xB7 caf\xC3\xA9"), PropertyList::Format::Binary).ok());
}

TEST(PropertyList, DeepXMLIsRefusedBeforeParsing) {
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</plist>";
    auto result = PropertyList::read(reinterpret_cast<const uint8_t*>(deep.data()), deep.size());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, PropertyList::kErrorTooDeep);

    // Empty containers and comments do not count as nesting.
    std::string flat = "<plist><array><!-- <array><array> --><array/><dict/></array></plist>";
    auto ok = PropertyList::read(reinterpret_cast<const uint8_t*>(flat.data()), flat.size());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 2u);
}

TEST(PropertyList, FilesAreReplacedAtomically) {
    auto dir = std::filesystem::path(::testing::TempDir()) / ("plist-atomic-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto file = dir / "a.plist";
    ASSERT_FALSE(PropertyList::writeFile(file, everyKind(), PropertyList::Format::XML));
    ASSERT_FALSE(PropertyList::writeFile(file, Value(gw::ValueDictionary{{"v", 2}}), PropertyList::Format::XML));
    auto back = PropertyList::readFile(file);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["v"].toInt(), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    EXPECT_FALSE(PropertyList::readFile(dir / "missing.plist").ok());
    std::filesystem::remove_all(dir);
}

// The binary writer in parts: what it gives the sink, gathered, with the length it announced.
struct Written {
    gw::ValueData bytes;
    uint64_t announced = 0;
};
Written writeInParts(const Value& value) {
    auto writer = PropertyList::BinaryWriter::lay(value);
    EXPECT_TRUE(writer.ok()) << writer.error().description;
    if (!writer) return {};
    Written out{{}, writer->size()};
    EXPECT_FALSE(writer->writeTo([&](const uint8_t* b, size_t n) {
        out.bytes.insert(out.bytes.end(), b, b + n);
        return true;
    }));
    return out;
}

Value uidValue(uint64_t n) { return gw::ValueDictionary{{PropertyList::kUIDKey, Value(n)}}; }
std::string repeated(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}
gw::ValueData pattern(size_t n) {
    gw::ValueData d(n);
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i * 31 + 7);
    return d;
}

// Every kind of value, with counts on both sides of the format's limits (15 for a count in the
// marker, 255 and 65535 for widths), reads back through libplist as what the libplist writer
// gives; the length announced is the length written.
TEST(PropertyListInParts, ValuesReadBackAsTheLibplistWritersDo) {
    gw::ValueArray many, refs;
    for (int i = 0; i < 300; ++i) many.push_back(i);  // more than 255 objects: wider references
    gw::ValueDictionary wide;
    for (int i = 0; i < 20; ++i) wide["key " + std::to_string(i)] = uidValue(uint64_t(i) * 1000);
    const std::vector<std::pair<const char*, Value>> cases = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"byte", 255},
        {"two bytes", 256},
        {"four bytes", 65536},
        {"eight bytes", int64_t{1} << 32},
        {"largest", std::numeric_limits<int64_t>::max()},
        {"minus one", -1},
        {"smallest", std::numeric_limits<int64_t>::min()},
        {"unsigned past the signed", Value(uint64_t{1} << 63 | 5)},
        {"real", 0.25},
        {"real third", -1.0 / 3.0},
        {"real huge", 1e300},
        {"date before the reference", gw::ValueDate{-86400.25}},
        {"date fraction", gw::ValueDate{7.000125}},
        {"empty string", ""},
        {"string of 14", "abcdefghijklmn"},
        {"string of 15", "abcdefghijklmno"},
        {"string of 300", repeated("x", 300)},
        {"non-ASCII", "caf\xC3\xA9"},
        {"non-ASCII of 300 units", repeated("\xC3\xA9", 300)},
        {"outside the basic plane", "\xF0\x9F\x93\xB7 photo"},
        {"three-byte UTF-8", "\xE2\x82\xAC 5"},
        {"data empty", gw::ValueData{}},
        {"data 15", pattern(15)},
        {"data 16", pattern(16)},
        {"data 300", pattern(300)},
        {"data 70000", pattern(70000)},  // offsets past 65535
        {"empty array", gw::ValueArray{}},
        {"empty dictionary", gw::ValueDictionary{}},
        {"UIDs", gw::ValueArray{uidValue(0), uidValue(7), uidValue(300), uidValue(70000)}},
        {"array of 300", many},
        {"dictionary of 20", wide},
        {"non-ASCII keys", gw::ValueDictionary{{"\xC3\xA9t\xC3\xA9", 1}, {"\xE6\x97\xA5", gw::ValueArray{}}}},
        {"nested", gw::ValueDictionary{{"a", gw::ValueArray{gw::ValueDictionary{{"b", gw::ValueArray{1, "c"}}}}},
                                       {"image", pattern(1 << 20)}}},
        {"every kind", everyKind()},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        const Written parts = writeInParts(value);
        EXPECT_EQ(parts.announced, parts.bytes.size());
        auto back = PropertyList::read(parts.bytes);
        ASSERT_TRUE(back.ok()) << back.error().description;
        auto reference = PropertyList::read(*PropertyList::writeWithUIDs(value, PropertyList::Format::Binary));
        ASSERT_TRUE(reference.ok());
        EXPECT_EQ(*back, *reference);
    }
}

// Hand-laid lists: the objects in order after the header, one-byte offsets and references,
// and the trailer; a non-ASCII string as UTF-16 big-endian units.
TEST(PropertyListInParts, BytesAreTheFormatsLayout) {
    const gw::ValueData header = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto withTrailer = [&](gw::ValueData objects, gw::ValueData offsets, uint8_t count, uint8_t table) {
        gw::ValueData all = header;
        all.insert(all.end(), objects.begin(), objects.end());
        all.insert(all.end(), offsets.begin(), offsets.end());
        const gw::ValueData trailer = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, count,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
        all.insert(all.end(), trailer.begin(), trailer.end());
        return all;
    };
    // [true, "ab"]: the array at 8 (two references), true at 11, "ab" at 12, the table at 15.
    EXPECT_EQ(writeInParts(gw::ValueArray{true, "ab"}).bytes,
              withTrailer({0xA2, 1, 2, 0x09, 0x52, 'a', 'b'}, {8, 11, 12}, 3, 15));
    // "é" is one UTF-16 unit, 0x00E9.
    EXPECT_EQ(writeInParts(Value("\xC3\xA9")).bytes, withTrailer({0x61, 0x00, 0xE9}, {8}, 1, 11));
    // {CF$UID: 300}: a UID of two bytes.
    EXPECT_EQ(writeInParts(uidValue(300)).bytes, withTrailer({0x81, 0x01, 0x2C}, {8}, 1, 11));
}

// What the libplist road refuses, the writer in parts refuses with the same error.
TEST(PropertyListInParts, RefusesWhatTheLibplistRoadRefuses) {
    Value deep = 1;
    for (size_t i = 0; i <= PropertyList::kMaxDepth; ++i) deep = gw::ValueArray{deep};
    const std::vector<std::pair<const char*, Value>> cases = {
        {"null", Value()},
        {"null inside", gw::ValueDictionary{{"a", 1}, {"b", gw::ValueArray{2, Value()}}}},
        {"object", Value::object(std::make_shared<int>(3))},
        {"NUL in a string", Value(std::string("a\0b", 3))},
        {"string not UTF-8", Value(std::string("\xC0\xAF"))},
        {"NUL in a key", gw::ValueDictionary{{std::string("k\0", 2), 1}}},
        {"key not UTF-8", gw::ValueDictionary{{"\xED\xA0\x80", 1}}},
        {"date not finite", gw::ValueDate{std::nan("")}},
        {"date too far", gw::ValueDate{3e9}},
        {"too deep", deep},
        {"first error in order", gw::ValueArray{Value(std::string("\x80")), Value()}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        auto expected = PropertyList::writeWithUIDs(value, PropertyList::Format::Binary);
        ASSERT_FALSE(expected.ok());
        auto writer = PropertyList::BinaryWriter::lay(value);
        ASSERT_FALSE(writer.ok());
        EXPECT_EQ(writer.error(), expected.error());
    }
}

// A large data goes to the sink from the value's own bytes, and a sink that stops the writing
// is told no more and makes the write an error.
TEST(PropertyListInParts, DataGoesOutUncopiedAndASinkMayStop) {
    Value value = gw::ValueDictionary{{"image", pattern(1 << 20)}, {"name", "render"}};
    auto writer = PropertyList::BinaryWriter::lay(value);
    ASSERT_TRUE(writer.ok());
    const uint8_t* image = value["image"].data()->data();
    bool sawImage = false;
    ASSERT_FALSE(writer->writeTo([&](const uint8_t* b, size_t n) {
        sawImage = sawImage || (b == image && n == size_t{1} << 20);
        return true;
    }));
    EXPECT_TRUE(sawImage);

    for (uint64_t stopAfter : {uint64_t{0}, uint64_t{1}, writer->size() / 2}) {
        uint64_t given = 0;
        int callsAfterStop = 0;
        bool stopped = false;
        auto error = writer->writeTo([&](const uint8_t*, size_t n) {
            if (stopped) ++callsAfterStop;
            given += n;
            stopped = stopped || given > stopAfter;
            return !stopped;
        });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, PropertyList::kErrorNotWritten);
        EXPECT_EQ(callsAfterStop, 0);
    }
}

// A writer that keeps its value outlives the value it was given.
TEST(PropertyListInParts, AWriterGivenItsValueKeepsIt) {
    auto writer = [] {
        Value value = gw::ValueDictionary{{"data", pattern(100)}, {"list", gw::ValueArray{1, "two"}}};
        return PropertyList::BinaryWriter::lay(std::move(value));
    }();
    ASSERT_TRUE(writer.ok());
    gw::ValueData bytes;
    ASSERT_FALSE(writer->writeTo([&](const uint8_t* b, size_t n) {
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }));
    auto back = PropertyList::read(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, Value(gw::ValueDictionary{{"data", pattern(100)}, {"list", gw::ValueArray{1, "two"}}}));
}

}  // namespace
