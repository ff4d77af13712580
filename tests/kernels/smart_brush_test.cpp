/*
 * Checks how a hue is turned into weights in a 360-entry table, one entry per degree. The fixture
 * fills the class registry before each of its tests, and the update helper then runs one hue
 * through the registered classes. The table starts at -1, a value the tested curves don't write,
 * so an entry still at -1 was left alone. The range and parsing helpers are tested directly,
 * without the fixture.
 */
#include "kernels/SmartBrush.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error.h"

namespace {

// A table filled with a marker, updated with one hue.
std::vector<float> update(float hue) {
    std::vector<float> table(360, -1.0f);
    // The request holds pointers, so the results land in the local table although the request is
    // const.
    const SmartBrushRequest request{table.data(), &hue, 1};
    updateSmartBrush(&request);
    return table;
}

class SmartBrush : public ::testing::Test {
protected:
    void SetUp() override { initializeSmartBrush(); }
};

}  // namespace

TEST_F(SmartBrush, RegistersTheNineClassesInTableOrder) {
    std::vector<std::string> names;
    for (const auto& c : smartbrush::registeredColors()) names.push_back(c.name);
    // Order matters: where ranges overlap, a later class overwrites an earlier one.
    EXPECT_EQ(names, (std::vector<std::string>{"Red", "White", "Orange", "Yellow", "Green", "Auqa", "Blue", "Purple",
                                               "Magenta"}));
    initializeSmartBrush();  // again: emptied first, not doubled
    EXPECT_EQ(smartbrush::registeredColors().size(), 9u);
}

TEST_F(SmartBrush, RedHueWritesTheBellCurveAcrossZero) {
    const std::vector<float> t = update(10.0f);
    EXPECT_FLOAT_EQ(t[330], 0.05f);
    EXPECT_FLOAT_EQ(t[359], 1.0f);
    EXPECT_FLOAT_EQ(t[0], 1.0f);
    EXPECT_FLOAT_EQ(t[30], 0.05f);
    // 61 entries, 8 segments: the first segment runs 0.05 -> 0.1 over entries 330..336.
    EXPECT_FLOAT_EQ(t[336], 0.1f);
    // Halfway through the six steps from 330 to 336: 0.05 + 0.025 = 0.075.
    EXPECT_NEAR(t[333], 0.05f + 3.0f * 0.05f / 6.0f, 1e-6f);
    for (int d = 31; d < 330; ++d) ASSERT_EQ(t[size_t(d)], -1.0f) << d;
}

TEST_F(SmartBrush, LaterClassesOverwriteAndRangesDecideWhatMatches) {
    std::vector<float> t = update(0.0f);  // Red, then White over 359, 0, 1
    EXPECT_FLOAT_EQ(t[359], 1.0f);
    EXPECT_FLOAT_EQ(t[1], 1.0f);
    EXPECT_FLOAT_EQ(t[330], 0.05f);
    EXPECT_LT(t[2], 1.0f);

    // 360 is not wrapped to 0, otherwise Red and White would write here.
    for (float hue : {100.0f, 360.0f, -1.0f, 400.0f}) {  // 100: Green matches only from 113
        t = update(hue);
        for (float v : t) ASSERT_EQ(v, -1.0f) << hue;
    }
    // Hue 100 lies inside 90..170 yet wrote nothing above: the hue range picks the class, the
    // remap range picks the entries.
    t = update(120.0f);  // Green's remap range is wider than its hue range
    for (int d = 0; d < 360; ++d) ASSERT_EQ(t[size_t(d)], d >= 90 && d <= 170 ? 1.0f : -1.0f) << d;
}

TEST(SmartBrushRanges, Helpers) {
    using namespace smartbrush;
    // A start above the end means the range runs through 0.
    EXPECT_TRUE(inRange360(350.0f, 330.0f, 30.0f));
    EXPECT_TRUE(inRange360(0.0f, 330.0f, 30.0f));
    EXPECT_FALSE(inRange360(31.0f, 330.0f, 30.0f));
    EXPECT_TRUE(inRange360(45.0f, 45.0f, 90.0f));
    EXPECT_FALSE(inRange360(360.0f, 0.0f, 359.0f));
    EXPECT_THROW(inRange360(10.0f, 360.0f, 30.0f), gw::PreconditionError);
    EXPECT_THROW(inRange360(10.0f, 10.0f, -1.0f), gw::PreconditionError);
    EXPECT_EQ(getLength360({5.0f, 5.0f}), 1.0f);
    // Both ends count: 170 - 90 + 1 = 81, and across zero 320 - 325 + 360 + 1 = 356.
    EXPECT_EQ(getLength360({90.0f, 170.0f}), 81.0f);
    EXPECT_EQ(getLength360({325.0f, 320.0f}), 356.0f);

    float table[360] = {};
    std::vector<float> longCurve(6, 1.0f);
    EXPECT_THROW(setRemapFunction(table, longCurve, {10.0f, 14.0f}), gw::PreconditionError);  // 5 entries
    setRemapFunction(table, {1.0f, 0.8f}, {325.0f, 320.0f});
    EXPECT_FLOAT_EQ(table[325], 1.0f);
    EXPECT_FLOAT_EQ(table[320], 0.8f);
    EXPECT_EQ(table[321], 0.0f);  // the gap between 320 and 325 is outside the range
    // The curve falls from 325 onwards, so entry 359 (offset 34) stays above entry 0 (offset 35).
    EXPECT_LT(table[0], table[359]);
    EXPECT_EQ(testRemap(false), 0);

    const float pairs[] = {1, 2, 3, 4, 5};
    // The unpaired fifth value is dropped.
    EXPECT_EQ(cstyleVectorPairFF(pairs, 5), (std::vector<Range>{{1, 2}, {3, 4}}));
    // Each -1 opens a curve, so two in a row give an empty one; 32767 ends the list.
    const float curves[] = {-1, 0.5f, 1.0f, -1, -1, 0.25f, 32767};
    EXPECT_EQ(cstyleVectorVectorF(curves), (std::vector<std::vector<float>>{{0.5f, 1.0f}, {}, {0.25f}}));
}
