#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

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

}  // namespace
