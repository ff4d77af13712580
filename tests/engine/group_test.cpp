/*
 * Covers how groups and effects decide whether they have work to do, how they hash and reset, and
 * how they survive archiving. A parameter's value decides whether its effect counts as changed,
 * and the group combines that with its enabled flag. The archive tests encode either a real group
 * or a small Coding type that reports a real class's name, so the decoder builds the real class
 * from hand-picked keys. Test classes are registered before anything is decoded.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

using namespace gw;
using namespace gwtest;

namespace {}  // namespace

TEST(GWGroup, NeedsProcessingTruthTable) {
    // The rows follow always || (changed && enabled). An effect that refuses the bypass wins even
    // over a disabled group, while a change in a disabled group does not count.
    struct Case {
        bool always;   // the group holds an effect that refuses the bypass
        bool changed;  // a parameter that matters is modified
        bool enabled;
        bool expected;
    };
    const Case cases[] = {{true, false, true, true},  {true, false, false, true}, {false, true, true, true},
                          {false, true, false, false}, {false, false, true, false}, {true, true, false, true}};
    for (const auto& c : cases) {
        // One arm is converted to GWGroupPtr explicitly because the conditional operator finds no
        // common type for two unrelated shared_ptr types.
        GWGroupPtr g = c.always ? GWGroupPtr(std::make_shared<TestAlwaysGroup>()) : std::make_shared<TestPassGroup>();
        if (c.changed) g->effects().back()->parameters()[0]->setValue(10);
        g->setEnabled(c.enabled);
        EXPECT_EQ(g->needsProcessingForData(zeroRecord()), c.expected)
            << c.always << c.changed << c.enabled;
    }
}

TEST(GWGroup, HashFollowsParameterValues) {
    // Two separate objects with equal values must hash alike, so the hash cannot depend on object
    // identity.
    TestPassGroup a, b;
    EXPECT_EQ(a.hash(), b.hash());
    b.effects().back()->parameters()[0]->setValue(10);
    EXPECT_NE(a.hash(), b.hash());
    a.effects().back()->parameters()[0]->setValue(10);
    // Bringing a to the same value makes the hashes meet again: the hash reflects the current
    // values, not the fact that one was set.
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(GWGroup, SubordinateParameterDoesNotCountWhileMasterIsAtDefault) {
    TestMasterGroup g;
    auto& effect = g.effects()[0];
    effect->parameters()[1]->setValue(80);  // the detail, master at default
    EXPECT_FALSE(effect->hasChangedValues());
    EXPECT_FALSE(g.needsProcessingForData(zeroRecord()));
    // The subordinate parameter's own enabled state follows the master. Setting the master to 5
    // below switches it on without the detail being touched again.
    EXPECT_FALSE(effect->parameters()[1]->enabled());
    effect->parameters()[0]->setValue(5);
    EXPECT_TRUE(effect->hasChangedValues());
    EXPECT_TRUE(effect->parameters()[1]->enabled());
    EXPECT_TRUE(g.needsProcessingForData(zeroRecord()));
}

TEST(GWGroup, ParametersTabsResetAndSeparatorExtraction) {
    TestAddGroup g;
    EXPECT_EQ(g.parameters().size(), 5u);  // three of the add effect, one per pass effect
    EXPECT_FALSE(g.hasTabs());
    EXPECT_EQ(g.identifier(), "TestAddGroup");
    // Index 1 is the separator between the add amount and the radius. It has no value to extract,
    // so asking for one throws.
    EXPECT_THROW(g.effects()[0]->parameterValueAtIndex(1), GWUnsupportedParameterExtraction);
    g.parameters()[0]->setValue(40);
    // The return value tells whether anything was changed: true after the 40 above, false on the
    // second call when all values are already at their defaults.
    EXPECT_TRUE(g.resetParametersToDefault());
    EXPECT_EQ(g.parameters()[0]->value(), 0);
    EXPECT_FALSE(g.resetParametersToDefault());
}

TEST(GWEffectArchive, MissingParameterKeepsDefaultExtraIsDropped) {
    registerTestClasses();
    // An archive of the add effect that lacks "radius" and carries an unknown one.
    struct Archived : Coding {
        std::string className() const override { return TestAddEffect::kClassName; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            auto add = GWParameter::parameterWithName("Add", -50, 50, 10, "TestAddEffect_add");
            add->setValue(30);
            auto extra = GWParameter::parameterWithName("Gone", 0, 1, 0, "TestAddEffect_gone");
            c.encodeObject("_parameters", ArchiveItem::arrayOf(GWParameterArray{add, extra}));
        }
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    auto data = KeyedArchiver::archivedData(ArchiveItem(std::make_shared<Archived>()));
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<TestAddEffect>(data);
    ASSERT_TRUE(decoded.ok());
    auto& e = *decoded;
    // The class's own list sets the count and order, so the separator and the radius are present
    // although the archive holds neither.
    ASSERT_EQ(e->parameters().size(), 3u);
    EXPECT_EQ(e->parameters()[0]->value(), 30);
    // Range and default come from the archived parameter along with the value: -50, 50 and 10,
    // where a freshly made effect resets to 0.
    EXPECT_EQ(e->parameters()[0]->minValue(), -50);
    EXPECT_EQ(e->parameters()[0]->maxValue(), 50);
    EXPECT_EQ(e->parameters()[0]->defaultValue(), 10);
    EXPECT_EQ(e->parameters()[2]->value(), 5);  // radius: its own default
    EXPECT_FALSE(e->parameterWithIdentifier("TestAddEffect_gone"));
}

TEST(GWGroupArchive, EnabledFlagAndEffects) {
    registerTestClasses();
    auto g = std::make_shared<TestAddGroup>();
    g->effects()[0]->parameters()[0]->setValue(12);
    auto data = KeyedArchiver::archivedData(ArchiveItem(g));
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestAddGroup>(data);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE((*back)->enabled());
    EXPECT_EQ((*back)->effects()[0]->parameters()[0]->value(), 12);
    // The parent must be the decoded group itself; a pointer to the group that was archived would
    // dangle once that one is gone.
    EXPECT_EQ((*back)->effects()[0]->parent(), back->get());

    // Without "_enabled" the group decodes disabled.
    struct NoEnabled : Coding {
        std::string className() const override { return TestPassGroup::kClassName; }
        void encodeWithCoder(KeyedArchiver&) const override {}
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    auto bare = KeyedUnarchiver::unarchivedObjectOfClass<TestPassGroup>(
        KeyedArchiver::archivedData(ArchiveItem(std::make_shared<NoEnabled>())));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE((*bare)->enabled());
    // With no effects in the archive, the group still has the two its class creates.
    EXPECT_EQ((*bare)->effects().size(), 2u);
}
