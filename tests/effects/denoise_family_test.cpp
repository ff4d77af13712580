// The denoise family on a real photo with known noise: each effect raises the PSNR against
// the clean photo, leaves thumbnails alone, and the automatic RAW colour denoise stays out
// below its start noise level.
#include "effects_test_support.h"

#include <cmath>
#include <filesystem>
#include <random>

#include "effects/GWEffectClasses.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"
#include "engine/GWLayer.h"
#include "platform/keyed_archive.h"

namespace fxtest {
namespace {

const char* kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

GWImagePtr cleanPhoto() {
    if (!std::filesystem::exists(kCoffee)) return nullptr;
    auto decoded = GWImage::imageWithPath(kCoffee);
    return decoded ? decoded->GWImageConstrainedToSize({120, 120}) : nullptr;
}

// Gaussian noise of sigma 0.06 on R, G, B at a fixed seed, alpha kept.
GWImagePtr withNoise(const GWImagePtr& clean) {
    auto noisy = clean->copy();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.06f);
    for (size_t i = 0; i < floatCount(*noisy); ++i)
        if (i % 4 != 0) noisy->data()[i] += noise(rng);
    return noisy;
}

double psnr(const GWImage& a, const GWImage& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < floatCount(a); ++i)
        if (i % 4 != 0) {
            const double d = double(a.data()[i]) - double(b.data()[i]);
            sum += d * d;
            ++count;
        }
    return 10 * std::log10(1.0 / (sum / double(count)));
}

GWEffectPtr effectWith(const std::string& className, const std::string& identifier, float value) {
    GWRegisterEffectClasses();
    auto effect = std::dynamic_pointer_cast<GWEffect>(ArchiveClassRegistry::shared().create(className));
    if (!effect) return nullptr;
    auto p = effect->parameterWithIdentifier(identifier);
    if (!p) return nullptr;
    p->setValue(value);
    return effect;
}

TEST(DenoiseFamily, EachDenoiseRaisesThePSNROfANoisyPhoto) {
    auto clean = cleanPhoto();
    if (!clean) GTEST_SKIP() << "python3-skimage not installed";
    auto noisy = withNoise(clean);
    const double before = psnr(*noisy, *clean);
    // Each must add near what it reaches here (about three quarters of the measured gain in the
    // comment), so a halved gain from a wrong amount mapping or guide shows.
    struct Case {
        const char* effect;
        const char* identifier;
        float value;
        double gain;
    };
    const Case cases[] = {
        {"GWDenoiseSmoothEffect", "GWDenoiseSmoothEffect_Amount", 80, 1.9},          // 2.55
        {"GWDenoiseRNDEffect", "GWDenoiseRNDEffect_Amount", 80, 3.0},                // 4.05
        {"GWDenoiseEffect", "GWDenoiseEffect_Amount", 80, 0.6},                      // 0.82 (amount 0.72 oversmooths)
        {"GWDenoiseColorEffect", "GWDenoiseColorEffect_Amount", 80, 1.6},            // 2.16
        {"GWDenoiseColorPreprEffect", "GWDenoiseColorPreprEffect_Amount", 60, 1.5},  // 1.99
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        auto effect = effectWith(c.effect, c.identifier, c.value);
        ASSERT_TRUE(effect);
        GWPreprocessor preprocessor;
        configure(preprocessor, noisy);
        auto out = runInPlace(*effect, noisy, preprocessor);
        for (size_t i = 0; i < floatCount(*out); ++i) ASSERT_TRUE(std::isfinite(out->data()[i])) << i;
        EXPECT_GT(psnr(*out, *clean), before + c.gain) << "before " << before;
        // On the thumbnail the effect leaves the pixels as they were.
        auto same = noisy->copy();
        effect->processImage(same, same, same, preprocessor);
        EXPECT_EQ(pixels(*same), pixels(*noisy));
    }
}

// The FPDB denoise blurs the square of radius trunc(a x 100 + 1) around each pixel in both
// directions: at Amount 50 (radius 51) the square holds all of a 37 x 23 image, so every pixel
// becomes the image's mean, alpha included.
TEST(DenoiseFamily, FPDBBlursBothDirections) {
    auto photo = makeImage(37, 23, [](int x, int y, float* p) {
        p[0] = 0.5f + 0.01f * float(x % 5), p[1] = 0.02f * float(x), p[2] = 0.03f * float(y), p[3] = float((x * y) % 7) / 7;
    });
    double mean[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < floatCount(*photo); ++i) mean[i % 4] += photo->data()[i] / (37.0 * 23.0);
    auto effect = effectWith("GWDenoiseFPDBEffect", "GWDenoiseFPDBEffect_Amount", 50);
    ASSERT_TRUE(effect);
    GWPreprocessor preprocessor;
    configure(preprocessor, photo);
    auto out = runInPlace(*effect, photo, preprocessor);
    for (size_t i = 0; i < floatCount(*out); ++i) ASSERT_NEAR(out->data()[i], mean[i % 4], 1e-5) << i;
}

// The coarse denoise works on the detail above a smooth base: a flat image has no detail,
// so it comes back as it was (alpha set to 1).
TEST(DenoiseFamily, CoarseDenoiseKeepsAFlatImage) {
    auto flat = makeFlat(40, 30, 0.5f, 0.6f, 0.4f, 0.2f);
    auto effect = effectWith("GWDenoiseCoarseEffect", "GWDenoiseCoarseEffect_Amount", 80);
    ASSERT_TRUE(effect);
    GWPreprocessor preprocessor;
    configure(preprocessor, flat);
    auto out = runInPlace(*effect, flat, preprocessor);
    for (size_t i = 0; i < floatCount(*out); ++i)
        EXPECT_NEAR(out->data()[i], i % 4 == 0 ? 1.0f : flat->data()[i], 1e-4) << i;
}

// Noise of sigma 0.05 on R, G, B of a smooth gradient and of a flat image: the coarse
// denoise gives a higher PSNR against the clean image at every amount. Only the luma is
// denoised, so with the chroma noise left the gain cannot exceed about 1.1 dB.
TEST(DenoiseFamily, CoarseDenoiseRaisesThePSNROfNoisySyntheticImages) {
    const int w = 96, h = 80;
    const GWImagePtr cleanImages[] = {
        makeImage(w, h, [](int x, int y, float* p) {
            p[0] = 1, p[1] = 0.2f + 0.6f * float(x) / w, p[2] = 0.3f + 0.4f * float(y) / h, p[3] = 0.5f;
        }),
        makeFlat(w, h, 1, 0.45f, 0.5f, 0.4f),
    };
    for (const auto& clean : cleanImages) {
        auto noisy = clean->copy();
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (size_t i = 0; i < floatCount(*noisy); ++i)
            if (i % 4 != 0) noisy->data()[i] += noise(rng);
        const double before = psnr(*noisy, *clean);
        for (float amount : {20.0f, 50.0f, 80.0f}) {
            SCOPED_TRACE(amount);
            auto effect = effectWith("GWDenoiseCoarseEffect", "GWDenoiseCoarseEffect_Amount", amount);
            ASSERT_TRUE(effect);
            GWPreprocessor preprocessor;
            configure(preprocessor, noisy);
            auto out = runInPlace(*effect, noisy, preprocessor);
            const double after = psnr(*out, *clean);
            EXPECT_GT(after, before + 0.5) << "before " << before;
        }
    }
}

// At a noise level at or below StartColor the automatic RAW colour denoise gives back the
// input (alpha set to 1); at the defaults the engine would not run it at all.
TEST(DenoiseFamily, AutomaticRawColourDenoiseFadesInWithTheNoiseLevel) {
    auto clean = cleanPhoto();
    if (!clean) GTEST_SKIP() << "python3-skimage not installed";
    auto noisy = withNoise(clean);
    GWAutoDenoiseColorRawEffect effect;
    EXPECT_FALSE(effect.hasChangedValues());
    GWPreprocessor preprocessor;
    configure(preprocessor, noisy);
    preprocessor.noiseLevel = 50;
    auto quiet = runInPlace(effect, noisy, preprocessor);
    for (size_t i = 0; i < floatCount(*quiet); ++i)
        EXPECT_NEAR(quiet->data()[i], i % 4 == 0 ? 1.0f : noisy->data()[i], 1e-6) << i;
    ASSERT_TRUE(preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, false));
    preprocessor.noiseLevel = 65;
    auto loud = runInPlace(effect, noisy, preprocessor);
    EXPECT_NE(pixels(*loud), pixels(*quiet));
    for (size_t i = 0; i < floatCount(*loud); ++i) ASSERT_TRUE(std::isfinite(loud->data()[i])) << i;
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

// Every group of the family, read back from the archive with every slider moved, renders a
// small photo effect by effect into finite values of the same size.
TEST(DenoiseFamily, ArchivedGroupsRenderFiniteImages) {
    auto clean = cleanPhoto();
    if (!clean) GTEST_SKIP() << "python3-skimage not installed";
    auto photo = withNoise(clean->GWImageConstrainedToSize({48, 48}));
    for (const char* name : {"GWCFAProcessingGroup", "GWRawDenoiseGroup", "GWAutoDenoiseRawGroup", "GWDenoiseGroup",
                             "GWDenoiseCoarseGroup", "GWDenoiseColorGroup", "GWDenoiseSmoothGroup", "GWDenoiseRNDGroup",
                             "GWDenoiseFPDBGroup"}) {
        SCOPED_TRACE(name);
        GWRegisterEffectClasses();
        auto groups = GWLayer::makeGroups({name});
        ASSERT_EQ(groups.size(), 1u);
        for (auto& e : groups[0]->effects())
            for (auto& p : e->parameters())
                if (!p->identifier().empty()) p->setValue(p->minValue() + 0.4f * (p->maxValue() - p->minValue()));
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWGroup>(KeyedArchiver::archivedData(ArchiveItem(groups[0])));
        ASSERT_TRUE(back.ok());
        GWPreprocessor preprocessor;
        configure(preprocessor, photo);
        preprocessor.noiseLevel = 60;
        auto work = photo->copy();
        for (auto& e : (*back)->effects()) {
            e->processImage(work, work, nullptr, preprocessor);
            for (size_t i = 0; i < floatCount(*work); ++i) ASSERT_TRUE(std::isfinite(work->data()[i])) << e->className();
        }
        EXPECT_EQ(work->imageWidth(), photo->imageWidth());
    }
}

// A render smaller than the crop's width skips the CFA colour work: the input comes back and
// the denoised-colour copy is still filled.
TEST(DenoiseFamily, CFAColourDenoiseSkipsRendersBelowTheCropWidth) {
    auto photo = makeImage(20, 16, [](int x, int y, float* p) {
        p[0] = 0.5f, p[1] = 0.1f * float(x % 7), p[2] = 0.05f * float(y % 9), p[3] = 0.3f;
    });
    GWRawDenoiseColorOrgEffect effect;
    effect.parameterWithIdentifier("GWRawDenoiseColorEffect_AmountColor")->setValue(80);
    GWPreprocessor preprocessor;
    preprocessor.setImage(photo, photo, Size{80, 64}, Rect{{0, 0}, Size{80, 64}}, neutralCamData(), {});
    auto out = runInPlace(effect, photo, preprocessor);
    EXPECT_EQ(pixels(*out), pixels(*photo));
    auto cached = preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(pixels(*cached), pixels(*photo));
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

// The cached render hands the effect a buffer of its own: where it denoises nothing (the
// thumbnail, an amount of 0) that buffer is the input, and where it denoises, the alpha
// stays. A flat picture is its own denoised self, so (1, .5, .4, .3) comes back.
TEST(DenoiseFamily, RNDDenoiseInTheCachedRenderGivesItsInputBack) {
    GWRegisterEffectClasses();
    const Size size{24, 24};
    auto flat = makeFlat(24, 24, 1.0f, 0.5f, 0.4f, 0.3f);
    auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"GWDenoiseRNDGroup"}));
    ASSERT_EQ(layer->groups().size(), 1u);
    layer->setCanRecieveNotification(false);
    auto amount = layer->groups()[0]->effects().back()->parameterWithIdentifier("GWDenoiseRNDEffect_Amount");
    ASSERT_TRUE(amount);
    amount->setValue(60);
    EXPECT_EQ(layer->cachePolicy(), 0);
    layer->prepareForCamData(flat->camData());
    layer->configureWithSize(size);
    layer->setInputImage(flat, flat, size, Rect{{0, 0}, size}, nullptr, {});
    layer->setThumbnail(flat->copy(), flat, size, {});
    layer->prepareForProcess();
    GWImagePtr image, thumbnail;
    ASSERT_TRUE(layer->getOutputImage(&image, &thumbnail));
    ASSERT_TRUE(image);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(pixels(*thumbnail), pixels(*flat));
    for (size_t i = 0; i < floatCount(*image); i += 4) {
        ASSERT_EQ(image->data()[i], 1.0f) << i / 4;
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(image->data()[i + c], flat->data()[i + c], 1e-5f) << i / 4;
    }

    // At 0 the effect, called by itself, gives its input back too.
    amount->setValue(0);
    auto out = flat->copy();
    std::fill(out->data(), out->data() + floatCount(*out), -1.0f);
    GWPreprocessor preprocessor;
    layer->groups()[0]->effects().back()->processImage(flat, out, nullptr, preprocessor);
    EXPECT_EQ(pixels(*out), pixels(*flat));
}

// The colour denoise with the colourfulness mask counts the widened tiles it would cover:
// tiles of at most 512 pixels, each grown by 8 where the image goes on.
TEST(DenoiseFamily, ColourDenoiseWithMaskEstimatesTheWidenedTileAreas) {
    struct Case {
        int width, height;
        int64_t work;
    };
    const Case cases[] = {
        // Four tiles of 512, each widened by 8 towards the middle: 4 x 520 x 520.
        {1024, 1024, 4 * 520 * 520},
        // Columns of 500 and rows of 300, each widened to 508 x 308.
        {1000, 600, 4 * 508 * 308},
        // One tile, no neighbour to widen towards: the image's own area.
        {100, 50, 100 * 50},
    };
    GWDenoiseColorPreprEffect effect;
    GWPreprocessor preprocessor;
    for (const Case& c : cases)
        EXPECT_EQ(effect.estimatedWorkImage(makeFlat(c.width, c.height, 1, 0.5f, 0.5f, 0.5f), preprocessor), c.work)
            << c.width << " x " << c.height;
}

}  // namespace
}  // namespace fxtest
