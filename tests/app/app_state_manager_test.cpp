#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/GWAppStateManager.h"
#include "effects/GWEffectClasses.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

namespace gw {
namespace {

GWImagePtr smallImage() {
    const size_t bytes = 4 * 4 * 16;
    auto* buffer = static_cast<float*>(std::malloc(bytes));
    std::memset(buffer, 0, bytes);
    return GWImage::initWithBuffer(buffer, 4, 4);
}

// Delivers originals at once, or keeps the completions for the test to run later.
class StateDelegate : public GWAppStateProtocol {
public:
    void getOriginalImageWithSourcePath(const std::string& path, OriginalImageCompletion completion) override {
        if (deferred) pending.emplace_back(path, std::move(completion));
        else completion(path, smallImage());
    }
    GWSuperPresetPtr superPresetForImage(const GWImagePtr&, const std::string& path) override {
        asked.push_back(path);
        return preset;
    }
    void appStateManagerDidChangeToImage(const GWImagePtr& image, const std::optional<std::string>& path) override {
        loaded.emplace_back(image != nullptr, path);
    }
    void deliver(size_t index) { pending[index].second(pending[index].first, smallImage()); }

    bool deferred = false;
    GWSuperPresetPtr preset;
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, GWAppStateProtocol::OriginalImageCompletion>> pending;
    std::vector<std::pair<bool, std::optional<std::string>>> loaded;
};

class AppStateManagerTest : public ::testing::Test {
protected:
    AppStateManagerTest() {
        GWRegisterEffectClasses();
        manager->setDelegate(delegate);
        // A preset whose one slider moves a real engine parameter of the layer.
        auto probe = GWLayer::quenmoreLayer(cam_data_t{});
        for (const auto& p : probe->parametersArray())
            if (p->maxValue() > p->minValue()) {
                parameter = p->identifier();
                maxValue = p->maxValue();
                restValue = p->minValue();
                break;
            }
        auto preset = std::make_shared<GWSuperPreset>();
        preset->defaultStateParameter()->setParametersValues({{parameter, restValue}});
        slider = GWSuperParameter::parameterWithName("Amount", 0, 100, 50, "");
        slider->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", {{parameter, maxValue}}),
                                    kGWSPresetMaxParamsKey);
        preset->setSuperParametersArray({slider});
        delegate->preset = preset;
        layerToken = NotificationCenter::defaultCenter().addObserver(
            kGWAppStateManagerDidChangeActiveLayer, nullptr,
            [this](const Notification& n) { layerNotifications.push_back(n.object); });
    }
    ~AppStateManagerTest() override {
        NotificationCenter::defaultCenter().removeObserver(layerToken);
        mainQueue().drain();
    }
    double position() const { return delegate->preset->superParametersValues().at(slider->identifier()); }
    GWSliderPositions at(double v) const { return {{slider->identifier(), v}}; }

    std::shared_ptr<GWAppStateManager> manager = GWAppStateManager::create();
    std::shared_ptr<StateDelegate> delegate = std::make_shared<StateDelegate>();
    std::string parameter;
    double maxValue = 0;
    double restValue = 0;
    std::shared_ptr<GWSuperParameter> slider;
    ObserverToken layerToken;
    std::vector<const void*> layerNotifications;
};

TEST_F(AppStateManagerTest, SwitchingBackRestoresThePositionsBeforeTheLayerTakesTheValues) {
    ASSERT_FALSE(parameter.empty());
    manager->setSourcePath("A");
    ASSERT_TRUE(manager->activeLayer());
    slider->setValue(80);
    manager->setSourcePath("B");
    EXPECT_EQ(manager->superPresetValuesForSourcePath("A"), at(80));
    slider->setValue(20);
    manager->setSourcePath("A");
    EXPECT_EQ(position(), 80);
    EXPECT_EQ(manager->superPresetValuesForSourcePath("B"), at(20));
    // The layer holds the preset's values at the restored position.
    const auto expected = delegate->preset->properParametersValues();
    ASSERT_TRUE(expected.count(parameter));
    EXPECT_GT(expected.at(parameter), restValue);  // the slider above its rest moves the value up
    EXPECT_DOUBLE_EQ(manager->activeLayer()->parametersValuesDic().at(parameter), expected.at(parameter));
    EXPECT_EQ(manager->activeSuperPreset(), delegate->preset);
    // Every load posted its layer; the delegate hears of it on the main queue.
    EXPECT_EQ(layerNotifications.size(), 3u);
    EXPECT_EQ(layerNotifications.back(), manager->activeLayer().get());
    EXPECT_TRUE(delegate->loaded.empty());
    mainQueue().drain();
    // B's notice finds A selected again and is dropped; both of A's go through (the test is
    // by path).
    ASSERT_EQ(delegate->loaded.size(), 2u);
    for (const auto& [hasImage, path] : delegate->loaded) {
        EXPECT_TRUE(hasImage);
        EXPECT_EQ(path, "A");
    }
}

TEST_F(AppStateManagerTest, NoSourcePostsAnEmptyLayerAndTellsTheDelegateNothingIsLoaded) {
    manager->setSourcePath(std::nullopt);
    EXPECT_EQ(layerNotifications, std::vector<const void*>{nullptr});
    ASSERT_EQ(delegate->loaded.size(), 1u);
    EXPECT_FALSE(delegate->loaded[0].first);
    EXPECT_FALSE(delegate->loaded[0].second.has_value());
    EXPECT_FALSE(manager->activeLayer());
}

TEST_F(AppStateManagerTest, ALateDeliveryForAnEarlierPhotoChangesNothing) {
    delegate->deferred = true;
    manager->setSourcePath("A");
    manager->setSourcePath("B");
    ASSERT_EQ(delegate->pending.size(), 2u);
    delegate->deliver(0);  // A arrives after the selection moved to B
    EXPECT_FALSE(manager->activeLayer());
    EXPECT_TRUE(layerNotifications.empty());
    mainQueue().drain();
    EXPECT_TRUE(delegate->loaded.empty());
    delegate->deliver(1);
    EXPECT_TRUE(manager->activeLayer());
    mainQueue().drain();
    ASSERT_EQ(delegate->loaded.size(), 1u);
    EXPECT_EQ(delegate->loaded[0].second, "B");
}

TEST_F(AppStateManagerTest, ASelectionChangeBeforeTheMainQueueRunsSilencesTheDelegate) {
    manager->setSourcePath("A");
    delegate->deferred = true;
    manager->setSourcePath("B");
    mainQueue().drain();  // A's notice finds B selected
    EXPECT_TRUE(delegate->loaded.empty());
}

TEST_F(AppStateManagerTest, ForgettingOnePathDropsBothEntriesCleaningKeepsTheFlags) {
    manager->updateSuperPresetValues(GWSliderPositions{{"GWAmount", 1}}, std::string("A"));
    manager->updateSuperPresetValues(GWSliderPositions{{"GWAmount", 2}}, std::string("B"));
    manager->updateSuperPresetValues(std::nullopt, std::string("C"));
    manager->updateSuperPresetValues(GWSliderPositions{}, std::nullopt);
    manager->setIgnoreFaces(true, "A");
    manager->setIgnoreFaces(true, "B");
    manager->removePresetsValuesForSourcePath("A");
    EXPECT_FALSE(manager->superPresetValuesForSourcePath("A"));
    EXPECT_FALSE(manager->shouldIgnoreFacesForSourcePath("A"));
    EXPECT_FALSE(manager->superPresetValuesForSourcePath("C"));
    manager->cleanSuperPresetValuesForSourcePaths();
    EXPECT_FALSE(manager->superPresetValuesForSourcePath("B"));
    EXPECT_TRUE(manager->shouldIgnoreFacesForSourcePath("B"));
}

TEST_F(AppStateManagerTest, ResettingMovesEverySliderToItsDefault) {
    manager->resetActiveSuperPreset();  // nothing active yet: nothing happens
    manager->setSourcePath("A");
    slider->setValue(90);
    manager->resetActiveSuperPreset();
    EXPECT_EQ(position(), 50);
}

// A render copies the listed preset on a worker thread while the main thread restores a photo's
// positions or resets them: the sliders it took must not move under it.
TEST_F(AppStateManagerTest, SlidersARenderTookNeverMoveUnderIt) {
    manager->setSourcePath("A");
    manager->updateSuperPresetValues(at(90), std::string("B"));
    const auto takenAtRest = delegate->preset->superParameters();
    manager->setSourcePath("B");  // B's stored positions are restored on the listed preset
    EXPECT_EQ(position(), 90);
    EXPECT_EQ(takenAtRest.front()->value(), 50);
    const auto takenAt90 = delegate->preset->superParameters();
    manager->resetActiveSuperPreset();
    EXPECT_EQ(position(), 50);
    EXPECT_EQ(takenAt90.front()->value(), 90);
}

// The same on two threads: the worker copies and evaluates the preset as the facade does for a
// photo that is not selected while the main thread switches photos and resets. Each copy holds
// one of the two positions the main thread sets (and scripts/tsan sees no write under a read).
TEST_F(AppStateManagerTest, CopiesOnAWorkerWhileTheMainThreadMovesTheSlidersHoldOnePosition) {
    auto preset = delegate->preset;
    auto valuesAt = [&](double position) {
        auto copy = preset->copy();
        copy->updateSuperParametersValues(at(position));
        return copy->properParametersValues();
    };
    const auto at50 = valuesAt(50), at90 = valuesAt(90);
    ASSERT_NE(at50, at90);
    manager->setSourcePath("A");
    manager->updateSuperPresetValues(at(90), std::string("B"));
    std::atomic<bool> done{false};
    std::atomic<int> copies{0}, torn{0};
    std::thread worker([&] {
        while (!done.load()) {
            const auto values = preset->copy()->properParametersValues();
            if (values != at50 && values != at90) ++torn;
            ++copies;
        }
    });
    for (int i = 0; i < 25; ++i) {
        manager->setSourcePath("B");  // restores 90
        manager->resetActiveSuperPreset();  // back to 50
        manager->updateSuperPresetValues(at(90), std::string("B"));
        manager->setSourcePath("A");  // stores A at 50 and restores it
    }
    while (copies.load() < 10) std::this_thread::yield();
    done = true;
    worker.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(position(), 50);
}

TEST_F(AppStateManagerTest, TheStoredIgnoreFacesFlagIsTakenOnLoad) {
    manager->setIgnoreFaces(true, "A");
    manager->setSourcePath("A");
    EXPECT_TRUE(manager->ignoreFaces());
    manager->setSourcePath("B");
    EXPECT_FALSE(manager->ignoreFaces());
    manager->setIgnoreFaces(true);  // the direct change stores the flag for the source too
    EXPECT_TRUE(manager->shouldIgnoreFacesForSourcePath("B"));
}

}  // namespace
}  // namespace gw
