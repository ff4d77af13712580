// The layer stack rendered at full size: each layer over the one below through its mask.
#include "layer_stack_support.h"

#include "engine/GWUndoManager.h"
#include "platform/queue.h"

namespace fxtest {
namespace {

std::shared_ptr<GWLayerController> makeController() { return makeStackController(); }

// Two layers over a 0.3 grey photo: the bottom adds 0.2, the top adds 0.4 to the photo and
// shows through a mask that is full on the left half.
void buildStack(GWLayerController& c, const GWImagePtr& photo) {
    c.setImage(photo);
    auto bottom = c.layers().at(0);
    setAdd(bottom, 20);
    auto top = c.addLayerAboveLayer(bottom);
    ASSERT_TRUE(top);
    top->setUseOriginalSource(true);
    setAdd(top, 40);
    top->setMask(leftHalfMask(photo->size()));
}

void expectHalves(const GWImagePtr& out) {
    ASSERT_TRUE(out);
    const uint64_t w = out->imageWidth();
    for (uint64_t y = 0; y < out->imageHeight(); ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const float* p = out->data() + (y * w + x) * 4;
            // Left: the bottom's 0.5 mixed toward the top's 0.7 by 255 / 256; right: 0.5.
            const float expected = x < w / 2 ? 0.5f + (0.7f - 0.5f) * (255.0f / 256.0f) : 0.5f;
            for (int c = 1; c < 4; ++c) ASSERT_NEAR(p[c], expected, 1e-5f) << x << "," << y;
            ASSERT_NEAR(p[0], 1.0f, 1e-6f);
        }
}

}  // namespace

TEST(LayerController, TwoLayersRenderEachHalfWithItsOwnLayersValues) {
    auto c = makeController();
    auto photo = makeImage(8, 4, [](int, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0.3f; });
    buildStack(*c, photo);
    ASSERT_EQ(c->layers().size(), 2u);
    EXPECT_TRUE(c->layers()[0]->useOriginalSource());
    GWImagePtr out;
    GWError error;
    ASSERT_TRUE(c->getFullsizeOutputImage(&out, &error)) << error.description;
    expectHalves(out);
    mainQueue().drain();
}

TEST(LayerController, ArchivedStackRendersTheSameAndBadArchivesAreRefused) {
    auto c = makeController();
    auto photo = makeImage(8, 4, [](int, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0.3f; });
    buildStack(*c, photo);
    const ValueData data = KeyedArchiver::archivedData(ArchiveItem(c));
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWLayerController>(data);
    ASSERT_TRUE(back) << back.error().description;
    (*back)->setImage(photo);
    ASSERT_EQ((*back)->layers().size(), 2u);
    GWImagePtr out;
    ASSERT_TRUE((*back)->getFullsizeOutputImage(&out, nullptr));
    expectHalves(out);
    // Cut anywhere, the archive gives an error, never a crash.
    for (size_t cut : {size_t(0), size_t(10), data.size() / 2, data.size() - 1}) {
        ValueData part(data.begin(), data.begin() + int64_t(cut));
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<GWLayerController>(part).ok()) << cut;
    }
    mainQueue().drain();
}

// A controller archive that keeps its layers as the first object without a key, not under
// "_layers", reads back the same stack; what stands there must be an array of at most eight
// layers.
TEST(LayerController, ArchiveWithoutTheLayersKeyTakesTheFirstObjectWithoutAKey) {
    struct Stored : Coding {
        ArchiveItem unkeyed;
        std::string className() const override { return "GWLayerController"; }
        void encodeWithCoder(KeyedArchiver& c) const override {
            c.encodeInt32("_orientation", 6);
            if (!unkeyed.isNull()) c.encodeObject(unkeyed);
        }
        bool initWithCoder(KeyedUnarchiver&) override { return false; }
    };
    auto c = makeController();
    auto photo = makeImage(8, 4, [](int, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0.3f; });
    buildStack(*c, photo);
    auto read = [](ArchiveItem unkeyed) {
        auto stored = std::make_shared<Stored>();
        stored->unkeyed = std::move(unkeyed);
        return KeyedUnarchiver::unarchivedObjectOfClass<GWLayerController>(KeyedArchiver::archivedData(stored));
    };
    auto back = read(ArchiveItem::arrayOf(c->layers()));
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ((*back)->orientation(), 6);
    (*back)->setImage(photo);
    ASSERT_EQ((*back)->layers().size(), 2u);
    GWImagePtr out;
    ASSERT_TRUE((*back)->getFullsizeOutputImage(&out, nullptr));
    expectHalves(out);

    // Neither: a controller without stored layers, as from an empty "_layers".
    auto none = read(ArchiveItem());
    ASSERT_TRUE(none) << none.error().description;
    EXPECT_EQ((*none)->orientation(), 6);
    EXPECT_FALSE(read(ArchiveItem(Value("not layers"))).ok());
    EXPECT_FALSE(read(ArchiveItem(ArchiveItem::Array{ArchiveItem(c->layers()[0]), ArchiveItem(Value(1))})).ok());
    EXPECT_FALSE(read(ArchiveItem(ArchiveItem::Array(9, ArchiveItem(c->layers()[0])))).ok());
    mainQueue().drain();
}

TEST(LayerController, StackStopsAtEightLayersAndUndoesRemoval) {
    auto c = makeController();
    GWUndoManager undo;
    GWUndoManager::setCurrent(&undo);
    auto bottom = c->layers().at(0);
    GWLayerPtr last = bottom;
    while (c->canAddLayer()) last = c->addLayerAboveLayer(last);
    EXPECT_EQ(c->layers().size(), 8u);
    EXPECT_EQ(c->addLayerAboveLayer(last), nullptr);
    EXPECT_EQ(c->layers().size(), 8u);
    auto second = c->layers()[1];
    c->removeLayer(second);
    EXPECT_EQ(c->layers().size(), 7u);
    undo.undo();
    ASSERT_EQ(c->layers().size(), 8u);
    EXPECT_EQ(c->layers()[1], second);
    // Moving the top layer above index 0 puts it second.
    auto top = c->layers().back();
    c->moveLayer(top, 0);
    EXPECT_EQ(c->layers()[1], top);
    GWUndoManager::setCurrent(nullptr);
    mainQueue().drain();
}

}  // namespace fxtest
