// The layer controller's preview requests and renders over a real photo, its notifications,
// undoable crop and orientation, the copied layer and the white-balance reading.
#include <future>

#include "layer_stack_support.h"

#include "effects/GWEnhancementGroupsII.h"
#include "effects/archive/GWWhiteBalanceEffect.h"
#include "engine/GWImageProcessingQueue.h"
#include "engine/GWUndoManager.h"
#include "image/GWCropDescription.h"
#include "platform/notification_center.h"
#include "platform/progress.h"
#include "platform/queue.h"

namespace fxtest {
namespace {

// Adds like the stack's effect; its second slider chooses the kind of display it asks for
// while dragged, and the kind 3 keeps a flat 7 x 7 picture of its own.
class DisplayKindEffect : public StackAddEffect {
    GW_ENGINE_CLASS(DisplayKindEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override {
        return {GWParameter::parameterWithName("Add", -100, 100, 0, "DisplayKindEffect_add"),
                GWParameter::parameterWithName("Kind", 0, 3, 0, "DisplayKindEffect_kind")};
    }
    int alternateEffect() const override { return int(parameters()[1]->value()); }
    void keepAlternateImageForParameter(GWParameter* parameter) override {
        setAlternateImage(parameter ? makeFlat(7, 7, 1, 0.5f, 0.5f, 0.5f) : nullptr);
    }
};

class DisplayKindGroup : public GWGroup {
    GW_ENGINE_CLASS(DisplayKindGroup, GWGroup)
public:
    std::string name() const override { return className(); }
    GWEffectArray defaultEffects() override { return {std::make_shared<DisplayKindEffect>()}; }
};

// Stands for the white-balance effect: its sliders are the temperature and the tint.
class ReadingEffect : public GWEffect, public GWWhiteBalanceReading {
    GW_ENGINE_CLASS(ReadingEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override {
        return {GWParameter::parameterWithName("Temperature", 2000, 50000, 6500, "ReadingEffect_temperature"),
                GWParameter::parameterWithName("Tint", -100, 100, 0, "ReadingEffect_tint")};
    }
    float realTemperature() override { return parameterValueAtIndex(0); }
    float realTint() override { return parameterValueAtIndex(1); }
    void setHistogramImage(const GWImagePtr&) override {}
};

class ReadingGroup : public GWGroup {
    GW_ENGINE_CLASS(ReadingGroup, GWGroup)
public:
    std::string name() const override { return className(); }
    GWEffectArray defaultEffects() override { return {std::make_shared<ReadingEffect>()}; }
};

// The white-balance group as archived layers hold it: the white-balance effect first.
class ArchivedBalanceGroup : public GWWhiteBalanceGroup {
    GW_ENGINE_CLASS(ArchivedBalanceGroup, GWGroup)
public:
    GWEffectArray defaultEffects() override { return {std::make_shared<GWWhiteBalanceEffect>()}; }
};

const char* const kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// The real photo, made small so that every render stays quick.
GWImagePtr coffee() {
    auto photo = GWImage::imageWithPath(kCoffee);
    if (!photo) return nullptr;
    return photo->GWImageConstrainedToSize({120, 80});
}

std::shared_ptr<GWLayerController> makeController(std::vector<std::string> groups = {"StackAddGroup", "GWFinalGroup"}) {
    auto c = makeStackController(std::move(groups));
    auto& r = ArchiveClassRegistry::shared();
    r.registerClass<ReadingEffect>(ReadingEffect::kClassName);
    r.registerClass<ReadingGroup>(ReadingGroup::kClassName);
    r.registerClass<DisplayKindEffect>(DisplayKindEffect::kClassName);
    r.registerClass<DisplayKindGroup>(DisplayKindGroup::kClassName);
    r.registerClass<GWWhiteBalanceEffect>(GWWhiteBalanceEffect::kClassName);
    r.registerClass<ArchivedBalanceGroup>(ArchivedBalanceGroup::kClassName);
    return c;
}

// The photo, its bottom layer as the active one, previewed whole at its own size.
GWLayerPtr previewWholePhoto(GWLayerController& c, const GWImagePtr& photo) {
    c.setImage(photo);
    auto layer = c.layers().at(0);
    std::weak_ptr<GWLayer> weak = layer;
    c.setActiveLayerProvider([weak] { return weak.lock(); });
    const Size size = c.sourceImage()->size();
    c.setProcessRect(Rect{{0, 0}, size}, size);
    return layer;
}

// The bottom layer adds 0.1 to the photo; the top one adds 0.3 to the photo itself and shows
// through a mask that is full on the left half. The top layer is the active one.
GWLayerPtr buildStack(GWLayerController& c, const GWImagePtr& photo) {
    c.setImage(photo);
    auto bottom = c.layers().at(0);
    setAdd(bottom, 10);
    auto top = c.addLayerAboveLayer(bottom);
    if (!top) return nullptr;
    top->setUseOriginalSource(true);
    setAdd(top, 30);
    top->setMask(leftHalfMask(photo->size()));
    std::weak_ptr<GWLayer> weakTop = top;
    c.setActiveLayerProvider([weakTop] { return weakTop.lock(); });
    return top;
}

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Each half of the preview against its own layer's values on the cut image: the bottom gives
// clamp(c + 0.1); on the left the top's c + 0.3 mixes over it by 255 / 256. The two columns
// at the mask's edge take a mix of both and are left out.
void expectHalves(const GWImagePtr& out, const GWImagePtr& cut) {
    ASSERT_TRUE(out);
    ASSERT_TRUE(cut);
    ASSERT_EQ(out->imageWidth(), cut->imageWidth());
    ASSERT_EQ(out->imageHeight(), cut->imageHeight());
    const uint64_t w = out->imageWidth();
    for (uint64_t y = 0; y < out->imageHeight(); ++y)
        for (uint64_t x = 0; x < w; ++x) {
            if (x + 2 >= w / 2 && x <= w / 2 + 1) continue;
            const float* p = out->data() + (y * w + x) * 4;
            const float* c = cut->data() + (y * w + x) * 4;
            for (int k = 1; k < 4; ++k) {
                const float below = clamp01(c[k] + 0.1f);
                const float expected = x < w / 2 ? clamp01(below + (c[k] + 0.3f - below) * (255.0f / 256.0f)) : below;
                ASSERT_NEAR(p[k], expected, 1e-5f) << x << "," << y << " channel " << k;
            }
        }
}

// Collects the notifications of one name posted by the controller.
struct Posted {
    Posted(const char* name, const void* object) {
        token = NotificationCenter::defaultCenter().addObserver(name, object, [this](const Notification& n) {
            infos.push_back(n.userInfo);
        });
    }
    ~Posted() { NotificationCenter::defaultCenter().removeObserver(token); }
    ObserverToken token;
    std::vector<Value> infos;
};

bool runMainUntil(const std::function<bool()>& done) { return mainQueue().runUntil(done, std::chrono::seconds(60)); }

// Holds the processing queue until released, so that requests pile up behind a render.
struct QueueGate {
    QueueGate() {
        auto opened = open.get_future().share();
        imageProcessingQueue().async([opened] { opened.wait(); });
    }
    ~QueueGate() { release(); }
    void release() {
        if (!released) open.set_value();
        released = true;
    }
    std::promise<void> open;
    bool released = false;
};

}  // namespace

TEST(LayerControllerRender, DraggingShowsTheDisplayTheChangedEffectAsksFor) {
    auto photo = coffee();
    ASSERT_TRUE(photo);
    struct Case {
        int kind;
        float limit;  // clipping limit; 0 for the effect's own picture
    };
    for (Case k : {Case{1, 0.01f}, Case{2, 0.99f}, Case{3, 0}}) {
        auto c = makeController({"DisplayKindGroup", "GWFinalGroup"});
        auto layer = previewWholePhoto(*c, photo);
        auto& params = layer->groups()[0]->parameters();
        params[1]->setValue(float(k.kind));
        params[0]->setModifying(true);  // the slider of this effect is being dragged
        params[0]->setValue(30);
        mainQueue().drain();
        ASSERT_EQ(c->alternateEffect(), k.kind);
        GWImagePtr plain, shown;
        runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&plain, nullptr); });
        c->setShowAlternateMode(true);
        c->sliderChanged(params[0], 2);
        runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&shown, nullptr); });
        ASSERT_TRUE(plain);
        ASSERT_TRUE(shown);
        if (k.kind == 3) {
            EXPECT_EQ(shown->size(), (Size{7, 7}));
        } else {
            ASSERT_EQ(shown->size(), plain->size());
            for (size_t i = 0; i < floatCount(*plain); ++i)
                ASSERT_EQ(shown->data()[i], plain->data()[i] > k.limit ? 1.0f : 0.0f) << "kind " << k.kind << " at " << i;
        }
        // The drag ends: the plain preview again.
        c->sliderChanged(params[0], 4);
        runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&shown, nullptr); });
        EXPECT_EQ(std::memcmp(shown->data(), plain->data(), floatCount(*plain) * 4), 0);
        mainQueue().drain();
    }
}

// The mask picture an effect keeps while its Masking slider is dragged is given up when the
// drag ends: the renders after it neither keep nor make one.
TEST(LayerControllerRender, TheDragsPictureIsReleasedWhenTheDragEnds) {
    auto photo = coffee();
    ASSERT_TRUE(photo);
    GWRegisterEnhancementGroupsIIClasses();
    struct Case {
        const char* group;
        size_t effect;
        const char* amount;
        const char* masking;
    } cases[] = {
        {"GWDetailsGroup", 0, "GWDetailsEffect_Amount", "GWDetailsEffect_Masking"},
        {"GWStructureAndDetailsGroup", 2, "GWSharpenEffect_Amount", "GWSharpenEffect_Masking"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.group);
        auto c = makeController({k.group, "GWFinalGroup"});
        auto layer = previewWholePhoto(*c, photo);
        const auto& effect = layer->groups()[0]->effects().at(k.effect);
        auto masking = effect->parameterWithIdentifier(k.masking);
        ASSERT_TRUE(masking);
        effect->parameterWithIdentifier(k.amount)->setValue(40);
        masking->setModifying(true);
        masking->setValue(60);
        mainQueue().drain();
        ASSERT_EQ(c->lastChangedEffect(), effect);

        c->setShowAlternateMode(true);
        c->sliderChanged(masking, 2);
        GWImagePtr shown;
        runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&shown, nullptr); });
        ASSERT_TRUE(shown);
        EXPECT_TRUE(effect->alternateImage());

        masking->setModifying(false);
        c->sliderChanged(masking, 4);
        runSynchronouslyOnImageProcessingQueue([] {});  // the controller's own step runs first
        EXPECT_FALSE(effect->alternateImage());
        masking->setValue(70);  // a later change renders the effect again
        mainQueue().drain();
        runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&shown, nullptr); });
        ASSERT_TRUE(shown);
        EXPECT_FALSE(effect->alternateImage());
        mainQueue().drain();
    }
}

TEST(LayerControllerRender, PreviewRendersEachHalfWithItsOwnLayersValuesAndThenResumes) {
    auto c = makeController();
    auto photo = coffee();
    ASSERT_TRUE(photo);
    auto top = buildStack(*c, photo);
    ASSERT_TRUE(top);
    const Size source = c->sourceImage()->size();
    // The whole photo at half its size.
    c->setProcessRect(Rect{{0, 0}, source}, Size{source.width / 2, source.height / 2});
    Posted generated(kGWLayerControllerDidGenerateImagesNotification, c.get());
    GWImagePtr first, firstThumbnail;
    int answers = 0;
    c->getOutputImages([&](GWImagePtr image, GWImagePtr thumbnail) {
        first = image;
        firstThumbnail = thumbnail;
        ++answers;
        // The block runs before the notification is posted.
        EXPECT_TRUE(generated.infos.empty());
    });
    ASSERT_TRUE(runMainUntil([&] { return !generated.infos.empty(); }));
    EXPECT_EQ(answers, 1);
    // The notification carries the very images the block got (a thumbnail only when there is one).
    ASSERT_TRUE(first);
    EXPECT_EQ(generated.infos[0][kGWLayerControllerImageKey].object<GWImage>(), first);
    if (firstThumbnail)
        EXPECT_EQ(generated.infos[0][kGWLayerControllerThumbnailKey].object<GWImage>(), firstThumbnail);
    else
        EXPECT_FALSE(generated.infos[0].contains(kGWLayerControllerThumbnailKey));
    auto cut = c->originalCutImage();
    expectHalves(first, cut);

    // A change in the top layer re-renders from the top layer: the bottom keeps its output.
    setAdd(top, 20);
    mainQueue().drain();  // the layer tells the controller on the main queue
    GWImagePtr second;
    c->getOutputImages([&](GWImagePtr image, GWImagePtr) { second = image; });
    ASSERT_TRUE(runMainUntil([&] { return second != nullptr; }));
    const uint64_t w = second->imageWidth();
    const float* c0 = cut->data();
    const float below = clamp01(c0[1] + 0.1f);
    EXPECT_NEAR(second->data()[1], clamp01(below + (c0[1] + 0.2f - below) * (255.0f / 256.0f)), 1e-5f);
    EXPECT_NEAR(second->data()[(w - 1) * 4 + 1], clamp01(cut->data()[(w - 1) * 4 + 1] + 0.1f), 1e-5f);

    // The full-size render takes the same two layers at the photo's size.
    GWImagePtr full;
    bool onQueue = false;
    c->getFullsizeOutput([&](GWImagePtr image, const GWError* error) {
        onQueue = imageProcessingQueue().isCurrent();
        EXPECT_EQ(error, nullptr);
        full = image;
    });
    runSynchronouslyOnImageProcessingQueue([] {});
    EXPECT_TRUE(onQueue);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), source);
    mainQueue().drain();
}

TEST(LayerControllerRender, PreviewStopsAtTheActiveLayerAndSkipsDisabledOnes) {
    auto c = makeController();
    auto photo = coffee();
    ASSERT_TRUE(photo);
    auto middle = buildStack(*c, photo);
    ASSERT_TRUE(middle);
    // A third layer above the active one changes nothing in the preview.
    auto above = c->addLayerAboveLayer(middle);
    ASSERT_TRUE(above);
    setAdd(above, -50);
    const Size source = c->sourceImage()->size();
    c->setProcessRect(Rect{{0, 0}, source}, source);
    // Each render starts and ends the background bars once.
    std::atomic<int> begun{0}, ended{0};
    setBackgroundProgressHooks([&] { ++begun; }, [&] { EXPECT_EQ(++ended, begun.load()); });
    GWImagePtr out;
    runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&out, nullptr); });
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    setBackgroundProgressHooks({}, {});
    auto cut = c->originalCutImage();
    expectHalves(out, cut);
    // The active layer off: the result of the enabled layers below it, the bottom's c + 0.1.
    middle->setEnabled(false);
    mainQueue().drain();
    runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&out, nullptr); });
    ASSERT_TRUE(out);
    for (size_t i = 0; i < floatCount(*cut); ++i)
        ASSERT_NEAR(out->data()[i], i % 4 == 0 ? cut->data()[i] : clamp01(cut->data()[i] + 0.1f), 1e-5f) << i;
    mainQueue().drain();
}

TEST(LayerControllerRender, RequestsBehindARenderKeepTheNewestTwoAndCancelledOnesNeverAnswer) {
    auto c = makeController();
    auto photo = coffee();
    ASSERT_TRUE(photo);
    ASSERT_TRUE(buildStack(*c, photo));
    c->setProcessRect(Rect{{0, 0}, c->sourceImage()->size()}, Size{40, 30});
    std::vector<std::string> answered;
    auto request = [&](std::string name) {
        c->getOutputImages([&answered, name](GWImagePtr image, GWImagePtr) {
            EXPECT_TRUE(image) << name;
            answered.push_back(name);
        });
    };
    {
        QueueGate gate;
        request("running");
        request("dropped");
        request("second");
        request("third");
    }
    ASSERT_TRUE(runMainUntil([&] { return answered.size() == 3; }));
    mainQueue().drain();
    EXPECT_EQ(answered, (std::vector<std::string>{"running", "second", "third"}));

    // Cancelled while its render waits: neither it nor the waiting one is ever called; the
    // next request is answered once, with its own render.
    answered.clear();
    {
        QueueGate gate;
        request("cancelled");
        request("waiting");
        gate.release();
        c->cancelAllCurrentRequest();
    }
    request("after");
    ASSERT_TRUE(runMainUntil([&] { return !answered.empty(); }));
    runSynchronouslyOnImageProcessingQueue([] {});
    mainQueue().drain();
    EXPECT_EQ(answered, (std::vector<std::string>{"after"}));
}

TEST(LayerControllerRender, WithoutAPhotoOrAnActiveLayerRequestsAnswerEmpty) {
    auto c = makeController();
    Posted generated(kGWLayerControllerDidGenerateImagesNotification, c.get());
    int answers = 0;
    for (int i = 0; i < 2; ++i)
        c->getOutputImages([&](GWImagePtr image, GWImagePtr thumb) {
            EXPECT_FALSE(image);
            EXPECT_FALSE(thumb);
            ++answers;
        });
    ASSERT_TRUE(runMainUntil([&] { return answers == 2; }));
    EXPECT_TRUE(generated.infos.empty());

    // A photo but no active layer: answered empty, with a notification that has no keys.
    auto photo = coffee();
    ASSERT_TRUE(photo);
    c->setImage(photo);
    c->setProcessRect(Rect{{0, 0}, photo->size()}, Size{40, 30});
    c->getOutputImages([&](GWImagePtr image, GWImagePtr) {
        EXPECT_FALSE(image);
        ++answers;
    });
    ASSERT_TRUE(runMainUntil([&] { return !generated.infos.empty(); }));
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(generated.infos[0].size(), 0u);
}

TEST(LayerControllerRender, OverlaysPaintThePreviewNotTheCutImage) {
    auto c = makeController();
    auto photo = coffee();
    ASSERT_TRUE(photo);
    auto top = buildStack(*c, photo);
    ASSERT_TRUE(top);
    // Nothing renders when both layers are off: the preview is the cut image with the veil.
    top->setEnabled(false);
    c->layers()[0]->setEnabled(false);
    c->setShowMask(true);
    const Size source = c->sourceImage()->size();
    c->setProcessRect(Rect{{0, 0}, source}, source);
    GWImagePtr out;
    runSynchronouslyOnImageProcessingQueue([&] { c->getOutputImage(&out, nullptr); });
    auto cut = c->originalCutImage();
    ASSERT_TRUE(out);
    ASSERT_TRUE(cut);
    const uint64_t w = out->imageWidth();
    const size_t row = size_t(out->imageHeight() / 2) * w;
    // Right: no mask, untouched. Left: full mask, moved toward red (0, 1, 0, 0).
    const float* rightOut = out->data() + (row + w - 1) * 4;
    const float* rightCut = cut->data() + (row + w - 1) * 4;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(rightOut[k], rightCut[k]);
    const float* leftOut = out->data() + row * 4;
    const float* leftCut = cut->data() + row * 4;
    EXPECT_GT(leftOut[1], leftCut[1] - 1e-6f);
    EXPECT_LT(leftOut[2], leftCut[2] + 1e-6f);
    EXPECT_NE(std::memcmp(leftOut, leftCut, 16), 0);
    // The cut image itself stays clean.
    auto again = c->originalCutImage();
    EXPECT_EQ(std::memcmp(again->data(), cut->data(), floatCount(*cut) * 4), 0);
    mainQueue().drain();
}

TEST(LayerControllerRender, PresetPreviewsUseTheCentredTileAndAnswerInTheOrderAsked) {
    auto c = makeController();
    auto photo = makeFlat(90, 90, 1, 0.25f, 0.25f, 0.25f);
    c->setImage(photo);
    auto bottom = c->layers().at(0);
    std::weak_ptr<GWLayer> weak = bottom;
    c->setActiveLayerProvider([weak] { return weak.lock(); });
    // 30 x 20 of a 90 x 90 source: f = min(3, 4.5), so the tile is 90 x 60 at y 15.
    c->setPresetPreviewSize({30, 20});
    auto layer = c->presetPreviewLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->imagePreprocessor().cropRect(), (Rect{{0, 15}, {90, 60}}));
    EXPECT_EQ(c->presetPreviewLayer(), layer);  // kept until the size changes
    std::vector<float> reds;
    for (double add : {10.0, -10.0, 30.0})
        c->getThumbnailPreviewForPreset({{"StackAddGroup", {{"StackAddEffect_add", add}}}},
                                        [&](GWImagePtr image, GWImagePtr) {
                                            ASSERT_TRUE(image);
                                            EXPECT_EQ(image->size(), (Size{30, 20}));
                                            reds.push_back(image->data()[1]);
                                        });
    // A preset without the group takes the defaults.
    c->getThumbnailPreviewForPreset({}, [&](GWImagePtr image, GWImagePtr) { reds.push_back(image->data()[1]); });
    ASSERT_TRUE(runMainUntil([&] { return reds.size() == 4; }));
    const std::vector<float> expected{0.35f, 0.15f, 0.55f, 0.25f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(reds[i], expected[i], 1e-6f) << i;
    c->setPresetPreviewSize({20, 20});
    EXPECT_NE(c->presetPreviewLayer(), layer);
    // A disabled active layer has no preset preview.
    bottom->setEnabled(false);
    c->resetPreviewCache();
    EXPECT_EQ(c->presetPreviewLayer(), nullptr);
    mainQueue().drain();
}

TEST(LayerController, NotificationsAndUndoOfTheStackCropAndOrientation) {
    auto c = makeController();
    GWUndoManager undo;
    GWUndoManager::setCurrent(&undo);
    auto photo = coffee();
    ASSERT_TRUE(photo);
    Posted count(kGWLayerControllerLayerCountDidChangeNotification, c.get());
    Posted state(kGWLayerControllerDidChangeStateNotification, c.get());
    Posted started(kGWLayerControllerApplyingCropDescriptionDidStart, c.get());
    Posted finished(kGWLayerControllerApplyingCropDescriptionDidFinish, c.get());
    Posted orientation(kGWLayerControllerDidChangeOrientationNotification, c.get());
    c->setImage(photo);
    auto a = c->layers().at(0);
    auto b = c->addLayerAboveLayer(a);
    auto top = c->addLayerAboveLayer(b);
    mainQueue().drain();
    EXPECT_EQ(a->name(), "Layer 0");
    EXPECT_EQ(b->name(), "Layer 1");
    count.infos.clear();

    // Removing the middle layer reports index 0; undo puts it back in its place.
    c->removeLayer(b);
    mainQueue().drain();
    ASSERT_EQ(count.infos.size(), 1u);
    EXPECT_EQ(count.infos[0][kGWChangedIndexKey].toInt(), 0);
    undo.undo();
    ASSERT_EQ(c->layers().size(), 3u);
    EXPECT_EQ(c->layers()[1], b);

    // A copy of the bottom layer works on the result below it, named after its source.
    auto copy = c->insertCopiedLayer(a, top);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Layer 0 copy");
    EXPECT_FALSE(copy->useOriginalSource());
    EXPECT_EQ(c->layers().back(), copy);

    // Ten redisplay requests give one state notification.
    ASSERT_TRUE(runMainUntil([&] { return !state.infos.empty(); }));
    state.infos.clear();
    for (int i = 0; i < 10; ++i) c->setNeedsDisplay();
    ASSERT_TRUE(runMainUntil([&] { return !state.infos.empty(); }));
    mainQueue().drain();
    EXPECT_EQ(state.infos.size(), 1u);

    // The crop: the same description twice is applied once; undo goes back to the identity.
    auto identity = c->cropDescription();
    auto crop = GWCropDescription::descriptionForImageSize(photo->size());
    crop->setCropRect(Rect{{10, 10}, {60, 40}});
    c->setCropDescription(crop);
    c->setCropDescription(crop);
    ASSERT_TRUE(runMainUntil([&] { return finished.infos.size() == 2; }));
    EXPECT_EQ(started.infos.size(), 2u);
    EXPECT_EQ(c->cropDescription(), crop);
    EXPECT_EQ(c->sourceImage()->size(), (Size{60, 40}));
    EXPECT_EQ(c->thumbnail()->size(), (Size{60, 40}));
    undo.undo();
    undo.undo();
    ASSERT_TRUE(runMainUntil([&] { return c->cropDescription() == identity; }));
    EXPECT_EQ(c->sourceImage(), c->image());

    // Orientation: stored in the photo, undoable, the same value does nothing.
    c->setOrientation(6);
    c->setOrientation(6);
    EXPECT_EQ(photo->orientation(), 6);
    undo.undo();
    EXPECT_EQ(c->orientation(), 1);
    mainQueue().drain();
    EXPECT_EQ(orientation.infos.size(), 2u);

    // Silent controller: nothing posted, the undo actions still registered.
    c->setShouldPostNotifications(false);
    count.infos.clear();
    const size_t before = undo.undoCount();
    c->removeLayer(top);
    mainQueue().drain();
    EXPECT_TRUE(count.infos.empty());
    EXPECT_EQ(undo.undoCount(), before + 1);
    GWUndoManager::setCurrent(nullptr);
}

TEST(LayerController, SliderStatesDriveModifyingAndRedisplay) {
    auto c = makeController();
    auto parameter = GWParameter::parameterWithName("Add", -100, 100, 0, "StackAddEffect_add");
    int sliderObject = 0;
    GWLayerController::setSliderParameterResolver([&](const void* slider) {
        return slider == &sliderObject ? parameter : nullptr;
    });
    Posted state(kGWLayerControllerDidChangeStateNotification, c.get());
    auto post = [&](const void* sender, int s) {
        NotificationCenter::defaultCenter().post("GWSliderDidChangeStateNotification", sender,
                                                 Value(ValueDictionary{{"value", Value(s)}}));
    };
    post(&sliderObject, 2);
    EXPECT_TRUE(c->isModifying());
    post(nullptr, 4);  // a slider without a parameter is not the controller's
    EXPECT_TRUE(c->isModifying());
    post(&sliderObject, 4);
    EXPECT_FALSE(c->isModifying());
    ASSERT_TRUE(runMainUntil([&] { return !state.infos.empty(); }));
    GWLayerController::setSliderParameterResolver(nullptr);
    mainQueue().drain();
}

TEST(LayerController, ActualTemperatureAndTintFromTheBottomLayersWhiteBalance) {
    auto c = makeController({"ReadingGroup", "GWFinalGroup"});
    auto& params = c->layers().at(0)->groups()[0]->parameters();
    params[0]->setValue(5000);
    struct Case {
        float tint, expected;
    };
    for (Case k : {Case{-100, 2.5f}, Case{-50, 1.75f}, Case{0, 1.0f}, Case{100, 0.2f}}) {
        params[1]->setValue(k.tint);
        float temperature = 0, tint = 0;
        c->actualTemperature(&temperature, &tint);
        EXPECT_FLOAT_EQ(temperature, 5000);
        EXPECT_NEAR(tint, k.expected, 1e-6f) << k.tint;
    }
    // Off, the group gives no reading: the outputs stay as they were.
    c->layers()[0]->groups()[0]->setEnabled(false);
    float temperature = -1, tint = -1;
    c->actualTemperature(&temperature, &tint);
    EXPECT_EQ(temperature, -1);
    EXPECT_EQ(tint, -1);
    EXPECT_EQ(c->maxFaceAreaPercent(), 0);
    mainQueue().drain();
}

// The group's presets hold the temperature in kelvin (6500 + 45 v below the middle, 6500 + 135 v
// above) and the tint as it is; a layer copy and a preset preview go through that form and
// give the sliders back: -50 is 4250 K, 50 is 13250 K.
TEST(LayerController, WhiteBalanceSlidersSurviveALayerCopyAndAPresetPreview) {
    auto c = makeController({"ArchivedBalanceGroup", "GWFinalGroup"});
    c->setImage(makeFlat(40, 40, 1, 0.25f, 0.25f, 0.25f));
    auto source = c->layers().at(0);
    GWGroup& balance = *source->groups()[0];
    ASSERT_TRUE(dynamic_cast<GWWhiteBalanceEffect*>(balance.effects().front().get()));
    balance.parameters()[0]->setValue(-50);
    balance.parameters()[1]->setValue(30);
    EXPECT_FLOAT_EQ(balance.presetParameterWithParameter(balance.parameters()[0])->value(), 4250);
    EXPECT_FLOAT_EQ(balance.presetParameterWithParameter(balance.parameters()[1])->value(), 30);

    auto copy = c->insertCopiedLayer(source, source);
    ASSERT_TRUE(copy);
    EXPECT_FLOAT_EQ(copy->groups()[0]->parameters()[0]->value(), -50);
    EXPECT_FLOAT_EQ(copy->groups()[0]->parameters()[1]->value(), 30);

    std::weak_ptr<GWLayer> weak = source;
    c->setActiveLayerProvider([weak] { return weak.lock(); });
    c->setPresetPreviewSize({20, 20});
    struct Case {
        float kelvin, tint, slider;
    };
    for (const Case k : {Case{4250, 30, -50}, Case{13250, -20, 50}, Case{6500, 0, 0}}) {
        SCOPED_TRACE(k.kelvin);
        bool answered = false;
        c->getThumbnailPreviewForPreset(
            {{"ArchivedBalanceGroup", {{"GWWhiteBalanceEffect_Temperature", k.kelvin}, {"GWWhiteBalanceEffect_Tint", k.tint}}}},
            [&](GWImagePtr image, GWImagePtr) {
                EXPECT_TRUE(image);
                answered = true;
            });
        ASSERT_TRUE(runMainUntil([&] { return answered; }));
        const auto& previewed = c->presetPreviewLayer()->groups()[0]->parameters();
        EXPECT_NEAR(previewed[0]->value(), k.slider, 1e-3f);
        EXPECT_NEAR(previewed[1]->value(), k.tint, 1e-3f);
    }
    // The photo's own layer is not touched by previews.
    EXPECT_EQ(balance.parameters()[0]->value(), -50);
    mainQueue().drain();
}

TEST(LayerController, QueuedWorkDoesNotKeepTheControllerAlive) {
    std::weak_ptr<GWLayerController> weak;
    bool answered = false;
    {
        auto c = makeController();
        auto photo = coffee();
        ASSERT_TRUE(photo);
        ASSERT_TRUE(buildStack(*c, photo));  // layer changes and count notifications wait on the main queue
        c->setNeedsDisplay();
        c->setCropDescription(GWCropDescription::descriptionForImageSize(photo->size()));
        c->getOutputImages([&](GWImagePtr, GWImagePtr) { answered = true; });
        weak = c;
    }
    runSynchronouslyOnImageProcessingQueue([] {});
    EXPECT_TRUE(weak.expired());
    mainQueue().drain();
    EXPECT_FALSE(answered);
}

}  // namespace fxtest
