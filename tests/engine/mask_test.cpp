#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWLayer.h"
#include "engine/GWMask.h"
#include "engine/GWUndoManager.h"
#include "engine_test_support.h"
#include "platform/imaging/image_source.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

using namespace gw;

namespace {

// A document's undo manager for the test's duration.
class MaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        GWRegisterEngineClasses();
        GWUndoManager::setCurrent(&undo);
    }
    void TearDown() override {
        GWUndoManager::setCurrent(nullptr);
        mainQueue().drain();
    }
    static std::vector<uint8_t> bytes(const GWMaskPtr& m) {
        return std::vector<uint8_t>(m->data(), m->data() + m->width() * m->height());
    }
    static void flushQueue() { imageProcessingQueue().sync([] {}); }
    GWUndoManager undo;
};

// Writes whatever keys the test gives under the mask's class name.
struct FakeMask : Coding {
    std::function<void(KeyedArchiver&)> write;
    std::string className() const override { return "GWMask"; }
    void encodeWithCoder(KeyedArchiver& c) const override { write(c); }
    bool initWithCoder(KeyedUnarchiver&) override { return false; }
};

Result<std::shared_ptr<GWMask>> decode(std::function<void(KeyedArchiver&)> write) {
    auto fake = std::make_shared<FakeMask>();
    fake->write = std::move(write);
    return KeyedUnarchiver::unarchivedObjectOfClass<GWMask>(KeyedArchiver::archivedData(ArchiveItem(fake)));
}

// Hard dab reference: 255 where the distance from the stamp centre is below the radius.
uint8_t hardDab(int64_t x, int64_t y, double cx, double cy, double R) {
    const float s = (1 / float(R)) * 255;
    const float d = std::sqrt(float((x - cx) * (x - cx) + (y - cy) * (y - cy))) * s;
    return d < 255 ? 255 : 0;
}

}  // namespace

TEST_F(MaskTest, SizesOutsideTheLimitsGiveNoMask) {
    EXPECT_EQ(GWMask::initWithSize({0, 0}), nullptr);
    EXPECT_EQ(GWMask::initWithSize({-4, 3}), nullptr);
    EXPECT_EQ(GWMask::initWithSize({NAN, 3}), nullptr);
    EXPECT_EQ(GWMask::initWithSize({70000, 2}), nullptr);
    EXPECT_EQ(GWMask::initWithSize({60000, 60000}), nullptr);
    auto m = GWMask::initWithSize({4, 3});
    ASSERT_TRUE(m);
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(m->brushRadius, 125);
    EXPECT_EQ(m->opacity, 1);
    EXPECT_EQ(m->softness, 0.5);
}

TEST_F(MaskTest, FillEntersFirstLayerModeAndUndoRestoresZeros) {
    auto m = GWMask::initWithSize({4, 3});
    m->fillMask();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 255));
    EXPECT_TRUE(m->firstLayerMode());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 0));
    EXPECT_FALSE(m->firstLayerMode());
}

TEST_F(MaskTest, FirstStrokeOfAFirstLayerStartsEmptyAndItsUndoRefills) {
    auto m = GWMask::initWithSize({64, 64});
    m->setFirstLayerMode(true);
    m->softness = 0;
    m->beginGrouping();
    m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{4.0 / 64}, 1);
    m->endGrouping();
    EXPECT_FALSE(m->firstLayerMode());
    EXPECT_EQ(m->data()[0], 0);
    EXPECT_EQ(m->data()[33 * 64 + 33], 255);
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(m->firstLayerMode());
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(64 * 64, 255));
}

TEST_F(MaskTest, InvertOfAFirstLayerEmptiesItAndUndoRefills) {
    auto m = GWMask::initWithSize({5, 2});
    m->setFirstLayerMode(true);
    undo.removeAllActions();
    m->invert();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(10, 0));
    EXPECT_FALSE(m->firstLayerMode());
    ASSERT_EQ(undo.undoCount(), 1u);
    undo.undo();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(10, 255));
    EXPECT_TRUE(m->firstLayerMode());
}

TEST_F(MaskTest, ClearRecordsTheBoundsOfThePaintAndUndoRestoresIt) {
    auto m = GWMask::initWithSize({4, 3});
    // One painted pixel at (2, 1) through the undo data path.
    m->setUndoData(ValueData{200}, GWMaskBounds{2, 1, 3, 2});
    undo.removeAllActions();
    m->clear();
    EXPECT_EQ(m->bounds(), (GWMaskBounds{2, 1, 3, 2}));
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 0));
    undo.undo();
    std::vector<uint8_t> expected(12, 0);
    expected[1 * 4 + 2] = 200;
    EXPECT_EQ(bytes(m), expected);
    // Redo clears it again.
    undo.redo();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 0));
}

TEST_F(MaskTest, UndoDataThatDoesNotFitItsRectangleIsIgnored) {
    auto m = GWMask::initWithSize({4, 3});
    m->setUndoData(ValueData{1, 2, 3}, GWMaskBounds{0, 0, 2, 2});  // 3 bytes for 4
    m->setUndoData(ValueData(4, 9), GWMaskBounds{3, 2, 5, 4});     // outside the mask
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(12, 0));
}

TEST_F(MaskTest, BoundsScanMatchesASerialScan) {
    auto m = GWMask::initWithSize({301, 257});
    // Scattered pixels written through undo data, one row each.
    const int points[][2] = {{17, 3}, {300, 100}, {5, 256}, {150, 128}};
    for (auto& p : points) m->setUndoData(ValueData{7}, GWMaskBounds{p[0], p[1], p[0] + 1, p[1] + 1});
    m->findMinMaxRect();
    EXPECT_EQ(m->bounds(), (GWMaskBounds{5, 3, 301, 257}));
    auto empty = GWMask::initWithSize({8, 8});
    empty->findMinMaxRect();
    EXPECT_TRUE(empty->bounds().empty());
}

TEST_F(MaskTest, ClearWaitsForStrokesAlreadyQueued) {
    auto m = GWMask::initWithSize({200, 200});
    m->beginGrouping();
    // Queued, not yet run: clear must land after them, and closes their group.
    for (int i = 0; i < 40; ++i) m->updateAtRelativePoint({0.1 + i * 0.02, 0.5}, 1.0, 1.0);
    m->clear();
    flushQueue();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(200 * 200, 0));
}

TEST_F(MaskTest, ArchiveRoundTripsAndFirstLayerMasksStoreNoBytes) {
    auto m = GWMask::initWithSize({6, 4});
    m->setUndoData(ValueData{10, 20, 30}, GWMaskBounds{1, 2, 4, 3});
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWMask>(KeyedArchiver::archivedData(ArchiveItem(m)));
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(bytes(*back), bytes(m));
    EXPECT_EQ((*back)->size(), m->size());

    m->setFirstLayerMode(true);
    const ValueData flm = KeyedArchiver::archivedData(ArchiveItem(m));
    auto filled = KeyedUnarchiver::unarchivedObjectOfClass<GWMask>(flm);
    ASSERT_TRUE(filled);
    EXPECT_TRUE((*filled)->firstLayerMode());
    EXPECT_EQ(bytes(*filled), std::vector<uint8_t>(24, 255));
    // No "_data" key anywhere in the archive.
    const std::string text(flm.begin(), flm.end());
    EXPECT_EQ(text.find("_data"), std::string::npos);
}

TEST_F(MaskTest, HostileArchivedMasksAreRefused) {
    struct Case {
        const char* what;
        std::function<void(KeyedArchiver&)> write;
    };
    const Case cases[] = {
        {"short data", [](KeyedArchiver& c) { c.encodeSize("_size", {100, 100}); c.encodeData("_data", ValueData(10, 1)); }},
        {"long data", [](KeyedArchiver& c) { c.encodeSize("_size", {2, 2}); c.encodeData("_data", ValueData(5, 1)); }},
        {"no data", [](KeyedArchiver& c) { c.encodeSize("_size", {2, 2}); }},
        {"huge size", [](KeyedArchiver& c) { c.encodeSize("_size", {1e9, 1e9}); c.encodeData("_data", ValueData(4, 1)); }},
        {"negative size", [](KeyedArchiver& c) { c.encodeSize("_size", {-2, -2}); c.encodeData("_data", ValueData(4, 1)); }},
        {"zero size", [](KeyedArchiver& c) { c.encodeSize("_size", {0, 0}); c.encodeBool("_firstLayerMode", true); }},
        {"data of the wrong kind", [](KeyedArchiver& c) { c.encodeSize("_size", {2, 2}); c.encodeString("_data", "abcd"); }},
        {"size of the wrong kind", [](KeyedArchiver& c) { c.encodeInt32("_size", 4); c.encodeData("_data", ValueData(4, 1)); }},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.write).ok()) << c.what;
    EXPECT_TRUE(decode([](KeyedArchiver& c) {
                    c.encodeSize("_size", {2, 2});
                    c.encodeData("_data", ValueData(4, 1));
                }).ok());
}

TEST_F(MaskTest, CopySharesNoBuffers) {
    auto m = GWMask::initWithSize({3, 3});
    m->setUndoData(ValueData{5}, GWMaskBounds{1, 1, 2, 2});
    auto c = m->copy();
    EXPECT_EQ(bytes(c), bytes(m));
    c->fillMask();
    EXPECT_EQ(m->data()[4], 5);
    EXPECT_EQ(m->data()[0], 0);
}

TEST_F(MaskTest, SnapshotShowsTheMaskOrTheFirstLayerFrame) {
    auto m = GWMask::initWithSize({5, 4});
    m->setUndoData(ValueData{1, 2, 3, 4, 5, 6}, GWMaskBounds{1, 1, 4, 3});
    auto shot = m->snapshotScaledToSize({5, 4}, 0, nullptr);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 5);
    ASSERT_EQ(shot->height, 4);
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 5; ++x) EXPECT_EQ(shot->row(y)[x], m->data()[y * 5 + x]) << x << "," << y;
    m->setFirstLayerMode(true);
    shot = m->snapshotScaledToSize({5, 4}, 0, nullptr);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->row(0)[0], 0);
    EXPECT_EQ(shot->row(2)[2], 107);
    EXPECT_EQ(m->snapshotScaledToSize({0, 0}, 0, nullptr), nullptr);
}

TEST_F(MaskTest, ChangesArePostedOnTheMainQueueWithTheStrokeRectangle) {
    auto m = GWMask::initWithSize({64, 64});
    std::vector<Value> infos;
    auto token = NotificationCenter::defaultCenter().addObserver(GWMaskDidChangeNotification, m.get(),
                                                                  [&](const Notification& n) { infos.push_back(n.userInfo); });
    m->softness = 0;
    m->beginGrouping();
    m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    m->endGrouping();
    EXPECT_TRUE(infos.empty());  // not before the main queue runs
    mainQueue().drain();
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]["rect"].toString(), toString(Rect{22, 22, 21, 21}));
}

// ---- painting

TEST(MaskBrush, LookupOfAHardBrushAndOfASoftOne) {
    GWBrushLookup hard = createLookup(10, 10);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(hard.table[i], 255) << i;
    EXPECT_EQ(hard.table[255], 0);
    ASSERT_EQ(hard.side, 21);
    for (int j = 0; j < 21; ++j)
        for (int m = 0; m < 21; ++m) ASSERT_EQ((*hard.stamp)[j * 21 + m], hardDab(m, j, 11, 11, 10)) << m << "," << j;

    // Softness 0.5 at r = 10: inner 5, outer 15, a 31-pixel stamp; full coverage inside
    // the inner third of the table, then exp(-((x - 1/3 ... ) e / k)^2) falling to 0.
    GWBrushLookup soft = createLookup(5, 15);
    EXPECT_EQ(soft.side, 31);
    const float k = 10.0f / 15.0f;
    for (int i : {0, 85, 86, 128, 200, 254}) {
        const float x = float(i) / 256;
        const float expected = x < 5.0f / 15.0f ? 255.0f : std::exp(-std::pow(float((x - (1 - k)) * 2.718281828459045 / k), 2.0f)) * 255;
        EXPECT_NEAR(soft.table[i], expected, 1.0) << i;
    }
    EXPECT_EQ(soft.table[255], 0);
    // A later rebuild for other radii leaves the stamp already handed out intact.
    auto stamp = hard.stamp;
    createLookup(3, 3);
    EXPECT_EQ(stamp->size(), 21u * 21u);
}

TEST_F(MaskTest, HardDabPaintsTheDiskAndStrokesRespectTheSpacing) {
    auto m = GWMask::initWithSize({64, 64});
    m->softness = 0;
    m->beginGrouping();
    m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    // q = (32, 32): L = 22, T = 22, stamp centre at column and row 33.
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x)
            ASSERT_EQ(m->data()[y * 64 + x], hardDab(x, y, 33, 33, 10)) << x << "," << y;
    EXPECT_EQ(m->bounds(), (GWMaskBounds{22, 22, 43, 43}));
    EXPECT_EQ(m->lastPoint(), (Point{32, 32}));
    // Spacing trunc(0.3 x 10) = 3: a move of 2 pixels paints nothing and keeps the point.
    m->updateAtRelativePoint({34.0 / 64, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    EXPECT_EQ(m->lastPoint(), (Point{32, 32}));
    EXPECT_EQ(m->bounds(), (GWMaskBounds{22, 22, 43, 43}));
    m->updateAtRelativePoint({35.0 / 64, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    EXPECT_EQ(m->lastPoint(), (Point{35, 32}));
    EXPECT_EQ(m->bounds(), (GWMaskBounds{22, 22, 46, 43}));
    m->endGrouping();
    // Undo restores the grouped bounds exactly: the whole mask is empty again.
    undo.undo();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(64 * 64, 0));
}

TEST_F(MaskTest, DabsClippedAtTheEdgeKeepTheirCentre) {
    auto m = GWMask::initWithSize({64, 64});
    m->softness = 0;
    m->beginGrouping();
    // q = (3, 60) with r = 10: L = -7, T = -6; the disk is centred on column 4, row -5 + 10.
    m->updateAtRelativePoint({3.0 / 64, 60.0 / 64}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x)
            ASSERT_EQ(m->data()[y * 64 + x], hardDab(x, y, 4, 5, 10)) << x << "," << y;
    m->endGrouping();
}

TEST_F(MaskTest, OpacityCapsTheStrokeAndEraseFollowsTheIntegerAndTailRules) {
    auto m = GWMask::initWithSize({64, 64});
    m->softness = 0;
    m->beginGrouping();
    for (int i = 0; i < 5; ++i) {
        m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 0.5);
        m->updateAtRelativePoint({0.6, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 0.5);
    }
    m->endGrouping();
    for (int64_t i = 0; i < 64 * 64; ++i) ASSERT_LE(m->data()[i], 127);

    auto e = GWMask::initWithSize({64, 64});
    e->fillMask();
    e->setFirstLayerMode(false);
    e->eraseMode = true;
    e->softness = 0;
    e->beginGrouping();
    e->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, 1);
    e->endGrouping();
    // Columns 22..41 run in groups of four, column 42 in floats: both erase to 0.
    EXPECT_EQ(e->data()[33 * 64 + 33], 0);
    EXPECT_EQ(e->data()[33 * 64 + 42], 0);
    EXPECT_EQ(e->data()[33 * 64 + 43], 255);
}

// A dab's row runs in groups of four columns from its left edge with the integer rule and
// the count mod 4 columns left over with the float rule. Dabs clipped by the right edge give
// rows of every remainder; a slow reference of both rules over the same stamp and base.
TEST_F(MaskTest, DabColumnsRunInGroupsOfFourAndTheRestInFloats) {
    const int64_t W = 64, H = 64;
    const double relativeRadius = 10.0 / 64, softness = 0.6, opacity = 0.8;
    // r = 10, inner a = (1 - 0.6) r = 4, outer R = 2 r - a = 16: a stamp of 33 columns.
    const float a = float((1 - softness) * 10), R = float(2 * 10) - a;
    const GWBrushLookup lookup = createLookup(a, R);
    const uint8_t O = uint8_t(int(opacity * 255));
    int64_t rulesDiffer = 0;
    for (const int64_t cx : {32, 49, 50, 51, 52, 53}) {
        SCOPED_TRACE(cx);
        auto m = GWMask::initWithSize({double(W), double(H)});
        m->setFirstLayerMode(false);
        m->softness = softness;
        m->beginGrouping();  // a base of varied levels, painted alone (both rules agree on blank)
        m->updateAtRelativePoint({double(cx - 6) / double(W), 0.5}, GWMask::RelativeBrushRadius{relativeRadius}, 1);
        m->endGrouping();
        const std::vector<uint8_t> base = bytes(m);
        m->beginGrouping();
        m->updateAtRelativePoint({double(cx) / double(W), 0.5}, GWMask::RelativeBrushRadius{relativeRadius}, opacity);
        m->endGrouping();

        std::vector<uint8_t> expected = base;
        const int64_t D = lookup.side, L = int64_t(float(cx) - R), T = int64_t(float(H) - 32.0f - R);
        const int64_t left = std::max<int64_t>(L, 0), right = std::min(W, L + D);
        const int64_t count = right - left, grouped = count - count % 4;
        for (int64_t row = std::max<int64_t>(T, 0); row < std::min(H, T + D); ++row)
            for (int64_t j = 0; j < count; ++j) {
                const int sv = (*lookup.stamp)[size_t((row - T) * D + left + j - L)];
                const int C = base[size_t(row * W + left + j)];
                const int nv = std::min(sv, int(O));  // a fresh stroke: v = 0
                const int integer = nv + C - ((nv * C) >> 8);
                const float fnv = float(nv), fC = float(C);
                const int floating = int(fnv + fC - fnv * fC * (1.0f / 255.0f));
                if (j >= count - 3 && j < grouped) rulesDiffer += integer != floating;
                expected[size_t(row * W + left + j)] = uint8_t(std::clamp(j < grouped ? integer : floating, 0, 255));
            }
        const std::vector<uint8_t> painted = bytes(m);
        for (size_t i = 0; i < painted.size(); ++i)
            ASSERT_EQ(int(painted[i]), int(expected[i])) << "count " << count << " at " << i % W << "," << i / W;
    }
    // The cases reach columns where taking the wrong rule shows.
    EXPECT_GT(rulesDiffer, 0);
}

// Erasing takes coverage away and never adds any, in the grouped columns as in the tail: a
// blank mask stays blank, and erasing a full mask leaves exactly 255 minus what the same
// stroke paints on a blank one (soft edges included).
TEST_F(MaskTest, ErasingNeverAddsCoverage) {
    struct Case {
        float softness;
        double opacity;
    };
    for (const Case c : {Case{0, 1}, Case{0.6f, 1}, Case{0.6f, 0.4}}) {
        SCOPED_TRACE(std::to_string(c.softness) + " " + std::to_string(c.opacity));
        auto stroke = [&](bool full, bool erase) {
            auto m = GWMask::initWithSize({64, 64});
            if (full) m->fillMask();
            m->setFirstLayerMode(false);
            m->eraseMode = erase;
            m->softness = c.softness;
            m->beginGrouping();
            m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{10.0 / 64}, c.opacity);
            m->updateAtRelativePoint({0.7, 0.45}, GWMask::RelativeBrushRadius{10.0 / 64}, c.opacity);
            m->endGrouping();
            return bytes(m);
        };
        EXPECT_EQ(stroke(false, true), std::vector<uint8_t>(64 * 64, 0));
        const std::vector<uint8_t> painted = stroke(false, false), erased = stroke(true, true);
        ASSERT_GT(*std::max_element(painted.begin(), painted.end()), 0);
        for (size_t i = 0; i < painted.size(); ++i) ASSERT_EQ(erased[i], 255 - painted[i]) << i % 64 << "," << i / 64;
    }
}

TEST_F(MaskTest, SmartDabWithoutAPhotoPaintsPlainly) {
    auto m = GWMask::initWithSize({32, 32});
    m->smartMode = true;
    m->softness = 0;
    m->beginGrouping();
    m->updateAtRelativePoint({0.5, 0.5}, GWMask::RelativeBrushRadius{4.0 / 32}, 1);
    m->endGrouping();
    EXPECT_EQ(m->data()[17 * 32 + 17], 255);
    // With a photo of another size too.
    m->originalImage = gwtest::makeTestImage(8, 8);
    m->beginGrouping();
    m->updateAtRelativePoint({0.2, 0.2}, GWMask::RelativeBrushRadius{4.0 / 32}, 1);
    m->endGrouping();
}

TEST_F(MaskTest, SmartDabFollowsTheHueUnderTheBrush) {
    // Left half red, right half blue: a dab on the red half stays off the blue half.
    auto photo = gwtest::makeTestImage(40, 40);
    for (size_t y = 0; y < 40; ++y)
        for (size_t x = 0; x < 40; ++x) {
            float* p = photo->data() + (y * 40 + x) * 4;
            p[1] = x < 20 ? 0.9f : 0.1f, p[2] = 0.1f, p[3] = x < 20 ? 0.1f : 0.9f;
        }
    auto m = GWMask::initWithSize({40, 40});
    m->originalImage = photo;
    m->smartMode = true;
    m->softness = 0;
    m->beginGrouping();
    m->updateAtRelativePoint({16.0 / 40, 0.5}, GWMask::RelativeBrushRadius{8.0 / 40}, 1);
    m->endGrouping();
    EXPECT_GT(m->data()[20 * 40 + 16], 0);
    for (size_t y = 0; y < 40; ++y)
        for (size_t x = 20; x < 40; ++x) ASSERT_EQ(m->data()[y * 40 + x], 0) << x << "," << y;
}

TEST_F(MaskTest, GradientRampAtKnownRowsAndItsUndo) {
    auto m = GWMask::initWithSize({102, 100});
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.25, 1);
    EXPECT_TRUE(m->gradientMode());
    EXPECT_FALSE(m->isDrawing());
    // Centre row 50; the ramp runs over rows 75 (0) to 25 (full).
    for (int64_t x = 0; x < 102; ++x) {
        ASSERT_EQ(m->data()[75 * 102 + x], 0);
        ASSERT_EQ(m->data()[99 * 102 + x], 0);
        ASSERT_EQ(m->data()[25 * 102 + x], 255);
        ASSERT_EQ(m->data()[0 * 102 + x], 255);
        // Half strength, 127.5 up to the last bit of sin(2 pi): rounded in the groups of four
        // (columns 0..99), truncated in the last two.
        if (x < 100)
            ASSERT_NEAR(m->data()[50 * 102 + x], 127.5, 0.5) << x;
        else
            ASSERT_EQ(m->data()[50 * 102 + x], 127) << x;
    }
    EXPECT_EQ(m->nonGradientData()[0], 0);
    // Half opacity: at most half strength everywhere.
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.25, 0.5);
    for (int64_t i = 0; i < 102 * 100; ++i) ASSERT_LE(m->data()[i], 128);
    EXPECT_EQ(m->data()[0 * 102 + 101], 127);
    m->applyGradient();
    EXPECT_FALSE(m->gradientMode());
    EXPECT_EQ(m->data()[99 * 102 + 101], 0);
    EXPECT_EQ(m->data()[0], 128);
    undo.undo();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(102 * 100, 0));
}

TEST_F(MaskTest, GradientTurnsWithTheTiltAndAZeroLengthIsAStep) {
    auto m = GWMask::initWithSize({100, 100});
    m->generateGradientAtRelativePoint({0.5, 0.5}, M_PI / 2, 0.25, 1);  // rises to the right
    EXPECT_EQ(m->data()[40 * 100 + 20], 0);
    EXPECT_EQ(m->data()[40 * 100 + 80], 255);
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0, 1);
    EXPECT_EQ(m->data()[20 * 100 + 3], 255);
    EXPECT_EQ(m->data()[80 * 100 + 3], 0);
    m->discardGradient();
    EXPECT_FALSE(m->gradientMode());
    EXPECT_FALSE(m->isGrouping());
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(100 * 100, 0));
    // Discarding in first-layer mode brings the full mask back.
    m->setFirstLayerMode(true);
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.25, 1);
    m->discardGradient();
    EXPECT_EQ(bytes(m), std::vector<uint8_t>(100 * 100, 255));
}
