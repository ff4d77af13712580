#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/GWApp.h"
#include "effects/GWEffectClasses.h"
#include "image_manager_test_support.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

namespace gw {
namespace {

using testing::freshStores;
using testing::ScratchHome;

constexpr auto kBound = std::chrono::seconds(180);
const std::string kFacePhoto = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";

// Waits on the main thread (running its queue) until the predicate holds.
bool waitUntil(const std::function<bool()>& predicate) { return mainQueue().runUntil(predicate, kBound); }

// Renders path through the facade's image manager and waits for the result.
DisplayImage render(GWApp& app, const std::string& path, Size fitSize, bool useActiveLayer) {
    auto result = std::make_shared<std::pair<std::atomic<bool>, DisplayImage>>();
    app.managers().processManager->processImagePath(path, Rect{}, fitSize, useActiveLayer,
                                                    [result](const std::string&, const DisplayImage& image) {
                                                        result->second = image;
                                                        result->first = true;
                                                    });
    EXPECT_TRUE(waitUntil([&] { return result->first.load(); }));
    return result->second;
}

// The mean absolute difference of two 8- or 16-bit images of one size, per sample in 0..1.
double meanDifference(const PlatformImage& a, const PlatformImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bitsPerComponent, b.bitsPerComponent);
    const size_t bytesPerSample = size_t(a.bitsPerComponent / 8);
    const size_t rowSamples = std::min(a.bytesPerRow, b.bytesPerRow) / bytesPerSample;
    const double scale = bytesPerSample == 2 ? 65535.0 : 255.0;
    double sum = 0;
    size_t n = 0;
    for (int64_t y = 0; y < a.height; ++y)
        for (size_t i = 0; i < rowSamples; ++i, ++n) {
            const double va = bytesPerSample == 2 ? reinterpret_cast<const uint16_t*>(a.row(y))[i] : a.row(y)[i];
            const double vb = bytesPerSample == 2 ? reinterpret_cast<const uint16_t*>(b.row(y))[i] : b.row(y)[i];
            sum += std::abs(va - vb) / scale;
        }
    return n ? sum / double(n) : 0;
}

class AppFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFacePhoto)) GTEST_SKIP() << "libdlib19.1's example photos are missing";
        GWRegisterEffectClasses();
        app = GWApp::create(freshStores(home.path()));
        photo = (home.path() / "portrait.jpg").string();
        std::filesystem::create_symlink(kFacePhoto, photo);
        other = (home.path() / "other.jpg").string();
        std::filesystem::create_symlink(kFacePhoto, other);
    }
    void TearDown() override {
        if (app) {
            auto& manager = *app->managers().processManager;
            manager.cancelAll();
            // Nothing of this test may still run when the next one starts, or the program ends.
            manager.waitUntilIdle(std::chrono::minutes(2));
            // As in the application, a facade and its image manager are never released: a
            // render that is still finishing may hold the manager.
            retired().push_back(app);
        }
        mainQueue().drain();
    }
    static std::vector<std::shared_ptr<GWApp>>& retired() {
        static auto* apps = new std::vector<std::shared_ptr<GWApp>>;
        return *apps;
    }

    ScratchHome home;
    std::shared_ptr<GWApp> app;
    std::string photo, other;
};

// Open paths -> selected path -> processed image -> slider change -> re-render with the new
// values, all through the facade and its real managers.
TEST_F(AppFacadeTest, ASliderChangeRendersTheSelectedPhotoAgainWithTheNewValues) {
    auto& m = app->managers();
    std::vector<std::string> loaded;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kGWAppDidLoadGWImage, nullptr, [&](const Notification& n) { loaded.push_back(n.userInfo.toString()); });

    m.sourceManager->setImagesPaths({photo, other});
    m.sourceManager->setSelectedImageIdx(0);
    ASSERT_TRUE(waitUntil([&] { return !loaded.empty(); }));
    EXPECT_EQ(loaded.front(), photo);
    auto layer = m.appStateManager->activeLayer();
    auto preset = m.appStateManager->activeSuperPreset();
    ASSERT_TRUE(layer);
    ASSERT_TRUE(preset) << "the bundled JPEG preset";
    EXPECT_EQ(app->getActiveLayer(), layer);
    EXPECT_EQ(app->actualParametersValuesForImage(nullptr, photo), layer->parametersValuesDic());

    const Size fit{400, 400};
    DisplayImage first = render(*app, photo, fit, true);
    ASSERT_TRUE(first);
    EXPECT_LE(first->width, 400);
    EXPECT_LE(first->height, 400);
    EXPECT_TRUE(first->width == 400 || first->height == 400);

    // The user moves the first slider to its maximum; the screen hands the values to the layer.
    auto sliders = preset->superParameters();
    ASSERT_FALSE(sliders.empty());
    const auto before = layer->parametersValuesDic();
    sliders.front()->setValue(sliders.front()->maxValue());
    const auto wanted = preset->properParametersValues();
    layer->updateParametersWithParametersValues(wanted);
    const auto after = layer->parametersValuesDic();
    EXPECT_NE(after, before);
    // Each value as the preset gives it, clamped into its parameter's range.
    for (const auto& parameter : layer->parametersArray()) {
        auto it = wanted.find(parameter->identifier());
        if (it == wanted.end()) continue;
        const double expected = std::clamp(it->second, double(parameter->minValue()), double(parameter->maxValue()));
        EXPECT_NEAR(after.at(it->first), expected, 1e-4) << it->first;
    }

    DisplayImage second = render(*app, photo, fit, true);
    ASSERT_TRUE(second);
    EXPECT_GT(meanDifference(*first, *second), 1e-3) << "the new values change the pixels";

    // The photo that is not selected still renders with the preset's own positions.
    const auto otherValues = app->actualParametersValuesForImage(nullptr, other);
    auto copy = preset->copy();
    copy->updateSuperParametersValues(preset->superParametersValues());
    EXPECT_EQ(otherValues, copy->properParametersValues());
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AppFacadeTest, APathThatIsNotSelectedGetsPresetValuesWithTheStoredPositions) {
    auto& m = app->managers();
    m.sourceManager->setImagesPaths({photo, other});
    m.sourceManager->setSelectedImageIdx(0);
    ASSERT_TRUE(waitUntil([&] { return m.appStateManager->activeLayer() != nullptr; }));
    auto preset = m.appStateManager->activeSuperPreset();
    ASSERT_TRUE(preset);
    auto slider = preset->superParameters().front();
    m.appStateManager->updateSuperPresetValues(GWSliderPositions{{slider->identifier(), slider->minValue()}}, other);
    const auto values = app->actualParametersValuesForImage(nullptr, other);
    auto expected = preset->copy();
    expected->updateSuperParametersValues({{slider->identifier(), slider->minValue()}});
    EXPECT_EQ(values, expected->properParametersValues());
    // The listed preset itself was not moved.
    EXPECT_NE(preset->superParametersValues().at(slider->identifier()), slider->minValue());
}

TEST_F(AppFacadeTest, AFaceShareAtTheThresholdKeepsTheFacesOneBelowDropsThem) {
    auto& m = app->managers();
    ASSERT_TRUE(render(*app, photo, {198, 132}, false));
    const double share = m.processManager->getMaxFaceAreaPercentForImageWithPath(photo);
    if (share == 0) GTEST_SKIP() << "the image manager found no face to measure";
    // The threshold is read as a float (and the setter takes a little off), so the test
    // stores it directly: the largest float not above the share keeps the faces (the rule is
    // strictly below), the next float up drops them.
    float atOrBelow = float(share);
    if (double(atOrBelow) > share) atOrBelow = std::nextafter(atOrBelow, 0.0f);
    auto& defaults = UserDefaults::standard();
    defaults.setDouble(kGWSuperPresetManagerFaceAreaPercentKey, atOrBelow);
    ASSERT_EQ(m.superPresetManager->faceAreaPercent(), double(atOrBelow));
    EXPECT_FALSE(app->shouldIgnoreFacesForSourcePath(photo));
    defaults.setDouble(kGWSuperPresetManagerFaceAreaPercentKey, std::nextafter(atOrBelow, 1.0f));
    EXPECT_TRUE(app->shouldIgnoreFacesForSourcePath(photo));
    defaults.setDouble(kGWSuperPresetManagerFaceAreaPercentKey, atOrBelow);
    m.appStateManager->setIgnoreFaces(true, photo);  // the user's choice wins
    EXPECT_TRUE(app->shouldIgnoreFacesForSourcePath(photo));
    UserDefaults::standard().removeObjectForKey(kGWSuperPresetManagerFaceAreaPercentKey);
}

TEST_F(AppFacadeTest, ReplacingTheListCleansFirstThenQueuesTheGallery) {
    auto& m = app->managers();
    m.sourceManager->setImagesPaths({photo});
    ASSERT_TRUE(waitUntil([&] { return m.processManager->processedImageForSourcePath(photo) != nullptr; }));

    // Without cleaning, the cached results stay.
    m.sourceManager->setImagesPaths({photo, other}, false);
    EXPECT_TRUE(m.processManager->processedImageForSourcePath(photo));

    // Cleaning empties the caches before the new requests are made, so the gallery's
    // previews and renders of the new list all arrive.
    m.sourceManager->setImagesPaths({other, photo}, true);
    ASSERT_TRUE(waitUntil([&] {
        return m.processManager->processedImageForSourcePath(other) && m.processManager->processedImageForSourcePath(photo) &&
               m.processManager->isOriginalPreviewCachedForPath(other, kGWGalleryFitSize) &&
               m.processManager->isOriginalPreviewCachedForPath(photo, kGWGalleryFitSize);
    }));
}

TEST_F(AppFacadeTest, DeletingForgetsThePathBeforeTellingTheScreens) {
    auto& m = app->managers();
    m.sourceManager->setImagesPaths({photo, other});
    ASSERT_TRUE(waitUntil([&] { return m.processManager->processedImageForSourcePath(photo) != nullptr; }));
    std::vector<std::string> deleted;
    bool forgotten = false;
    auto token = NotificationCenter::defaultCenter().addObserver(kGWAppDidDeleteSourceItem, nullptr, [&](const Notification& n) {
        deleted.push_back(n.userInfo.toString());
        // The image manager's queue already holds the cleanup: waiting for it leaves no result.
        GWIManager::iManagerQueue().sync([] {});
        forgotten = m.processManager->processedImageForSourcePath(photo) == nullptr;
    });
    m.sourceManager->deleteImageWithPath(photo);
    EXPECT_EQ(deleted, std::vector<std::string>{photo});
    EXPECT_TRUE(forgotten);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// The faces behind "ignore faces" are those the render uses: an export of a photo whose
// preview-sized render has not run (a plug-in Apply at once, a gallery photo the queue has not
// reached) keeps the faces its own detection found, as the same export after a preview does.
TEST_F(AppFacadeTest, AnExportBeforeThePreviewRenderKeepsItsFaces) {
    auto exportRender = [&](GWApp& facade) {
        auto result = std::make_shared<std::pair<std::atomic<bool>, DisplayImage>>();
        facade.managers().processManager->processImagePath(photo, Rect{}, Size{}, false, true, 8, 1, true,
                                                           [result](const std::string&, const DisplayImage& image) {
                                                               result->second = image;
                                                               result->first = true;
                                                           });
        EXPECT_TRUE(waitUntil([&] { return result->first.load(); }));
        return result->second;
    };
    const DisplayImage unseen = exportRender(*app);
    EXPECT_GT(app->managers().processManager->getMaxFaceAreaPercentForImageWithPath(photo), 0.08);
    EXPECT_FALSE(app->shouldIgnoreFacesForSourcePath(photo));

    auto shown = GWApp::create(freshStores(home.path() / "shown"));
    retired().push_back(shown);
    ASSERT_TRUE(render(*shown, photo, {198, 132}, false));
    const DisplayImage afterPreview = exportRender(*shown);
    EXPECT_EQ(shown->shouldIgnoreFacesForSourcePath(photo), app->shouldIgnoreFacesForSourcePath(photo));
    ASSERT_TRUE(unseen && afterPreview);
    EXPECT_LT(meanDifference(*unseen, *afterPreview), 1.0 / 255);
    shown->managers().processManager->cancelAll();
    shown->managers().processManager->waitUntilIdle(std::chrono::minutes(2));
}

// A photo deleted and imported again ("import more") is a photo of the list like any other:
// its renders and previews are cached again.
TEST_F(AppFacadeTest, APhotoDeletedAndImportedAgainIsCachedAgain) {
    auto& m = app->managers();
    m.sourceManager->setImagesPaths({photo, other});
    ASSERT_TRUE(waitUntil([&] { return m.processManager->processedImageForSourcePath(photo) != nullptr; }));
    m.sourceManager->deleteImageWithPath(photo);
    m.sourceManager->addImageWithPaths({photo});
    ASSERT_TRUE(render(*app, photo, {198, 132}, false));
    m.processManager->getOriginalPreviewForSourcePath(photo, {198, 132}, nullptr);
    ASSERT_TRUE(m.processManager->waitUntilIdle(kBound));
    EXPECT_FALSE(m.processManager->isRemovedPath(photo));
    EXPECT_TRUE(m.processManager->processedImageForSourcePath(photo));
    EXPECT_TRUE(m.processManager->isOriginalPreviewCachedForPath(photo, {198, 132}));
}

TEST_F(AppFacadeTest, FetchesForTheScreens) {
    // Never an image of another path; the pair always on the main thread, later.
    std::vector<DisplayImage> fetched;
    app->fetchCachedImageWithPath(photo, {198, 132}, [&](const DisplayImage& image) { fetched.push_back(image); });
    std::atomic<bool> pairDone{false};
    bool onMain = false;
    DisplayImage original, processed;
    app->getOrigAndProcImageForPath(photo, {300, 300}, [&](const std::string& p, const DisplayImage& o, const DisplayImage& q) {
        onMain = mainQueue().isCurrent();
        EXPECT_EQ(p, photo);
        original = o, processed = q;
        pairDone = true;
    });
    EXPECT_FALSE(pairDone);
    ASSERT_TRUE(waitUntil([&] { return pairDone.load() && !fetched.empty(); }));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(original);
    EXPECT_TRUE(processed);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(fetched[0]);

    std::atomic<int> thumbs{0};
    app->cacheThumbnailForPath(other, [&](const std::string& p, const DisplayImage& image) {
        EXPECT_EQ(p, other);
        EXPECT_TRUE(image);
        EXPECT_TRUE(mainQueue().isCurrent());
        ++thumbs;
    });
    app->cacheBlurredThumbnailForPath(other, [&](const std::string& p, const DisplayImage&) {
        EXPECT_EQ(p, other);
        EXPECT_TRUE(mainQueue().isCurrent());
        ++thumbs;
    });
    ASSERT_TRUE(waitUntil([&] { return thumbs.load() == 2; }));
}

TEST(AppFacadeClass, ModeVersionAndFirstLaunch) {
    EXPECT_FALSE(GWApp::isPhotosExtension());
    EXPECT_FALSE(GWApp::isPluginMode());
    EXPECT_EQ(GWApp::name(), "Glintwell");
    EXPECT_FALSE(GWApp::hasNewAPI());  // 1.0.10
    GWApp::setWasFirstLaunched(true);
    EXPECT_TRUE(GWApp::wasFirstLaunched());
    GWApp::setWasFirstLaunched(false);
    EXPECT_FALSE(GWApp::wasFirstLaunched());
}

}  // namespace
}  // namespace gw
