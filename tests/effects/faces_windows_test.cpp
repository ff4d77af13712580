// The face effects computed on windows around the faces against the same effects computed
// over the whole image in one window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"
#include "effects/faces/GWFaceProcessingEyesEffect.h"
#include "effects/faces/GWFaceProcessingMouthEffect.h"
#include "effects/faces/GWFaceProcessingSHEffect.h"
#include "effects/faces/GWFaceProcessingShineEffect.h"
#include "effects/faces/face_effect_support.h"
#include "face_fixtures.h"

namespace {

using namespace gw;

struct WindowCase {
    std::string name;
    std::function<GWEffectPtr()> make;
    std::vector<std::pair<std::string, float>> values;
};

const std::vector<WindowCase>& cases() {
    static const std::vector<WindowCase> list = {
        {"shadows/highlights", [] { return std::make_shared<GWFaceProcessingSHEffect>(); },
         {{"GWFaceProcessingSHEffect_Shadows", 60}, {"GWFaceProcessingSHEffect_Highlights", -40}}},
        {"eyes and dark circles", [] { return std::make_shared<GWFaceProcessingEyesEffect>(); },
         {{"GWFaceProcessingEyesEffect_ContrastBrow", 60}, {"GWFaceProcessingEyesEffect_StructureBrow", 60},
          {"GWFaceProcessingEyesEffect_Exposure", 80}, {"GWFaceProcessingEyesEffect_Contrast", 50},
          {"GWFaceProcessingEyesEffect_Structure", 50}, {"GWFaceProcessingEyesEffect_Dark Circles", 80}}},
        {"mouth", [] { return std::make_shared<GWFaceProcessingMouthEffect>(); },
         {{"GWFaceProcessingMouthEffect_Structure", 60}, {"GWFaceProcessingMouthEffect_Contrast", 60},
          {"GWFaceProcessingMouthEffect_Whitening", 80}}},
        {"clean skin", [] { return std::make_shared<GWFaceProcessingCleanSkinEffect>(); },
         {{"GWFaceProcessingCleanSkinEffect_Smooth", 70}}},
        {"shine", [] { return std::make_shared<GWFaceProcessingShineEffect>(); },
         {{"GWFaceProcessingShineEffect_Amount", 100}, {"GWFaceProcessingShineEffect_SmoothT", 60}}},
    };
    return list;
}

// Resets the whole-image switch when a test ends, failed or not.
struct WholeImage {
    WholeImage() { faceeffects::setWholeImageWindows(true); }
    ~WholeImage() { faceeffects::setWholeImageWindows(false); }
};

// The windows' box means sum from the window's edge instead of the image's: each guided filter
// can move a value by its rounding (2e-5 at most, see the kernel's box test), and the effects'
// structure gains (up to 4) and cascades (up to three filters) scale that up. On these scenes
// the sums happen to be exact and the windows give the whole image's bits.
constexpr float kTolerance = 4e-4f;

// Two faces far apart in a photo wide enough for windows of their own, one near the left
// border so its window is clipped, and one in a corner.
struct Scene {
    static constexpr int kW = 1100, kH = 760;
    GWImagePtr image = facefx::texturedImage(kW, kH, 0.08f, 21);
    GWPreprocessor preprocessor;
    Scene(std::vector<GWFacePtr> faces) { facefx::configure(preprocessor, image, std::move(faces)); }
};

void expectWindowsMatchTheWholeImage(Scene& scene) {
    for (const WindowCase& c : cases()) {
        SCOPED_TRACE(c.name);
        GWEffectPtr windowed = c.make(), reference = c.make();
        const GWImagePtr got = facefx::runInPlace(*windowed, c.values, scene.image, scene.preprocessor);
        GWImagePtr want;
        {
            WholeImage whole;
            want = facefx::runInPlace(*reference, c.values, scene.image, scene.preprocessor);
        }
        const size_t n = size_t(Scene::kW) * Scene::kH;
        const float *g = got->data(), *w = want->data(), *in = scene.image->data();
        float worst = 0;
        size_t changed = 0, keptOutside = 0;
        for (size_t i = 0; i < n * 4; ++i) {
            worst = std::max(worst, std::fabs(g[i] - w[i]));
            if (w[i] != in[i]) {
                ++changed;
            } else if (std::memcmp(&g[i], &in[i], sizeof(float)) == 0) {
                ++keptOutside;
            }
        }
        EXPECT_GT(changed, 1000u) << "the effect must do something for the comparison to mean anything";
        EXPECT_LE(worst, kTolerance);
        // Where the whole-image effect leaves a value alone, the windows do too, bit for bit.
        EXPECT_EQ(keptOutside, n * 4 - changed);
    }
}

TEST(FaceEffectWindows, TwoFacesApartMatchTheWholeImageEffects) {
    Scene scene({facefx::makeFace(facefx::syntheticFace(10, 200, 240), 0.3f),
                 facefx::makeFace(facefx::syntheticFace(760, 20, 260), 0.5f)});
    expectWindowsMatchTheWholeImage(scene);
}

TEST(FaceEffectWindows, OverlappingFacesShareOneWindow) {
    Scene scene({facefx::makeFace(facefx::syntheticFace(300, 250, 260), 0.3f),
                 facefx::makeFace(facefx::syntheticFace(520, 300, 240), 0.5f)});
    expectWindowsMatchTheWholeImage(scene);
}

TEST(FaceEffectWindows, WindowsAreDisjointAndHoldEveryFace) {
    Scene scene({facefx::makeFace(facefx::syntheticFace(10, 200, 240)),
                 facefx::makeFace(facefx::syntheticFace(760, 20, 260)),
                 facefx::makeFace(facefx::syntheticFace(700, 60, 200))});
    const faceeffects::Frame frame(*scene.image, scene.preprocessor);
    const auto windows =
        faceeffects::faceWindows(frame, scene.preprocessor.faces(), {GWFace::Region::Face}, 1.1f, 30);
    ASSERT_EQ(2u, windows.size());
    std::vector<size_t> seen;
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto& a = windows[i].box;
        EXPECT_TRUE(a.x0 >= 0 && a.y0 >= 0 && a.x1 <= Scene::kW && a.y1 <= Scene::kH);
        for (size_t j = i + 1; j < windows.size(); ++j) {
            const auto& b = windows[j].box;
            EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1);
        }
        seen.insert(seen.end(), windows[i].faces.begin(), windows[i].faces.end());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<size_t>{0, 1, 2}), seen);
}

}  // namespace
