/*
 * Exercises the parameter objects the engine exposes for its effects: value changes and their
 * observers, equality and the two hashes, copying, and archiving, including archives whose
 * contents do not fit. Each test builds its parameters through the factory functions and then
 * checks them through their getters. Recorder collects the keys that observers receive, and
 * roundTrip sends an object through KeyedArchiver and back for comparison with the source.
 * Decoding goes by class name, so GWRegisterEngineClasses runs before anything is unarchived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/GWLayer.h"
#include "engine/GWParameter.h"

using namespace gw;

namespace {

// Keeps the keys in arrival order, duplicates included, so a test can check both how many
// notifications came and their sequence. It is registered by raw address and lives on the test's
// stack, so each test removes it before returning.
struct Recorder : GWParameterObserver {
    std::vector<std::string> keys;
    void observeValueForKeyPath(const std::string& key, GWParameter&) override { keys.push_back(key); }
};

// Returns null when decoding fails, so callers assert on the result before using it. The failure
// is recorded with EXPECT because the ASSERT macros need a function returning void.
template <class T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<T>& object) {
    GWRegisterEngineClasses();
    auto data = KeyedArchiver::archivedData(ArchiveItem(object));
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<T>(data);
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? *decoded : nullptr;
}

}  // namespace

TEST(GWParameter, FactoryValueChangesAndObservers) {
    auto p = GWParameter::parameterWithName("Exposure", -100, 100, 10, "GWToneEffect_exposure");
    EXPECT_EQ(p->value(), 10);
    EXPECT_FALSE(p->isModified());
    EXPECT_FALSE(p->enabled());
    ASSERT_TRUE(p->gradientColors());
    // No colours were passed to the factory, so this pair is its default gradient.
    EXPECT_EQ(*p->gradientColors(), (GWGradientColors{GWRGBColor::bytes(27, 27, 27), GWRGBColor::bytes(75, 75, 75)}));

    Recorder r;
    p->addObserver(&r);
    p->setValue(10);  // the current value: no notification
    EXPECT_TRUE(r.keys.empty());
    p->setValue(250);  // outside the range: stored as given
    EXPECT_EQ(p->value(), 250);
    EXPECT_TRUE(p->isModified());
    p->resetNoUndo();
    EXPECT_EQ(p->value(), 10);
    p->setModifying(true);
    // One "value" comes from setValue(250) and the second from resetNoUndo, which also notifies;
    // setValue(10) left no entry.
    EXPECT_EQ(r.keys, (std::vector<std::string>{"value", "value", "modifying"}));
    p->removeObserver(&r);
}

TEST(GWParameter, EqualityIgnoresValueAndHashAgrees) {
    auto a = GWParameter::parameterWithName("Amount", 0, 100, 0, "X_amount");
    // Differs from the first parameter in its default (30 against 0) as well as its value, and
    // still has to compare equal with the same hash.
    auto b = GWParameter::parameterWithName("Amount", 0, 100, 30, "X_amount");
    b->setValue(77);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // Only the maximum differs here, which is enough to break equality.
    auto c = GWParameter::parameterWithName("Amount", 0, 50, 0, "X_amount");
    EXPECT_FALSE(a->isEqual(*c));
    // A sum far beyond the 64-bit range saturates (the sanitizer catches an overflow).
    auto huge = GWParameter::parameterWithName("Huge", 0, std::numeric_limits<float>::max(), 0, "X_huge");
    auto inf = GWParameter::parameterWithName("Huge", 0, std::numeric_limits<float>::infinity(), 0, "X_huge");
    // Subtracting the name's hash in unsigned arithmetic leaves just the numeric part, whatever
    // std::hash yields on this platform. The largest float is about 3.4 x 10^38, so that part must
    // stop at INT64_MAX.
    EXPECT_EQ(huge->hash() - std::hash<std::string>{}("Huge"), uint64_t(INT64_MAX));
    EXPECT_EQ(inf->hash(), huge->hash());
}

// Groups and presets combine the value hash: the name's hash plus
// trunc((((min + max) + default) + value) x 10^7), wrapping below zero.
TEST(GWParameter, ValueHashFollowsRangeDefaultValueAndCellValues) {
    const uint64_t amount = std::hash<std::string>{}("Amount");
    auto a = GWParameter::parameterWithName("Amount", 0, 100, 30, "X_amount");
    a->setValue(25);
    EXPECT_EQ(a->valueHash() - amount, 1550000000u);  // (0 + 100 + 30 + 25) x 10^7
    auto b = GWParameter::parameterWithName("Amount", -100, 0, -50, "X_amount");
    b->setValue(-60);
    // The expected sum is negative, so it is converted to uint64_t to match the modulo 2^64
    // difference on the left.
    EXPECT_EQ(b->valueHash() - amount, uint64_t(int64_t{-2100000000}));  // (-100 + 0 - 50 - 60) x 10^7
    const uint64_t before = a->valueHash(), plain = a->hash();
    a->setValue(26);
    EXPECT_NE(a->valueHash(), before);
    EXPECT_EQ(a->hash(), plain);  // equality, and so its hash, ignores the value

    auto cell = [](const ValueArray& values) {
        return GWCustomCellParameter::parameterWithCellClass("GWCurvesCell", values, "X_curve");
    };
    // Two separately built cells with the same contents must agree: the hash depends on the
    // values, not on object identity.
    EXPECT_EQ(cell({1, 2})->valueHash(), cell({1, 2})->valueHash());
    EXPECT_NE(cell({1, 2})->valueHash(), cell({1, 3})->valueHash());
    auto moved = cell({1, 2});
    const uint64_t atDefault = moved->valueHash();
    // The defaults stay {1, 2} and only the first current value moves, so the change in the hash
    // comes from the current values.
    moved->updateValues({0.5, 2}, false);
    EXPECT_NE(moved->valueHash(), atDefault);
}

TEST(GWParameter, PresetRulesSeparatorsAndCopies) {
    const std::pair<const char*, bool> cases[] = {{"GWFinalEffect_amount", false},
                                                  {"GWColorFilterPresetEffect_x", false},
                                                  {"GWToneEffect_exposure", true},
                                                  {"", true}};
    for (auto [id, expected] : cases)
        EXPECT_EQ(GWParameter::parameterWithName("n", 0, 1, 0, id)->canBeAddedToPreset(), expected) << id;

    auto sep = GWSepparatorParameter::parameterWithName("Tab", true);
    EXPECT_EQ(sep->identifier(), "");
    EXPECT_EQ(sep->minValue(), 0);
    EXPECT_EQ(sep->maxValue(), 0);
    EXPECT_TRUE(sep->representsTab());
    // copy() returns the base pointer type; the static cast is valid only because the copy is
    // again a separator.
    auto sepCopy = std::static_pointer_cast<GWSepparatorParameter>(sep->copy());
    EXPECT_TRUE(sepCopy->representsTab());
    EXPECT_FALSE(sepCopy->gradientColors());

    auto p = GWParameter::parameterWithName("n", 0, 1, 0.5f, "id", std::nullopt, "pict");
    p->setEnabled(true);
    // Moves the value away from the default of 0.5, so a copy that fell back to its default would
    // be noticed. Both numbers are exact in float, which makes EXPECT_EQ suitable.
    p->setValue(0.75f);
    auto q = p->copy();
    EXPECT_NE(q, p);
    EXPECT_EQ(q->value(), 0.75f);
    EXPECT_EQ(q->defaultValue(), 0.5f);
    EXPECT_EQ(q->pictogramImageName(), "pict");
    EXPECT_TRUE(q->enabled());
    EXPECT_EQ(q->className(), "GWParameter");
}

TEST(GWCustomCellParameter, ValuesModifiedFlagAndVirtualFlag) {
    auto p = GWCustomCellParameter::parameterWithCellClass("GWVignetteControlCell", {Value(0.5), Value(0.5)}, "V_c");
    Recorder r;
    p->addObserver(&r);
    EXPECT_FALSE(p->isModified());
    p->updateValues({Value(0.25), Value(0.5)}, false);
    EXPECT_TRUE(p->isModified());
    EXPECT_EQ(r.keys.size(), 1u);
    p->resetNoUndo();
    EXPECT_FALSE(p->isModified());
    uint8_t flag = 1;
    // While the flag's address is set, the one-element update below leaves the two stored values
    // in place. The address is that of a local and is cleared before the later update.
    p->setVirtualParameter(&flag);
    p->updateValues({Value(0.1)}, false);
    EXPECT_EQ(p->values().size(), 2u);
    p->removeObserver(&r);

    p->setVirtualParameter(nullptr);
    // Both values now differ from the defaults, so the round trip shows that current and default
    // values are stored separately and that the modified state survives.
    p->updateValues({Value(0.1), Value(0.9)}, false);
    auto back = roundTrip(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cellClass(), "GWVignetteControlCell");
    EXPECT_EQ(back->values(), (ValueArray{Value(0.1), Value(0.9)}));
    EXPECT_EQ(back->defaultValues(), (ValueArray{Value(0.5), Value(0.5)}));
    EXPECT_TRUE(back->isModified());
}

TEST(GWSuperParameter, ListsKeysAndArchiveRoundTrip) {
    auto s = GWSuperParameter::parameterWithName("Portrait");
    EXPECT_TRUE(s->activeParamsValuesParametersIdentifiers().empty());
    auto low = GWParamsValuesListParameter::parameterWithName("low", {{"A_x", -20.0}, {"B_y", 3.5}});
    auto high = GWParamsValuesListParameter::parameterWithName("high", {{"A_x", 80.0}});
    s->setParamsValuesList(low, "min");
    s->setParamsValuesList(high, "max");
    s->setDefaultParamsValuesParameterIdentifier("min");
    // No active identifiers have been set yet; naming a default is enough for it to be reported as
    // active.
    EXPECT_EQ(s->activeParamsValuesParametersIdentifiers(), std::vector<std::string>{"min"});
    // Deliberately not in alphabetical order, so the check after decoding shows that the order of
    // the active identifiers is kept.
    s->setActiveParamsValuesParametersIdentifiers({"max", "min"});

    auto back = roundTrip(s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier(), s->identifier());
    EXPECT_EQ(back->name(), "Portrait");
    EXPECT_EQ(back->activeParamsValuesIds(), (std::vector<std::string>{"max", "min"}));
    EXPECT_EQ(back->defaultParamsValuesParameterIdentifier(), std::optional<std::string>("min"));
    ASSERT_TRUE(back->paramsValuesListForKey("min"));
    EXPECT_EQ(back->paramsValuesListForKey("min")->parametersValues(), low->parametersValues());
    EXPECT_EQ(back->paramsValuesListForKey("max")->parametersValues(), high->parametersValues());
    EXPECT_EQ(back->paramsValuesListForKey("max")->identifier(), high->identifier());

    // A copy shares no values list.
    auto copy = std::static_pointer_cast<GWSuperParameter>(s->copy());
    EXPECT_NE(copy->paramsValuesListForKey("min"), low);
    EXPECT_EQ(copy->paramsValuesListForKey("min")->parametersValues(), low->parametersValues());

    // Removing a list also drops every reference to it: "min" was both the default and one of the
    // two active identifiers, so the default becomes empty and only "max" stays active.
    s->remParamsValuesListForKey("min");
    EXPECT_FALSE(s->defaultParamsValuesParameterIdentifier());
    EXPECT_EQ(s->activeParamsValuesParametersIdentifiers(), std::vector<std::string>{"max"});
    EXPECT_EQ(s->paramsValuesParameters().size(), 1u);
}

TEST(GWParameterArchive, HostileArchivesAreRefused) {
    GWRegisterEngineClasses();
    // A values list whose dictionary holds a string where a number belongs.
    struct WrongValues : Coding {
        // Archives under the real class's name, so the decoder meets malformed contents where it
        // expects that class.
        std::string className() const override { return "GWParamsValuesListParameter"; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            c.encodeString("_identifier", "x");
            ValueDictionary d{{"A_x", Value("ten")}};
            c.encodeObject("_parametersValuesDict", ArchiveItem(Value(d)));
        }
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    // A super parameter whose lists are plain parameters.
    struct WrongLists : Coding {
        std::string className() const override { return "GWSuperParameter"; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            // The entry is a well-formed parameter in itself; only its type is wrong for this
            // dictionary.
            std::map<std::string, GWParameterPtr> lists{{"k", GWParameter::parameterWithName("n", 0, 1, 0, "i")}};
            c.encodeObject("_paramsValuesPrametersDic", ArchiveItem::dictionaryOf(lists));
        }
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    // A class nobody registered.
    struct Unknown : Coding {
        std::string className() const override { return "NSTask"; }
        void encodeWithCoder(KeyedArchiver&) const override {}
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    const std::shared_ptr<Coding> hostile[] = {std::make_shared<WrongValues>(), std::make_shared<WrongLists>(),
                                               std::make_shared<Unknown>()};
    for (const auto& object : hostile) {
        auto data = KeyedArchiver::archivedData(ArchiveItem(object));
        // Decoding must report an error through the result; the class name in the message tells
        // which of the three archives was accepted.
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<GWParameter>(data).ok()) << object->className();
    }
}
