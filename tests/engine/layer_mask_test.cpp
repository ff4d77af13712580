/*
 * Follows a layer's mask through creation, observation, undo, archiving and release. The layer
 * creates a mask on request and shares the same object with both preprocessors. Painting reaches
 * the layer as a notification through the main queue, so tests drain that queue before they read
 * lastChangedRect. Rectangles are in pixels with y counted from the edge opposite to the one
 * relative points use.
 */
#include <gtest/gtest.h>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWMask.h"
#include "engine/GWUndoManager.h"
#include "engine_test_support.h"
#include "image/GWCropDescription.h"
#include "platform/queue.h"

using namespace gw;
using namespace gwtest;

namespace {

GWLayerPtr sizedLayer(Size size) {
    registerTestClasses();
    auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"TestAddGroup", "TestPassGroup"}));
    // Without this call mask() returns null, so tests that need a mask start from here. The last
    // group, TestPassGroup, is the one a mask change invalidates.
    layer->configureWithSize(size);
    return layer;
}

// One stroke, whose change notification carries its rectangle.
void paint(const GWMaskPtr& m, Point p) {
    m->softness = 0;
    m->beginGrouping();
    // The radius is relative too: 0.1 on a 50-pixel side is 5 pixels, which gives a stamp of 2 x 5
    // + 1 = 11 pixels.
    m->updateAtRelativePoint(p, GWMask::RelativeBrushRadius{0.1}, 1);
    m->endGrouping();
}

}  // namespace

TEST(LayerMask, MadeOnRequestOnlyForASizedLayerWithoutCrop) {
    registerTestClasses();
    auto unsized = GWLayer::initWithGroups(GWLayer::makeGroups({"TestPassGroup"}));
    EXPECT_EQ(unsized->mask(), nullptr);
    auto cropped = sizedLayer({40, 30});
    cropped->setCropDescription(GWCropDescription::descriptionForImageSize({40, 30}));
    EXPECT_EQ(cropped->mask(), nullptr);
    auto layer = sizedLayer({40, 30});
    auto m = layer->mask();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), (Size{40, 30}));
    // A second request returns the mask already made instead of a new one.
    EXPECT_EQ(layer->mask(), m);
    EXPECT_EQ(layer->imagePreprocessor().mask(), m);
    EXPECT_EQ(layer->thumbnailPreprocessor().mask(), m);
    // A new size drops the mask; the preprocessors keep theirs.
    layer->configureWithSize({20, 20});
    // currentMask() only looks, whereas mask() would create a new mask for the new size and hide
    // the drop.
    EXPECT_EQ(layer->currentMask(), nullptr);
    EXPECT_EQ(layer->imagePreprocessor().mask(), m);
}

TEST(LayerMask, ObservesOnlyItsCurrentMask) {
    auto layer = sizedLayer({50, 50});
    auto first = layer->mask();
    paint(first, {0.5, 0.5});
    mainQueue().drain();
    // Centre 0.5 x 50 = 25 and radius 5 give left 20; counted from the opposite edge, the top is
    // 50 - 25 - 5 = 20 as well.
    EXPECT_EQ(layer->lastChangedRect(), (Rect{20, 20, 11, 11}));

    auto second = GWMask::initWithSize({50, 50});
    layer->setMask(second);
    // Had the layer still listened to the first mask, this stroke near a corner would have moved
    // the rectangle away from (20, 20).
    paint(first, {0.1, 0.1});
    mainQueue().drain();
    EXPECT_EQ(layer->lastChangedRect(), (Rect{20, 20, 11, 11}));  // the old mask is no longer heard
    paint(second, {0.9, 0.9});  // q = (45, 45), r = 5: L = 40, T = 0, an 11-pixel stamp
    mainQueue().drain();
    // The 11-pixel stamp at x = 40 would reach 51, past the width of 50, so the width is cut to
    // 10. Vertically it starts at 0 and keeps all 11.
    EXPECT_EQ(layer->lastChangedRect(), (Rect{40, 0, 10, 11}));

    // Without a mask the layer hears no mask at all.
    layer->setMask(nullptr);
    paint(second, {0.5, 0.5});
    paint(first, {0.5, 0.5});
    mainQueue().drain();
    EXPECT_EQ(layer->lastChangedRect(), (Rect{40, 0, 10, 11}));
}

TEST(LayerMask, SetMaskIsUndoableAndInvalidatesTheLastGroup) {
    auto layer = sizedLayer({10, 10});
    GWUndoManager undo;
    GWUndoManager::setCurrent(&undo);
    auto first = layer->mask();
    auto second = GWMask::initWithSize({10, 10});
    layer->setMask(second);
    // A mask change leaves earlier results usable: only the effects of the last group have to run
    // again.
    EXPECT_EQ(layer->invalidatedEffects().size(), layer->groups().back()->effects().size());
    // One undo step must restore the mask in the layer and in its preprocessor, not just in one of
    // them.
    undo.undo();
    EXPECT_EQ(layer->currentMask(), first);
    EXPECT_EQ(layer->imagePreprocessor().mask(), first);
    // The manager lives on this test's stack, so the global pointer is cleared before it is
    // destroyed.
    GWUndoManager::setCurrent(nullptr);
    mainQueue().drain();
}

TEST(LayerMask, ArchiveCarriesTheMaskAndRefusesAHostileOne) {
    auto layer = sizedLayer({12, 8});
    auto m = layer->mask();
    // Writing distinct bytes keeps the comparison below from passing merely because both masks are
    // uniform.
    m->setUndoData(ValueData{9, 8, 7}, GWMaskBounds{2, 3, 5, 4});
    auto copy = layer->copy();
    ASSERT_TRUE(copy);
    auto cm = copy->currentMask();
    ASSERT_TRUE(cm);
    EXPECT_NE(cm, m);
    // 96 bytes are 12 x 8 pixels at one byte each. The contents match although the copy owns a
    // separate mask object.
    EXPECT_EQ(std::vector<uint8_t>(cm->data(), cm->data() + 96), std::vector<uint8_t>(m->data(), m->data() + 96));
    EXPECT_EQ(copy->imagePreprocessor().mask(), cm);

    // The same layer with a mask whose bytes fall short of its size.
    struct ShortMask : Coding {
        std::string className() const override { return "GWMask"; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            c.encodeSize("_size", {4000, 4000});
            c.encodeData("_data", ValueData(16, 1));
        }
        bool initWithCoder(KeyedUnarchiver&) override { return false; }
    };
    struct HostileLayer : Coding {
        std::vector<GWGroupPtr> groups;
        std::string className() const override { return GWLayer::kClassName; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            c.encodeObject("_groups", ArchiveItem::arrayOf(groups));
            c.encodeObject("_mask", ArchiveItem(std::make_shared<ShortMask>()));
        }
        bool initWithCoder(KeyedUnarchiver&) override { return false; }
    };
    auto hostile = std::make_shared<HostileLayer>();
    // Reusing the layer's real groups leaves the mask as the part that contradicts itself.
    hostile->groups = layer->groups();
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<GWLayer>(KeyedArchiver::archivedData(ArchiveItem(hostile)));
    // A mask that cannot be decoded fails the whole layer; it is not dropped to leave a layer
    // without one.
    EXPECT_FALSE(decoded.ok());
    mainQueue().drain();
}

TEST(LayerMask, QueuedMainQueueBlocksDoNotKeepLayersAlive) {
    std::weak_ptr<GWLayer> weakLayer;
    std::weak_ptr<GWMask> weakMask;
    {
        auto layer = sizedLayer({30, 30});
        auto m = layer->mask();
        paint(m, {0.5, 0.5});
        layer->groups()[0]->parameters()[0]->setValue(20);  // a value change queues main-queue work too
        weakLayer = layer;
        weakMask = m;
    }
    // Waits for work already on the processing queue, which might still hold a reference.
    imageProcessingQueue().sync([] {});
    // Checked before the main queue is drained, so the waiting blocks themselves must not own the
    // layer or the mask. The drain that follows runs them with both objects gone.
    EXPECT_TRUE(weakLayer.expired());
    EXPECT_TRUE(weakMask.expired());
    mainQueue().drain();
}
