/*
 * Exercises the keyed archiver and unarchiver by sending small coding types through both and
 * comparing what comes back. The types write and read their fields under matching keys, and a
 * registry maps the class name stored in the archive to the type that is created again. Some tests
 * open the archive as a plain property list to check how it is stored, following UID references
 * into the object table by hand. Others build broken archives, from property list values or
 * directly as bytes, and expect an error result. The last two groups change archive bytes
 * pseudo-randomly and check the text forms of the geometry types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/keyed_archive.h"
#include "platform/property_list.h"

namespace {

using gw::ArchiveItem;
using gw::KeyedArchiver;
using gw::KeyedUnarchiver;
using gw::Value;

// A parameter-like object holding one key of every kind.
struct Sample : gw::Coding {
    std::string identifier;
    bool flag = false;
    int32_t small = 0;
    int64_t large = 0;
    uint64_t unsignedLarge = 0;
    float amount = 0;
    double precise = 0;
    gw::ValueData bytes;
    gw::Size size;
    gw::Rect rect;
    gw::Point point;
    // Holds plain values only: decodeValue reports a wrong type when the stored item contains a
    // coding object, as the WrongKindsAreErrors test shows.
    Value values;

    // This name is written as "$classname" and looked up in the registry when reading, so it must
    // equal the name the fixture registers.
    std::string className() const override { return "GWSample"; }
    // Each key must be read back in initWithCoder with the decoder of the same kind. Some keys
    // differ from their field: amount lies under "_value" and unsignedLarge under "_unsigned".
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeString("_identifier", identifier);
        c.encodeBool("_flag", flag);
        c.encodeInt32("_small", small);
        c.encodeInt64("_large", large);
        c.encodeUInt64("_unsigned", unsignedLarge);
        c.encodeFloat("_value", amount);
        c.encodeDouble("_precise", precise);
        c.encodeData("_data", bytes);
        c.encodeSize("_size", size);
        c.encodeRect("_rect", rect);
        c.encodePoint("_point", point);
        c.encodeObject("_values", values);
    }
    bool initWithCoder(KeyedUnarchiver& c) override {
        identifier = c.decodeString("_identifier");
        flag = c.decodeBool("_flag");
        small = c.decodeInt32("_small");
        large = c.decodeInt64("_large");
        unsignedLarge = c.decodeUInt64("_unsigned");
        amount = c.decodeFloat("_value");
        precise = c.decodeDouble("_precise");
        bytes = c.decodeData("_data");
        size = c.decodeSize("_size");
        rect = c.decodeRect("_rect");
        point = c.decodePoint("_point");
        values = c.decodeValue("_values");
        // Returning false makes the whole unarchiving fail with
        // kGWKeyedArchiveErrorObjectRejected. This one identifier is the trigger for it, so other
        // tests must not use it.
        return identifier != "reject me";
    }
};

// A group-like object: an array and a dictionary of samples, and one sample held directly.
struct Group : gw::Coding {
    // The same sample may stand in several places of a group. It is archived once and comes back
    // as one object, which the identity test relies on.
    std::vector<std::shared_ptr<Sample>> samples;
    std::map<std::string, std::shared_ptr<Sample>> byKey;
    std::shared_ptr<Sample> primary;
    // May be null, which ends the chain of groups. Pointing it back at an enclosing group makes a
    // cycle, which the archiver refuses.
    std::shared_ptr<Group> child;

    std::string className() const override { return "GWGroupSample"; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeObject("_samples", ArchiveItem::arrayOf(samples));
        c.encodeObject("_byKey", ArchiveItem::dictionaryOf(byKey));
        c.encodeObject("_primary", primary);
        c.encodeObject("_child", child);
    }
    bool initWithCoder(KeyedUnarchiver& c) override {
        // The typed decoders check the class of what they read. A mismatch is recorded in the
        // unarchiver's error and not thrown here.
        samples = c.decodeArrayOfObjectsOfClass<Sample>("_samples");
        byKey = c.decodeDictionaryOfObjectsOfClass<Sample>("_byKey");
        primary = c.decodeObjectOfClass<Sample>("_primary");
        child = c.decodeObjectOfClass<Group>("_child");
        // True even when a key held the wrong kind: that error is kept in the unarchiver and still
        // fails the unarchiving, as the malformed case with a string under "_primary" expects.
        return true;
    }
};

struct ArchiveFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so a class registered inside one test does
    // not reach the others.
    gw::ArchiveClassRegistry registry;
    void SetUp() override {
        registry.registerClass<Sample>("GWSample");
        registry.registerClass<Group>("GWGroupSample");
    }

    // Makes a new sample on each call, so a test may change the result freely. The values sit
    // where a lossy path would show: the lowest int32, an unsigned number above the int64 range,
    // and fractions without an exact binary form.
    static std::shared_ptr<Sample> fullSample() {
        auto s = std::make_shared<Sample>();
        // The two escaped bytes are one non-ASCII character in UTF-8, so the string cannot pass
        // through as plain ASCII.
        s->identifier = "GWFinalEffect_amount \xc3\xa9";
        s->flag = true;
        s->small = std::numeric_limits<int32_t>::min();
        s->large = std::numeric_limits<int64_t>::min() + 1;
        s->unsignedLarge = std::numeric_limits<uint64_t>::max();
        s->amount = 0.1f;
        // One third has no finite decimal form either, so the XML archive must print enough digits
        // for the same double to be read back.
        s->precise = -1.0 / 3.0;
        s->bytes = {0, 1, 2, 255};
        s->size = {1024, 683.5};
        s->rect = {{-3.25, 0.1}, {1e6, 7}};
        s->point = {1.0 / 3.0, -0.0};
        // Nests a dictionary in an array and mixes number, text, date and data, so that the
        // conversion of values is tested below the top level too.
        s->values = gw::ValueArray{1, 2.5, "three", gw::ValueDictionary{{"d", gw::ValueDate{12.5}}}, gw::ValueData{9}};
        return s;
    }
};

// Floating-point fields are compared for equality with no tolerance: a value rounded on its way
// through the archive fails.
void expectSameSample(const Sample& a, const Sample& b) {
    EXPECT_EQ(a.identifier, b.identifier);
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.small, b.small);
    EXPECT_EQ(a.large, b.large);
    EXPECT_EQ(a.unsignedLarge, b.unsignedLarge);
    EXPECT_EQ(a.amount, b.amount);
    EXPECT_EQ(a.precise, b.precise);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.rect, b.rect);
    EXPECT_EQ(a.point, b.point);
    EXPECT_EQ(a.values, b.values);
}

// Runs the same sample through both formats, because numbers, data and dates are stored as text in
// XML and as bytes in the binary form.
TEST_F(ArchiveFixture, EveryTypeRoundTripsInBinaryAndXML) {
    auto original = fullSample();
    for (auto format : {gw::PropertyList::Format::Binary, gw::PropertyList::Format::XML}) {
        auto bytes = KeyedArchiver::archivedData(original, format);
        auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<Sample>(bytes, registry);
        // Must be an ASSERT: the next line dereferences the result and then the shared pointer in
        // it, which needs a successful decode.
        ASSERT_TRUE(decoded.ok()) << decoded.error().description;
        expectSameSample(*original, **decoded);
    }
}

// The archive written in parts reads back as the one given whole; what cannot be archived is
// refused with the same error.
TEST_F(ArchiveFixture, ArchiveInPartsReadsBackAsTheWholeOne) {
    // Encodes under "root", the key in "$top" where archivedData puts its object too, so that
    // unarchivedObjectOfClass finds it.
    auto inParts = [](const std::shared_ptr<Sample>& sample) {
        KeyedArchiver archiver;
        archiver.encodeObject("root", sample);
        return archiver.finishEncodingInParts();
    };
    auto original = fullSample();
    // Makes the data far larger than all the other fields together, so most of the output is this
    // one block.
    original->bytes = gw::ValueData(100000, 0x3c);
    auto writer = inParts(original);
    ASSERT_TRUE(writer.ok()) << writer.error().description;
    gw::ValueData bytes;
    // The sink joins the pieces in the order they arrive. writeTo gives something that tests false
    // on success, hence the ASSERT_FALSE.
    ASSERT_FALSE(writer->writeTo([&](const uint8_t* b, size_t n) {
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }));
    // The size the writer announces must match the number of bytes it really hands out.
    EXPECT_EQ(bytes.size(), writer->size());
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<Sample>(bytes, registry);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description;
    expectSameSample(*original, **decoded);

    // The explicit length of 3 keeps the NUL and the "b". Built from the literal alone, the string
    // would end at "a" and the archive would not be refused.
    original->identifier = std::string("a\0b", 3);
    auto refused = inParts(original);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), KeyedArchiver::archivedDataOrError(original).error());
}

// A data handed to the archiver goes to the sink from its own buffer: no step on the way
// (filing it, finishing the archive) copies it.
TEST(KeyedArchiverInParts, DataGoesOutFromTheBufferHandedIn) {
    gw::ValueData image(1 << 20, 0x2e);
    // Taken before the move below. Moving a vector hands over its buffer, so this address stays
    // that of the data, while any copy would lie elsewhere.
    const uint8_t* buffer = image.data();
    KeyedArchiver archiver;
    archiver.encodeInt64("Version", 1);
    archiver.encodeData("image", std::move(image));
    auto writer = archiver.finishEncodingInParts();
    ASSERT_TRUE(writer.ok());
    bool fromBuffer = false;
    ASSERT_FALSE(writer->writeTo([&](const uint8_t* b, size_t n) {
        // The whole 1048576-byte buffer has to arrive as a single piece. The flag stays set once
        // it is true, because the sink also receives other pieces of the archive.
        fromBuffer = fromBuffer || (b == buffer && n == size_t{1} << 20);
        return true;
    }));
    EXPECT_TRUE(fromBuffer);
}

// Walks the stored form by hand: "$top" gives the root's UID, the UID is an index into "$objects",
// and the object found there names its class through another UID.
TEST_F(ArchiveFixture, ArchiveHasThePlatformLayout) {
    auto bytes = KeyedArchiver::archivedData(fullSample());
    // No format is passed, so this also fixes binary as the default.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    auto plist = gw::PropertyList::read(bytes);
    ASSERT_TRUE(plist.ok());
    const Value& v = *plist;
    EXPECT_EQ(v["$archiver"].toString(), "NSKeyedArchiver");
    EXPECT_EQ(v["$version"].toInt(), 100000);
    EXPECT_EQ(v["$objects"].at(0).toString(), "$null");
    // A UID reads back as a dictionary with kUIDKey as its key, and the number under it is the
    // index of the object referred to.
    uint64_t root = v["$top"]["root"][gw::PropertyList::kUIDKey].toUInt();
    const Value& object = v["$objects"].at(root);
    uint64_t cls = object["$class"][gw::PropertyList::kUIDKey].toUInt();
    EXPECT_EQ(v["$objects"].at(cls)["$classname"].toString(), "GWSample");
    EXPECT_EQ(v["$objects"].at(cls)["$classes"], Value(gw::ValueArray{"GWSample", "NSObject"}));
    // Scalars lie in the object; strings, sizes and rectangles are objects of their own.
    EXPECT_EQ(object["_small"].toInt(), std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(object["_flag"].toBool());
    uint64_t rect = object["_rect"][gw::PropertyList::kUIDKey].toUInt();
    // The text form drops needless digits: 0.1 stays "0.1" and 1e6 is written out as "1000000",
    // with no exponent.
    EXPECT_EQ(v["$objects"].at(rect).toString(), "{{-3.25, 0.1}, {1000000, 7}}");
}

// Objects encoded without a key lie under "$0", "$1", ... of their object, in the order
// written, beside a keyed value whose name begins with "$" (stored as "$$0"); each object
// reads its own from the first, and the reads end with null.
struct Unkeyed : gw::Coding {
    std::vector<ArchiveItem> items;
    std::shared_ptr<Unkeyed> inner;
    std::string keyed;
    // How many objects without a key are read before inner is decoded. It lets the decoding of
    // inner fall between two reads of the outer object, which shows that each object keeps its own
    // position.
    size_t readBeforeInner = 0;
    std::string className() const override { return "GWUnkeyedSample"; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeString("$0", keyed);
        for (const auto& item : items) c.encodeObject(item);
        // Left out when null. Decoding the missing key then gives null again, which stops the
        // recursion.
        if (inner) c.encodeObject("inner", inner);
    }
    bool initWithCoder(KeyedUnarchiver& c) override {
        keyed = c.decodeString("$0");
        // With a count of 1 the outer object reads "first" here, then decodes inner completely,
        // and must still go on with 2 and the array in the loop below.
        for (size_t i = 0; i < readBeforeInner; ++i) items.push_back(c.decodeObject());
        inner = c.decodeObjectOfClass<Unkeyed>("inner");
        // The number of items is not stored, so the loop runs until decodeObject gives null, after
        // the last object written.
        for (ArchiveItem item = c.decodeObject(); !item.isNull(); item = c.decodeObject()) items.push_back(item);
        return true;
    }
};

TEST_F(ArchiveFixture, ObjectsWithoutAKeyReadBackInOrder) {
    // A factory is registered in place of the plain type, since readBeforeInner is not in the
    // archive and must be set before initWithCoder runs. The inner object comes from the same
    // factory and also reads one item first.
    registry.registerClass("GWUnkeyedSample", [] {
        auto u = std::make_shared<Unkeyed>();
        u->readBeforeInner = 1;
        return u;
    });
    auto outer = std::make_shared<Unkeyed>(), inner = std::make_shared<Unkeyed>();
    outer->keyed = "keyed";
    outer->items = {ArchiveItem(Value("first")), ArchiveItem(Value(2)), ArchiveItem(Value(gw::ValueArray{3, 4}))};
    inner->items = {ArchiveItem(Value("inner first")), ArchiveItem(Value("inner second"))};
    outer->inner = inner;
    auto plist = gw::PropertyList::read(KeyedArchiver::archivedData(outer));
    ASSERT_TRUE(plist.ok());
    const Value& stored = (*plist)["$objects"].at((*plist)["$top"]["root"][gw::PropertyList::kUIDKey].toUInt());
    // Three items give "$0" to "$2". The keyed string "$0" is found under "$$0", so the two do not
    // collide.
    for (const char* key : {"$$0", "$0", "$1", "$2"}) EXPECT_TRUE(stored.dictionary()->count(key)) << key;
    EXPECT_FALSE(stored.dictionary()->count("$3"));

    auto back = KeyedUnarchiver::unarchivedObjectOfClass<Unkeyed>(KeyedArchiver::archivedData(outer), registry);
    ASSERT_TRUE(back.ok()) << back.error().description;
    auto values = [](const Unkeyed& u) {
        std::vector<Value> out;
        // An item that cannot become a plain value turns into "?", which makes the comparison fail
        // instead of dereferencing nothing.
        for (const auto& item : u.items) out.push_back(item.toValue().value_or(Value("?")));
        return out;
    };
    EXPECT_EQ((*back)->keyed, "keyed");
    // The parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the list would otherwise split the macro's arguments.
    EXPECT_EQ(values(**back), (std::vector<Value>{"first", 2, gw::ValueArray{3, 4}}));
    ASSERT_TRUE((*back)->inner);
    EXPECT_EQ(values(*(*back)->inner), (std::vector<Value>{"inner first", "inner second"}));
}

// Two samples are referred to six times: three times in the array, and once each in the
// dictionary, as primary and in the child. They must be stored twice and come back as two objects.
TEST_F(ArchiveFixture, SharedObjectsKeepTheirIdentity) {
    auto a = fullSample(), b = std::make_shared<Sample>();
    b->identifier = "b";
    auto group = std::make_shared<Group>();
    group->samples = {a, b, a};
    group->byKey = {{"x", b}};
    group->primary = a;
    group->child = std::make_shared<Group>();
    group->child->primary = b;

    auto bytes = KeyedArchiver::archivedData(group);
    auto plist = gw::PropertyList::read(bytes);
    ASSERT_TRUE(plist.ok());
    size_t samples = 0;
    // Counts stored samples by a key that Sample writes and Group does not.
    for (const auto& o : *(*plist)["$objects"].array())
        if (o.contains("_identifier")) ++samples;
    EXPECT_EQ(samples, 2u);

    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<Group>(bytes, registry);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description;
    const Group& g = **decoded;
    ASSERT_EQ(g.samples.size(), 3u);
    // Compares shared pointers, so equality means the same object and not just equal content.
    EXPECT_EQ(g.samples[0], g.samples[2]);
    EXPECT_EQ(g.samples[0], g.primary);
    EXPECT_EQ(g.byKey.at("x"), g.samples[1]);
    ASSERT_TRUE(g.child);
    // The child is a separate object decoded on its own, so identity must hold across the whole
    // archive and not only within one group.
    EXPECT_EQ(g.child->primary, g.samples[1]);
    EXPECT_NE(g.samples[0], g.samples[1]);
    expectSameSample(*a, *g.primary);
}

TEST_F(ArchiveFixture, TopLevelKeysAndMissingKeys) {
    // Entities write their keys straight into "$top", with no root object.
    KeyedArchiver archiver;
    archiver.encodeInt64("Version", 1);
    archiver.encodeObject("$weird", Value("dollar keys are escaped"));
    // A dictionary of archive items may mix plain values and coding objects. Because of the sample
    // in it, toValue fails for the whole dictionary further down.
    archiver.encodeObject("mixed", ArchiveItem(ArchiveItem::Dictionary{{"n", Value(3)}, {"s", fullSample()}}));
    auto u = KeyedUnarchiver::open(archiver.finishEncoding(), registry);
    ASSERT_TRUE(u.ok());
    // Written as int64 and read as int32: the width is not part of what is stored, and only the
    // value has to fit.
    EXPECT_EQ(u->decodeInt32("Version"), 1);
    EXPECT_EQ(u->decodeString("$weird"), "dollar keys are escaped");
    EXPECT_FALSE(u->containsValueForKey("root"));
    // Missing keys read as zero, empty or null. They are not errors, which the check of the
    // unarchiver's error at the end confirms.
    EXPECT_EQ(u->decodeDouble("absent"), 0);
    EXPECT_EQ(u->decodeString("absent"), "");
    EXPECT_TRUE(u->decodeObject("absent").isNull());
    auto mixed = u->decodeObject("mixed");
    ASSERT_TRUE(mixed.dictionary());
    EXPECT_EQ(mixed.dictionary()->at("n").value()->toInt(), 3);
    EXPECT_TRUE(mixed.dictionary()->at("s").objectAs<Sample>());
    EXPECT_FALSE(mixed.toValue());  // holds an object
    EXPECT_FALSE(u->error());
}

TEST_F(ArchiveFixture, WrongKindsAreErrors) {
    KeyedArchiver archiver;
    archiver.encodeString("text", "x");
    // 2 to the power 40 is 1099511627776, far above the int32 maximum of 2147483647, so
    // decodeInt32 must report it instead of cutting it off.
    archiver.encodeInt64("big", int64_t{1} << 40);
    archiver.encodeObject("sample", fullSample());
    auto bytes = archiver.finishEncoding();

    struct Case {
        const char* name;
        std::function<void(KeyedUnarchiver&)> decode;
    };
    std::vector<Case> cases = {
        {"int from string", [](KeyedUnarchiver& u) { u.decodeInt32("text"); }},
        {"int32 out of range", [](KeyedUnarchiver& u) { u.decodeInt32("big"); }},
        {"string from number", [](KeyedUnarchiver& u) { u.decodeString("big"); }},
        {"size from plain string", [](KeyedUnarchiver& u) { u.decodeSize("text"); }},
        {"object of another class", [](KeyedUnarchiver& u) { u.decodeObjectOfClass<Group>("sample"); }},
        {"value holding an object", [](KeyedUnarchiver& u) { u.decodeValue("sample"); }},
        {"array from object", [](KeyedUnarchiver& u) { u.decodeArrayOfObjectsOfClass<Sample>("sample"); }},
    };
    for (const auto& c : cases) {
        // Each case gets its own unarchiver, so the error found afterwards can only come from that
        // case's decode.
        auto u = KeyedUnarchiver::open(bytes, registry);
        ASSERT_TRUE(u.ok());
        c.decode(*u);
        ASSERT_TRUE(u->error()) << c.name;
        EXPECT_EQ(u->error()->code, gw::kGWKeyedArchiveErrorWrongType) << c.name;
    }
}

TEST_F(ArchiveFixture, UnknownAndRejectedClassesFail) {
    auto bytes = KeyedArchiver::archivedData(fullSample());
    // The archive itself is good. With no class registered, only the lookup of the name can fail.
    gw::ArchiveClassRegistry empty;
    auto unknown = KeyedUnarchiver::unarchivedObject(bytes, empty);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, gw::kGWKeyedArchiveErrorUnknownClass);

    auto rejectedSample = std::make_shared<Sample>();
    rejectedSample->identifier = "reject me";
    auto rejected = KeyedUnarchiver::unarchivedObject(KeyedArchiver::archivedData(rejectedSample), registry);
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().code, gw::kGWKeyedArchiveErrorObjectRejected);

    // "NSArray" is the class name arrays carry in an archive, so it cannot be given to a type of
    // one's own.
    EXPECT_THROW(registry.registerClass<Sample>("NSArray"), gw::PreconditionError);
}

TEST_F(ArchiveFixture, EncodingAnObjectInsideItselfIsRefused) {
    auto group = std::make_shared<Group>();
    group->child = group;
    EXPECT_THROW(KeyedArchiver::archivedData(group), gw::PreconditionError);
    // The group holds a shared pointer to itself, so its count would never reach zero. Clearing
    // the child breaks the cycle and lets it be freed.
    group->child.reset();
}

// Hostile archives: each is a good archive with one part broken, or bytes that are not one.
Value uid(uint64_t n) { return Value(gw::ValueDictionary{{gw::PropertyList::kUIDKey, Value(n)}}); }

// The position in objects is the UID: by convention 0 holds "$null", and the default top makes 1
// the root. writeWithUIDs turns the dictionaries made by uid() into real references.
gw::ValueData archiveBytes(const gw::ValueArray& objects, const Value& top = gw::ValueDictionary{{"root", uid(1)}}) {
    Value archive(gw::ValueDictionary{{"$archiver", "NSKeyedArchiver"},
                                      {"$version", 100000},
                                      {"$top", top},
                                      {"$objects", objects}});
    return *gw::PropertyList::writeWithUIDs(archive, gw::PropertyList::Format::Binary);
}

Value sampleClass() {
    return gw::ValueDictionary{{"$classname", "GWSample"}, {"$classes", gw::ValueArray{"GWSample", "NSObject"}}};
}
Value groupClass() { return gw::ValueDictionary{{"$classname", "GWGroupSample"}}; }
Value arrayClass() { return gw::ValueDictionary{{"$classname", "NSArray"}}; }
Value dictionaryClass() { return gw::ValueDictionary{{"$classname", "NSDictionary"}}; }

// A binary property list whose objects are arrays of the given references (4-byte refs).
gw::ValueData rawBinaryList(const std::vector<std::vector<uint32_t>>& arrays, uint64_t declaredCount = 0) {
    // Writes the bytes directly, so that references may form long chains, be shared or point past
    // the end. Array i becomes object i, and one more object, the value true, follows the last
    // array. For {{1}} the array starts at byte 8, true is at 18 and the offset table at 19.
    gw::ValueData out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint32_t> offsets;
    // Appends the lowest width bytes of v, highest byte first, as the format wants its numbers:
    // be(19, 4) gives 0, 0, 0, 19.
    auto be = [&](uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    };
    for (const auto& refs : arrays) {
        offsets.push_back(uint32_t(out.size()));
        // Marks an array whose length does not fit in the marker itself; the next byte announces
        // that length as a 4-byte integer.
        out.push_back(0xAF);
        out.push_back(0x12);
        be(refs.size(), 4);
        for (uint32_t r : refs) be(r, 4);
    }
    offsets.push_back(uint32_t(out.size()));
    out.push_back(0x09);  // true
    uint64_t table = out.size();
    for (uint32_t o : offsets) be(o, 4);
    // The 32-byte trailer starts here: six zero bytes, the sizes of an offset and of a reference,
    // then the object count, the top object and the position of the offset table.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(4);
    // Zero means the true count. Another value is written as given, so the trailer can claim more
    // objects than the file holds.
    be(declaredCount ? declaredCount : offsets.size(), 8);
    be(0, 8);
    be(table, 8);
    return out;
}

TEST_F(ArchiveFixture, MalformedArchivesAreRejected) {
    auto good = KeyedArchiver::archivedData(fullSample());
    std::vector<std::vector<uint32_t>> deep, dag;
    // Object i holds only object i + 1, down to the value true at index 5000, which makes a chain
    // of 5000 nested arrays.
    for (uint32_t i = 0; i < 5000; ++i) deep.push_back({i + 1});
    // Each array refers to the next one twice. Reading it as a tree doubles the work at every
    // level, so 60 small arrays would unfold into 2 to the power 60 leaves.
    for (uint32_t i = 0; i < 60; ++i) dag.push_back({i + 1, i + 1});

    gw::ValueArray nestedArrays = {"$null", arrayClass()};
    // The first array lands at index 2, after "$null" and the class, and refers to index 3. The
    // last, at 601, refers to the leaf at 602. That is why this case uses 2 as its root.
    for (uint64_t i = 0; i < 600; ++i)
        nestedArrays.push_back(gw::ValueDictionary{{"$class", uid(1)}, {"NS.objects", gw::ValueArray{uid(i + 3)}}});
    nestedArrays.push_back("leaf");

    struct Case {
        const char* name;
        gw::ValueData bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"header only", {'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
        {"truncated", gw::ValueData(good.begin(), good.begin() + good.size() / 2)},
        {"truncated trailer", gw::ValueData(good.begin(), good.end() - 1)},
        {"text", gw::ValueData{'h', 'e', 'l', 'l', 'o'}},
        {"plist but not an archive", *gw::PropertyList::write(gw::ValueDictionary{{"a", 1}}, gw::PropertyList::Format::XML)},
        {"wrong archiver", [] {
             // Built in a lambda called on the spot, so the bytes can stand directly in the table.
             // It holds no references, so the plain write is enough.
             Value a(gw::ValueDictionary{{"$archiver", "Other"}, {"$version", 1}, {"$top", gw::ValueDictionary{}},
                                         {"$objects", gw::ValueArray{"$null"}}});
             return *gw::PropertyList::write(a, gw::PropertyList::Format::Binary);
         }()},
        {"objects not an array", [] {
             Value a(gw::ValueDictionary{{"$archiver", "NSKeyedArchiver"}, {"$version", 100000},
                                         {"$top", gw::ValueDictionary{{"root", uid(1)}}}, {"$objects", "x"}});
             return *gw::PropertyList::writeWithUIDs(a, gw::PropertyList::Format::Binary);
         }()},
        {"no root", archiveBytes({"$null"}, gw::ValueDictionary{})},
        {"root UID out of range", archiveBytes({"$null"})},
        {"class UID out of range", archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(99)}}})},
        {"object without class", archiveBytes({"$null", gw::ValueDictionary{{"_value", 1}}})},
        {"class name not a string",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}}, gw::ValueDictionary{{"$classname", 5}}})},
        {"class refers to a plain string", archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}}, "GWSample"})},
        {"unknown class", archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}},
                                        gw::ValueDictionary{{"$classname", "GWEvil"}}})},
        {"object refers to itself",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"_child", uid(1)}}, groupClass()})},
        {"two objects in a cycle",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"_child", uid(3)}}, groupClass(),
                       gw::ValueDictionary{{"$class", uid(2)}, {"_child", uid(1)}}})},
        {"array contains itself",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"NS.objects", gw::ValueArray{uid(1)}}},
                       arrayClass()})},
        {"array elements not UIDs",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"NS.objects", gw::ValueArray{1, 2}}},
                       arrayClass()})},
        {"dictionary keys and values differ in count",
         archiveBytes({"$null",
                       gw::ValueDictionary{{"$class", uid(2)}, {"NS.keys", gw::ValueArray{uid(3)}},
                                           {"NS.objects", gw::ValueArray{}}},
                       dictionaryClass(), "k"})},
        {"dictionary key not a string",
         archiveBytes({"$null",
                       gw::ValueDictionary{{"$class", uid(2)}, {"NS.keys", gw::ValueArray{uid(3)}},
                                           {"NS.objects", gw::ValueArray{uid(3)}}},
                       dictionaryClass(), 7})},
        {"group holding a string where samples belong",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"_primary", uid(3)}}, groupClass(), "x"})},
        {"sample with a data key holding a number",
         archiveBytes({"$null", gw::ValueDictionary{{"$class", uid(2)}, {"_data", 5}}, sampleClass()})},
        {"objects nested beyond the limit", archiveBytes(nestedArrays, gw::ValueDictionary{{"root", uid(2)}})},
        {"deeply nested binary list", rawBinaryList(deep)},
        {"shared references expanding exponentially", rawBinaryList(dag)},
        {"object count larger than the file", rawBinaryList({{1}}, uint64_t{1} << 40)},
        {"reference beyond the object table", rawBinaryList({{7}})},
        // {"a\0": true} with the key in UTF-16: libplist would abort on it.
        {"dictionary key with a NUL character",
         {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 1, 2, 0x62, 0, 'a', 0, 0, 0x09, 8, 11, 16, 0, 0, 0, 0,
          0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17}},
    };
    for (const auto& c : cases) {
        // Uses the fixture's registry, so Sample and Group are known here and a case with one of
        // them must fail because of its broken part. No particular error code is required.
        auto result = KeyedUnarchiver::unarchivedObject(c.bytes, registry);
        EXPECT_FALSE(result.ok()) << c.name;
    }
}

TEST_F(ArchiveFixture, MutatedArchivesNeverCrash) {
    auto group = std::make_shared<Group>();
    auto a = fullSample();
    group->samples = {a, std::make_shared<Sample>(), a};
    group->byKey = {{"k", a}};
    group->child = std::make_shared<Group>();
    std::vector<gw::ValueData> seeds = {KeyedArchiver::archivedData(group),
                                        KeyedArchiver::archivedData(group, gw::PropertyList::Format::XML)};
    // The fixed seed and the direct use of the generator, without a distribution, give the same
    // 3000 inputs on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    size_t decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        // Works on a copy, so edits do not pile up from round to round. Even rounds take the
        // binary archive and odd rounds the XML one.
        gw::ValueData bytes = seeds[i % 2];
        int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % bytes.size();
            switch (random() % 4) {
                case 0: bytes[at] = uint8_t(random()); break;
                case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
                // Cuts the data at the chosen place but keeps at least one byte: with none left,
                // the next edit would take a remainder by zero.
                case 2: bytes.resize(std::max<size_t>(1, at)); break;
                // Shifts everything after this place by one byte, so in the binary form the stored
                // offsets no longer match.
                case 3: bytes.insert(bytes.begin() + at, uint8_t(random())); break;
            }
        }
        auto result = KeyedUnarchiver::unarchivedObject(bytes, registry);
        if (result.ok()) ++decoded;
    }
    // Most mutations break the archive; the point is that none crashed or hung.
    EXPECT_LT(decoded, 3000u);
}

TEST(Geometry, TextFormsReadBack) {
    EXPECT_EQ(gw::toString(gw::Rect{{0, 0}, {100, 200.5}}), "{{0, 0}, {100, 200.5}}");
    EXPECT_EQ(gw::toString(gw::Size{0.1, 3}), "{0.1, 3}");
    // Small numbers switch to an exponent with at least two digits, so 1e-7 appears as "1e-07".
    EXPECT_EQ(gw::toString(gw::Point{-2, 1e-7}), "{-2, 1e-07}");
    gw::Point third{1.0 / 3.0, 2.0 / 3.0};
    // Compared exactly, so the text must carry enough digits to give back the same doubles.
    EXPECT_EQ(gw::pointFromString(gw::toString(third)), third);
    // Spaces after the commas are written but not required when reading.
    EXPECT_EQ(gw::rectFromString("{{1,2},{3,4}}"), (gw::Rect{{1, 2}, {3, 4}}));
    // Each text is wrong for both parsers: "{1, 2, 3}" has one number too many for a size and
    // lacks the nested pairs of a rectangle, and "{1, 2}x" has text after the closing brace.
    for (const char* bad : {"", "{1, 2", "{1, 2, 3}", "{{1, 2}, {3}}", "{a, b}", "{1, 2}x"}) {
        EXPECT_FALSE(gw::sizeFromString(bad)) << bad;
        EXPECT_FALSE(gw::rectFromString(bad)) << bad;
    }
}

}  // namespace
