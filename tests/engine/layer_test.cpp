#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWUndoManager.h"
#include "engine_test_support.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

using namespace gw;
using namespace gwtest;

namespace {

// Five groups: pass, add, pass, pass (3 effects: add, pass, pass), master.
GWLayerPtr makeLayer() {
    registerTestClasses();
    return GWLayer::initWithGroups(GWLayer::makeGroups(
        {"TestPassGroup", "TestAddGroup", "TestPassGroup", "TestAddGroup", "TestMasterGroup"}));
}

void setInput(GWLayer& layer, const GWImagePtr& image) {
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    layer.prepareForCamData(image->camData());
    layer.configureWithSize(size);
    layer.setInputImage(image, image, size, Rect{{0, 0}, size}, nullptr, {});
}

struct NotificationCount {
    int count = 0;
    ObserverToken token;
    NotificationCount(const char* name, const void* object) {
        token = NotificationCenter::defaultCenter().addObserver(name, object, [this](const Notification&) { ++count; });
    }
    ~NotificationCount() { NotificationCenter::defaultCenter().removeObserver(token); }
};

}  // namespace

TEST(GWLayerGroups, ListByCameraRecord) {
    const std::vector<std::string> full = {"GWColorTemperatureGroup", "GWAutoDenoiseGroup", "GWDeJPEGGroup",
                                           "GWAutoCorrectGroup", "GWToneGroup", "GWSkinGroup", "GWFacesGroup",
                                           "GWColorGroup", "GWStructureAndDetailsGroup", "GWDetailsGroup",
                                           "GWDepthGroup", "GWVignetteGroup", "GWHMSFilterGroup", "GWFinalGroup"};
    std::vector<std::string> raw = full;
    raw.erase(raw.begin() + 1);
    EXPECT_EQ(GWLayer::groupClassNames(neutralCamData(), false), full);
    EXPECT_EQ(GWLayer::groupClassNames(zeroRecord(), false), raw);
    // One byte off anywhere, also in the reserved byte or the pointer field.
    for (size_t offset : {size_t(0), size_t(199), size_t(333), size_t(367)}) {
        cam_data_t c = neutralCamData();
        reinterpret_cast<uint8_t*>(&c)[offset] ^= 1;
        EXPECT_EQ(GWLayer::groupClassNames(c, false), raw) << offset;
    }
    EXPECT_EQ(GWLayer::groupClassNames(neutralCamData(), true).size(), 11u);

    // The neutral record's bytes: fields as laid out, everything from byte 200 zero.
    const cam_data_t neutral = neutralCamData();
    const auto* b = reinterpret_cast<const uint8_t*>(&neutral);
    float f;
    std::memcpy(&f, b, 4);
    EXPECT_EQ(f, 6500.0f);
    double d;
    std::memcpy(&d, b + 32 + 4 * 8, 8);  // cam_rgb[1][1]
    EXPECT_EQ(d, 1.0);
    for (size_t i = 200; i < 368; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(GWLayerGroups, UnregisteredGroupClassesAreSkipped) {
    registerTestClasses();
    auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"TestAddGroup", "GWNoSuchGroup", "TestPassGroup"}));
    ASSERT_EQ(layer->groups().size(), 2u);
    EXPECT_EQ(layer->groups()[0]->identifier(), "TestAddGroup");
    EXPECT_EQ(layer->groups()[1]->identifier(), "TestPassGroup");
    EXPECT_EQ(layer->groups()[0]->parent(), layer.get());
}

TEST(GWLayerValues, ClampMissingAndEmpty) {
    auto layer = makeLayer();
    auto add = layer->groups()[1]->effects()[0];
    layer->updateParametersWithParametersValues({{"TestAddEffect_add", 250.0}, {"TestAddEffect_radius", 2.0}});
    EXPECT_EQ(add->parameters()[0]->value(), 100);
    EXPECT_EQ(add->parameters()[2]->value(), 2);
    layer->updateParametersWithParametersValues({});  // nothing changes
    EXPECT_EQ(add->parameters()[0]->value(), 100);
    layer->updateParametersWithParametersValues({{"TestAddEffect_add", -1e9}});
    EXPECT_EQ(add->parameters()[0]->value(), -100);
    EXPECT_EQ(add->parameters()[2]->value(), 5);  // missing: back to the default
    layer->updateParametersWithParametersValues({{"TestAddEffect_add", std::nan("")}});
    EXPECT_EQ(add->parameters()[0]->value(), 0);

    auto values = layer->parametersValuesDic();
    EXPECT_EQ(values.count(""), 1u);  // the separators' shared empty identifier
    EXPECT_EQ(values[""], 0);
    EXPECT_EQ(values["TestAddEffect_radius"], 5);
}

TEST(GWLayerTracking, ChangeInvalidatesFromEffectOnAndSetsResumePoint) {
    auto layer = makeLayer();
    layer->setCanRecieveNotification(false);
    layer->prepareForProcess();  // start from no pending change
    // Effect 1 of group 3.
    layer->groups()[3]->effects()[1]->parameters()[0]->setValue(20);
    std::set<GWEffect*> expected;
    for (size_t g = 3; g < layer->groups().size(); ++g)
        for (size_t e = g == 3 ? 1 : 0; e < layer->groups()[g]->effects().size(); ++e)
            expected.insert(layer->groups()[g]->effects()[e].get());
    EXPECT_EQ(layer->invalidatedEffects(), expected);
    // The thumbnail twin mirrors the value.
    EXPECT_EQ(layer->thumbnailGroups()[3]->effects()[1]->parameters()[0]->value(), 20);
    EXPECT_EQ(layer->thumbnailGroups()[3]->parent(), nullptr);

    layer->prepareForProcess();
    EXPECT_TRUE(layer->invalidatedEffects().empty());
    EXPECT_EQ(layer->cacheGroupIndex(), 3);
    EXPECT_EQ(layer->cacheEffectIndex(), 0);

    // A change at effect 0 leaves no resume point.
    layer->groups()[2]->effects()[0]->parameters()[0]->setValue(5);
    layer->prepareForProcess();
    EXPECT_EQ(layer->cacheGroupIndex(), GWLayer::kNone);
    EXPECT_EQ(layer->cacheEffectIndex(), GWLayer::kNone);
    mainQueue().drain();
}

TEST(GWLayerTracking, ChangesCoalesceIntoOneStateNotification) {
    auto layer = makeLayer();
    mainQueue().drain();
    NotificationCount state(kGWLayerDidChangeStateNotification, layer.get());
    layer->groups()[0]->effects()[0]->parameters()[0]->setValue(1);
    layer->groups()[1]->effects()[0]->parameters()[0]->setValue(2);
    mainQueue().drain();
    EXPECT_EQ(state.count, 1);

    layer->setCanRecieveNotification(false);
    layer->groups()[0]->effects()[0]->parameters()[0]->setValue(3);
    mainQueue().drain();
    EXPECT_EQ(state.count, 1);
}

TEST(GWLayerTracking, PendingMainQueueBlocksDoNotKeepTheLayer) {
    std::weak_ptr<GWLayer> weak;
    {
        auto layer = makeLayer();
        weak = layer;
        layer->groups()[0]->effects()[0]->parameters()[0]->setValue(1);
    }
    EXPECT_TRUE(weak.expired());
    mainQueue().drain();  // the queued block finds no layer and does nothing
}

TEST(GWLayerTracking, DisablingAGroupAtDefaultsInvalidatesNothing) {
    auto layer = makeLayer();
    layer->prepareForProcess();
    layer->groups()[2]->setEnabled(false);
    EXPECT_TRUE(layer->invalidatedEffects().empty());
    EXPECT_FALSE(layer->thumbnailGroups()[2]->enabled());
    layer->groups()[1]->effects()[0]->parameters()[0]->setValue(10);
    layer->prepareForProcess();
    layer->groups()[1]->setEnabled(false);
    EXPECT_EQ(layer->invalidatedEffects().size(), 2u + 3u + 1u);  // all effects of groups 2, 3 and 4
    mainQueue().drain();
}

// Each undoable change registers its inverse on the current document's undo manager, and
// only there: a slider, a custom cell's values, a group's switch (its thumbnail twin follows
// without an action of its own) and the layer's blend mode.
TEST(GWLayerUndo, UndoableChangesRegisterTheirInverseOnTheCurrentManager) {
    auto layer = makeLayer();
    GWParameter& slider = *layer->groups()[1]->effects()[0]->parameters()[0];
    auto cell = GWCustomCellParameter::parameterWithCellClass("Cell", ValueArray{Value(1), Value(2)}, "cell");
    GWGroup& group = *layer->groups()[2];
    struct Case {
        const char* what;
        std::function<void(bool)> change;  // true: away from the start, false: back
        std::function<std::string()> state;
    };
    const Case cases[] = {
        {"slider", [&](bool away) { slider.setUndoableValue(away ? 40 : 0); },
         [&] { return std::to_string(slider.value()); }},
        {"cell values",
         [&](bool away) { cell->updateValues(away ? ValueArray{Value(7)} : ValueArray{Value(1), Value(2)}, true); },
         [&] { return Value(cell->values()).toJSON() + (cell->isModified() ? " modified" : ""); }},
        {"group switch", [&](bool away) { group.setEnabled(!away); },
         [&] { return std::to_string(group.enabled()) + std::to_string(layer->thumbnailGroups()[2]->enabled()); }},
        {"blend mode", [&](bool away) { layer->setBlendMode(away ? 3 : 0); },
         [&] { return std::to_string(layer->blendMode()); }},
    };
    GWUndoManager undo;
    struct NoneCurrentAfterwards {
        ~NoneCurrentAfterwards() { GWUndoManager::setCurrent(nullptr); }
    } guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string start = c.state();
        // No document: the change happens and nothing is kept.
        GWUndoManager::setCurrent(nullptr);
        c.change(true);
        const std::string away = c.state();
        EXPECT_NE(away, start);
        c.change(false);
        EXPECT_EQ(c.state(), start);

        GWUndoManager::setCurrent(&undo);
        EXPECT_FALSE(undo.canUndo());
        c.change(true);
        EXPECT_EQ(undo.undoCount(), 1u);
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(c.state(), start);
        ASSERT_TRUE(undo.redo());
        EXPECT_EQ(c.state(), away);
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(c.state(), start);
        EXPECT_FALSE(undo.canUndo());
        undo.removeAllActions();
    }
    // A value set again is no change: nothing to undo.
    slider.setUndoableValue(slider.value());
    layer->setBlendMode(layer->blendMode());
    group.setEnabled(group.enabled());
    EXPECT_FALSE(undo.canUndo());
    // Reading a layer back is no edit: its blend mode registers nothing.
    layer->setBlendMode(2, false);
    EXPECT_FALSE(undo.canUndo());
    auto copy = layer->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->blendMode(), 2);
    EXPECT_FALSE(undo.canUndo());
    mainQueue().drain();
}

// Setting the opacity switches the final group on with its undo step whether or not the value
// itself is undoable; only the value's own step depends on it.
TEST(GWLayerUndo, OpacitySwitchesTheFinalGroupOnAsAnUndoableStep) {
    struct Case {
        bool undoable;
        size_t steps;
    };
    GWUndoManager undo;
    struct NoneCurrentAfterwards {
        ~NoneCurrentAfterwards() { GWUndoManager::setCurrent(nullptr); }
    } guard;
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.undoable);
        auto layer = makeLayer();
        EXPECT_TRUE(layer->defaultGroups().empty());
        GWGroup& last = *layer->groups().back();
        GWParameter& value = *last.effects().front()->parameters().front();
        last.setEnabled(false, false);
        const float start = value.value();
        GWUndoManager::setCurrent(&undo);
        layer->setOpacity(start + 10, c.undoable);
        EXPECT_TRUE(last.enabled());
        EXPECT_EQ(value.value(), start + 10);
        EXPECT_EQ(undo.undoCount(), c.steps);
        while (undo.undo()) {
        }
        EXPECT_FALSE(last.enabled());
        EXPECT_EQ(value.value(), c.undoable ? start : start + 10);
        undo.removeAllActions();
        // The same value again is no change: the group stays off, nothing to undo.
        layer->setOpacity(value.value(), c.undoable);
        EXPECT_FALSE(last.enabled());
        EXPECT_FALSE(undo.canUndo());
        GWUndoManager::setCurrent(nullptr);
    }
    mainQueue().drain();
}

TEST(GWLayerRender, PassThroughLayerGivesAnIdenticalImage) {
    auto layer = makeLayer();
    layer->setCanRecieveNotification(false);
    layer->setCachePolicy(2);
    auto input = makeTestImage(17, 9);
    auto pristine = input->copy();
    setInput(*layer, input);
    layer->prepareForProcess();
    GWImagePtr out;
    EXPECT_TRUE(layer->getOutputImage(&out, nullptr));
    EXPECT_NE(out, input);
    EXPECT_TRUE(samePixels(out, pristine));
    EXPECT_TRUE(samePixels(input, pristine));  // the input is never written
    // Cache policy 2 emptied the preprocessor: a second render has no input.
    EXPECT_FALSE(layer->getOutputImage(&out, nullptr));
    EXPECT_EQ(out, nullptr);
    mainQueue().drain();
}

TEST(GWLayerRender, EffectsWithChangedValuesRunInPlace) {
    for (int policy : {0, 1}) {
        auto layer = makeLayer();
        layer->setCachePolicy(policy);
        auto input = makeTestImage(5, 4);
        setInput(*layer, input);
        layer->updateParametersWithParametersValues({{"TestAddEffect_add", 25.0}});
        layer->prepareForProcess();
        GWImagePtr out;
        ASSERT_TRUE(layer->getOutputImage(&out, nullptr));
        // Two add effects (groups 1 and 3) add 0.25 each to R, G and B.
        for (size_t i = 0; i < 5 * 4 * 4; ++i)
            EXPECT_FLOAT_EQ(out->data()[i], input->data()[i] + (i % 4 ? 0.5f : 0.0f)) << policy << " " << i;
        mainQueue().drain();
    }
}

// Without the cache the thumbnail is a second render of its own: made when the caller asks
// for it, and not at all for a caller that wants the photo alone (an export).
TEST(GWLayerRender, TheThumbnailIsRenderedOnlyWhenAskedFor) {
    for (int policy : {1, 2})
        for (bool askForThumbnail : {false, true}) {
            SCOPED_TRACE(testing::Message() << "policy " << policy << " thumbnail " << askForThumbnail);
            auto layer = makeLayer();
            layer->setCanRecieveNotification(false);
            layer->setCachePolicy(policy);
            auto input = makeTestImage(6, 5);
            setInput(*layer, input);
            auto thumbnail = makeTestImage(3, 2);
            layer->setThumbnail(thumbnail, thumbnail, {6, 5}, {});
            layer->updateParametersWithParametersValues({{"TestAddEffect_add", 25.0}});
            layer->prepareForProcess();
            int effectRuns = 0;
            layer->renderTrace = [&](size_t, const GWEffect&, double) { ++effectRuns; };
            GWImagePtr out, thumb;
            ASSERT_TRUE(layer->getOutputImage(&out, askForThumbnail ? &thumb : nullptr));
            // The two add effects run on the photo, and on the thumbnail only when asked for.
            EXPECT_EQ(effectRuns, askForThumbnail ? 4 : 2);
            ASSERT_TRUE(out);
            EXPECT_FLOAT_EQ(out->data()[1], input->data()[1] + 0.5f);
            if (askForThumbnail) {
                ASSERT_TRUE(thumb);
                ASSERT_EQ(thumb->imageWidth(), 3u);
                EXPECT_FLOAT_EQ(thumb->data()[1], thumbnail->data()[1] + 0.5f);
            }
            mainQueue().drain();
        }
}

TEST(GWLayerRender, CacheEntriesLiveUntilTheCacheIsResetAndAreMadeOnlyForAReader) {
    registerTestClasses();
    struct Case {
        int policy;
        bool readerRuns;
        int writerGot, readerFound, probeFound;  // -1: did not run
    };
    // A writer that asks for its entry gets it, and every later effect finds it: a reader
    // that is bypassed in this render may run in the next one. Under policy 2 the cache ends
    // with the render, so without its reader on the road the key gets no entry at all.
    const Case cases[] = {
        {1, false, 1, -1, 1},
        {1, true, 1, 1, 1},
        {2, true, 1, 1, 1},
        {2, false, 0, -1, 0},
        {0, false, 1, -1, 1},
        {0, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " reader " << c.readerRuns);
        auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"TestCacheGroup"}));
        layer->setCanRecieveNotification(false);
        layer->setCachePolicy(c.policy);
        auto input = makeTestImage(6, 5);
        setInput(*layer, input);
        if (c.readerRuns) layer->updateParametersWithParametersValues({{"TestPassEffect_amount", 10.0}});
        layer->prepareForProcess();
        cacheWriterGotEntry = cacheReaderFoundEntry = cacheProbeFoundEntry = -1;
        GWImagePtr out;
        ASSERT_TRUE(layer->getOutputImage(&out, nullptr));
        EXPECT_EQ(cacheWriterGotEntry, c.writerGot);
        EXPECT_EQ(cacheReaderFoundEntry, c.readerFound);
        EXPECT_EQ(cacheProbeFoundEntry, c.probeFound);
        EXPECT_TRUE(samePixels(out, input));
        mainQueue().drain();
    }
}

TEST(GWLayerRender, CancelBeforeTheRenderIsHonouredAndSpent) {
    auto layer = makeLayer();
    layer->setCachePolicy(1);
    setInput(*layer, makeTestImage(4, 4));
    layer->cancelProcessing();
    GWImagePtr out = makeTestImage(1, 1);
    EXPECT_FALSE(layer->getOutputImage(&out, nullptr));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(layer->processingCanceled());
    EXPECT_TRUE(layer->getOutputImage(&out, nullptr));  // the next render runs
    EXPECT_NE(out, nullptr);

    // A cancel from another thread while effects run.
    layer->groups()[0]->effects()[0]->parameters()[0]->setValue(1);
    std::thread canceller([&] { layer->cancelProcessing(); });
    canceller.join();
    EXPECT_FALSE(layer->getOutputImage(&out, nullptr));
    mainQueue().drain();
}

TEST(GWLayerRender, CachedRenderWithoutChangesRunsNoEffect) {
    auto layer = makeLayer();
    auto input = makeTestImage(6, 6);
    setInput(*layer, input);
    layer->updateParametersWithParametersValues({{"TestAddEffect_add", 10.0}, {"TestPassEffect_amount", 1.0}});
    layer->prepareForProcess();
    GWImagePtr first, second, thumb;
    ASSERT_TRUE(layer->getOutputImage(&first, &thumb));
    EXPECT_EQ(thumb, nullptr);  // no thumbnail: the twins did not run
    layer->prepareForProcess();
    processCalls = 0;
    ASSERT_TRUE(layer->getOutputImage(&second, nullptr));
    EXPECT_EQ(processCalls.load(), 0);
    EXPECT_TRUE(samePixels(first, second));

    // A change in group 3 resumes there: groups 0..2 do not run again.
    layer->groups()[3]->effects()[0]->parameters()[0]->setValue(-10);
    layer->prepareForProcess();
    processCalls = 0;
    GWImagePtr third;
    ASSERT_TRUE(layer->getOutputImage(&third, nullptr));
    EXPECT_EQ(processCalls.load(), 3);  // the changed add effect and the two pass effects after it
    for (size_t i = 0; i < 6 * 6 * 4; ++i)
        EXPECT_FLOAT_EQ(third->data()[i], input->data()[i]) << i;  // +0.1 then -0.1
    mainQueue().drain();
}

TEST(GWLayerArchive, RoundTripAndDeepCopy) {
    auto layer = makeLayer();
    layer->setName("Portrait layer");
    layer->setBlendMode(3);
    layer->configureWithSize(Size{640, 480});
    layer->groups()[1]->effects()[0]->parameters()[0]->setValue(42);
    layer->groups()[4]->setEnabled(false);
    auto copy = layer->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Portrait layer");
    EXPECT_EQ(copy->blendMode(), 3);
    EXPECT_EQ(copy->originalSize(), (Size{640, 480}));
    EXPECT_TRUE(copy->enabled());
    ASSERT_EQ(copy->groups().size(), layer->groups().size());
    EXPECT_FALSE(copy->groups()[4]->enabled());
    EXPECT_EQ(copy->parametersValuesDic(), layer->parametersValuesDic());
    std::set<GWParameter*> mine;
    for (auto& p : layer->parametersArray()) mine.insert(p.get());
    for (auto& p : copy->parametersArray()) EXPECT_EQ(mine.count(p.get()), 0u);
    for (auto& g : copy->groups()) EXPECT_EQ(g->parent(), copy.get());
    mainQueue().drain();
}

TEST(GWLayerArchive, HostileArchivesAreRefused) {
    registerTestClasses();
    struct BadLayer : Coding {
        std::function<void(KeyedArchiver&)> write;
        std::string className() const override { return GWLayer::kClassName; }
        void encodeWithCoder(KeyedArchiver& c) const override { write(c); }
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    struct Unknown : Coding {
        std::string className() const override { return "GWShellCommandGroup"; }
        void encodeWithCoder(KeyedArchiver&) const override {}
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    const std::function<void(KeyedArchiver&)> writers[] = {
        [](KeyedArchiver& c) {  // a group of an unknown class
            c.encodeObject("_groups", ArchiveItem(ArchiveItem::Array{ArchiveItem(std::make_shared<Unknown>())}));
        },
        [](KeyedArchiver& c) {  // a parameter where groups belong
            c.encodeObject("_groups", ArchiveItem::arrayOf(GWParameterArray{GWParameter::parameterWithName("n", 0, 1, 0, "i")}));
        },
        [](KeyedArchiver& c) { c.encodeString("_groups", "TestPassGroup"); },  // a string for the array
        [](KeyedArchiver& c) { c.encodeString("_blendMode", "multiply"); },
        [](KeyedArchiver& c) { c.encodeInt64("_blendMode", -4); },
    };
    for (size_t i = 0; i < std::size(writers); ++i) {
        auto bad = std::make_shared<BadLayer>();
        bad->write = writers[i];
        auto data = KeyedArchiver::archivedData(ArchiveItem(bad));
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<GWLayer>(data).ok()) << i;
    }
}

TEST(GWImageProcessingQueue, NestedCallsRunInlineAndWorkNeverOverlaps) {
    std::vector<int> order;
    runSynchronouslyOnImageProcessingQueue([&] {
        order.push_back(1);
        EXPECT_TRUE(imageProcessingQueue().isCurrent());
        runSynchronouslyOnImageProcessingQueue([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                runSynchronouslyOnImageProcessingQueue([&] {
                    int now = ++inside;
                    maxInside = std::max(maxInside.load(), now);
                    --inside;
                });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside.load(), 1);
}

TEST(GWLayerRender, DecodedPhotoThroughPassThroughLayerIsUnchanged) {
    auto photo = GWImage::imageWithPath("/usr/share/doc/libdlib19.1/examples/faces/2008_001009.jpg");
    if (!photo) GTEST_SKIP() << "libdlib-data example photo not installed";
    auto layer = makeLayer();
    layer->setCanRecieveNotification(false);
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues({{"TestPassEffect_amount", 30.0}});
    setInput(*layer, photo);
    layer->prepareForProcess();
    GWImagePtr out;
    ASSERT_TRUE(layer->getOutputImage(&out, nullptr));
    EXPECT_TRUE(samePixels(out, photo));
    mainQueue().drain();
}
