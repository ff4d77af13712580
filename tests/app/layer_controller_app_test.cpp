// The layer controller with the application's parts: preset previews made from the built-in
// preset on the real groups, the state manager's active layer, and the probe that renders an
// archived stack.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>

#include "app/GWApp.h"
#include "app/GWPreset.h"
#include "app/GWSuperPreset.h"
#include "effects/GWEffectClasses.h"
#include "engine/GWLayerController.h"
#include "engine/GWMask.h"
#include "image/GWImage.h"
#include "platform/bundle.h"
#include "platform/file_io.h"
#include "platform/process_launch.h"
#include "platform/queue.h"

namespace gw {
namespace {

const char* const kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

struct Scratch {
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("gw-stack-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

enum class Sliders { Minimum, Default, Maximum };

// The built-in JPEG preset's engine values with every slider at one end or at its default,
// arranged by the group of the layer that owns each one, written as a user preset file and
// read back.
std::shared_ptr<GWPreset> userPresetFrom(Sliders at, const std::string& name, const GWLayer& layer,
                                         const std::filesystem::path& folder) {
    auto path = Bundle::pathForResource("Enhance-JPEG", "gwsp", "Super Presets");
    if (!path) return nullptr;
    auto superPreset = GWSuperPreset::initWithPath(path->string());
    if (!superPreset) return nullptr;
    std::map<std::string, double> positions;
    for (auto& slider : superPreset->superParameters())
        positions[slider->identifier()] = at == Sliders::Minimum   ? slider->minValue()
                                          : at == Sliders::Maximum ? slider->maxValue()
                                                                   : slider->defaultValue();
    superPreset->updateSuperParametersValues(positions);
    const GWParametersValues values = superPreset->properParametersValues();
    GWPresetParameters byGroup;
    for (auto& g : layer.groups())
        for (auto& p : g->parameters()) {
            auto it = values.find(p->identifier());
            if (p->canBeAddedToPreset() && it != values.end()) byGroup[g->identifier()][it->first] = it->second;
        }
    const std::string file = (folder / name).string();
    {
        auto preset = GWPreset::initWithPath(file);
        if (!preset) return nullptr;
        preset->setParameters(byGroup);
        if (!preset->save()) return nullptr;
    }
    return GWPreset::initWithPath(file);
}

bool runMainUntil(const std::function<bool()>& done) { return mainQueue().runUntil(done, std::chrono::seconds(120)); }

}  // namespace

TEST(LayerControllerApp, PresetPreviewsAnswerInTheOrderAskedWithEachPresetsValues) {
    GWRegisterEffectClasses();
    Scratch scratch;
    auto photo = GWImage::imageWithPath(kCoffee);
    ASSERT_TRUE(photo);
    photo = photo->GWImageConstrainedToSize({150, 100});
    auto c = std::make_shared<GWLayerController>();
    c->setImage(photo);
    auto bottom = c->layers().at(0);
    ASSERT_GT(bottom->groups().size(), 10u);  // the engine's own group list
    std::weak_ptr<GWLayer> weak = bottom;
    c->setActiveLayerProvider([weak] { return weak.lock(); });
    c->setPresetPreviewSize({48, 32});

    const std::vector<std::string> names{"Low", "Standard", "High"};
    std::vector<std::shared_ptr<GWPreset>> presets;
    for (Sliders at : {Sliders::Minimum, Sliders::Default, Sliders::Maximum}) {
        const std::string& n = names[presets.size()];
        presets.push_back(userPresetFrom(at, n, *bottom, scratch.path));
        ASSERT_TRUE(presets.back()) << n;
        ASSERT_FALSE(presets.back()->parameters().empty()) << n;
    }
    std::vector<std::pair<size_t, GWImagePtr>> answers;
    for (size_t i = 0; i < presets.size(); ++i)
        c->getThumbnailPreviewForPreset(presets[i]->parameters(),
                                        [&answers, i](GWImagePtr image, GWImagePtr) { answers.emplace_back(i, image); });
    ASSERT_TRUE(runMainUntil([&] { return answers.size() == presets.size(); }));

    // Reference: a fresh layer of the same groups takes the preset's values the way the
    // processing road does (one flat dictionary), every group on, over the same tile.
    auto tileLayer = c->presetPreviewLayer();
    ASSERT_TRUE(tileLayer);
    GWPreprocessor& tilePre = tileLayer->imagePreprocessor();
    std::vector<GWImagePtr> previews;
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_EQ(answers[i].first, i);
        const GWImagePtr& preview = answers[i].second;
        ASSERT_TRUE(preview) << names[i];
        ASSERT_EQ(preview->size(), (Size{48, 32}));
        GWParametersValues flat;
        for (auto& [group, values] : presets[i]->parameters()) flat.insert(values.begin(), values.end());
        auto reference = GWLayer::quenmoreLayer(photo->camData());
        for (auto& g : reference->groups()) g->setEnabled(true);
        reference->updateParametersWithParametersValues(flat);
        reference->prepareForCamData(photo->camData());
        reference->configureWithSize(photo->size());
        reference->setInputImage(tilePre.image()->copy(), tilePre.blendImage()->copy(), tilePre.originalSize(),
                                 tilePre.cropRect(), c->cropDescription(), {});
        reference->setCachePolicy(1);
        GWImagePtr expected;
        ASSERT_TRUE(reference->getOutputImage(&expected, nullptr));
        ASSERT_EQ(std::memcmp(preview->data(), expected->data(), 48 * 32 * 16), 0) << names[i];
        previews.push_back(preview);
    }
    // The presets differ, so the order of the answers is the order asked.
    EXPECT_NE(std::memcmp(previews[0]->data(), previews[1]->data(), 48 * 32 * 16), 0);
    EXPECT_NE(std::memcmp(previews[1]->data(), previews[2]->data(), 48 * 32 * 16), 0);
    mainQueue().drain();
}

TEST(LayerControllerApp, TheActiveLayerIsTheStateManagersUnlessTheControllerHasItsOwn) {
    auto c = std::make_shared<GWLayerController>();
    EXPECT_EQ(c->activeLayer(), GWApp::appStateManager()->activeLayer());
    auto own = GWLayer::quenmoreLayer(neutralCamData());
    c->setActiveLayerProvider([own] { return own; });
    EXPECT_EQ(c->activeLayer(), own);
}

// Two layers of the real final group over the real photo: the bottom passes the photo, the
// top multiplies the photo by itself and shows through a mask full on the left half. The
// probe reads the archive written here and writes the render as a 16-bit TIFF.
TEST(LayerStackProbe, RendersAnArchivedTwoLayerStackWithEachHalfFromItsOwnLayer) {
    GWRegisterEffectClasses();
    Scratch scratch;
    auto photo = GWImage::imageWithPath(kCoffee);
    ASSERT_TRUE(photo);
    auto c = std::make_shared<GWLayerController>();
    c->setLayerFactory([](const cam_data_t&) { return GWLayer::initWithGroups(GWLayer::makeGroups({"GWFinalGroup"})); });
    c->setImage(photo);
    auto bottom = c->layers().at(0);
    auto top = c->addLayerAboveLayer(bottom);
    ASSERT_TRUE(top);
    top->setUseOriginalSource(true);
    top->setBlendMode(4);  // multiply
    const int w = int(photo->imageWidth()), h = int(photo->imageHeight());
    auto mask = GWMask::initWithSize(photo->size());
    ValueData bytes(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = x < w / 2 ? 255 : 0;
    mask->setUndoData(bytes, GWMaskBounds{0, 0, w, h});
    top->setMask(mask);
    const auto archive = scratch.path / "stack.archive";
    ASSERT_FALSE(writeFileAtomically(archive, KeyedArchiver::archivedData(ArchiveItem(c))));
    mainQueue().drain();

    const auto out = scratch.path / "stack.tif";
    std::promise<int> exited;
    auto failure = launchProcess({GW_GWPROBE_PATH, "stack", archive.string(), kCoffee, "--out", out.string()},
                                 [&exited](int status) { exited.set_value(status); });
    ASSERT_FALSE(failure) << failure->description;
    ASSERT_EQ(exited.get_future().get(), 0);

    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_TRUE(tif);
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    ASSERT_EQ(tw, uint32_t(w));
    ASSERT_EQ(th, uint32_t(h));
    std::vector<uint16_t> row(size_t(w) * 3);
    auto quantised = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); };
    for (int y = 0; y < h; ++y) {
        ASSERT_GE(TIFFReadScanline(tif, row.data(), uint32_t(y), 0), 0);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const float p = std::clamp(photo->data()[(size_t(y) * w + x) * 4 + 1 + k], 0.0f, 1.0f);
                // Right: the bottom's photo. Left: the product p x p over it by 255 / 256.
                const float expected = x < w / 2 ? p + (p * p - p) * (255.0f / 256.0f) : p;
                ASSERT_NEAR(int(row[size_t(x) * 3 + k]), quantised(expected), 1) << x << "," << y << " channel " << k;
            }
    }
    TIFFClose(tif);
}

}  // namespace gw
