// The CFA-domain colour denoise paths of GWRawDenoiseColorEffect (the Bayer-plane path that
// the Org effect runs and the decorrelated-plane path) and the two diagnostic views of the
// mosaic helper, on synthetic mosaics whose planes are known.
#include "effects_test_support.h"

#include <cmath>
#include <random>

#include "effects/rawdenoise/GWCFAHelper.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"

namespace fxtest {
namespace {

int reflected(int k, int n) {
    if (k < 0) k = -k;
    if (k >= n) k = 2 * n - k - 2;
    return std::clamp(k, 0, n - 1);
}

// The colour of every red, green and blue site of the flat mosaics below.
constexpr float kR = 0.6f, kG = 0.4f, kB = 0.2f;

// The decorrelated planes of a flat mosaic, worked out from the forward transform.
constexpr float kC1 = 0.5f * (0.541f * kR + 0.436f * 2 * kG + 0.572f * kB);
constexpr float kC2 = -0.794f * kR + 0.107f * 2 * kG + 0.588f * kB + 0.5f;
constexpr float kC3 = -0.276f * kR + 0.546f * 2 * kG - 0.572f * kB + 0.25f;
constexpr float kC4 = 0.5f;

// Each site's value in its own channel, the others hold something the helper must not read.
GWImagePtr flatMosaic(int w, int h) { return makeFlat(w, h, 0.3f, kR, kG, kB); }

// Checks the quadrant layout of a diagnostic view: plane k's sample (i, a) at
// ((k & 1) x w/2 + i, (k >> 1) x h/2 + a), clipped to half the size, alpha untouched.
template <class Expected>
void expectQuadrants(const GWImage& view, const Expected& expected, int cw, int ch, float tolerance) {
    const int w = int(view.imageWidth()), h = int(view.imageHeight());
    const int qw = std::min(cw, w / 2), qh = std::min(ch, h / 2);
    for (int k = 0; k < 4; ++k)
        for (int a = 0; a < qh; ++a)
            for (int i = 0; i < qw; ++i) {
                const int x = (k & 1) * (w / 2) + i, y = (k >> 1) * (h / 2) + a;
                const float* p = view.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                const float v = expected(k, i, a);
                ASSERT_NEAR(p[1], v, tolerance) << k << " " << i << " " << a;
                ASSERT_EQ(p[1], p[2]);
                ASSERT_EQ(p[1], p[3]);
                ASSERT_EQ(p[0], 0.3f);
            }
}

// Bayer view of a position-coded image: each quadrant holds the source samples of its site,
// read through the 2-pixel reflected border; the column beyond the quadrants stays as it was.
TEST(RawColorDenoisePaths, BayerViewShowsEachSiteInItsQuadrant) {
    const int w = 13, h = 10;
    auto image = makeImage(w, h, [](int x, int y, float* p) {
        p[0] = 0.3f, p[1] = 0.01f * float(x + 13 * y), p[2] = 0.5f + 0.003f * float(x * y), p[3] = 0.002f * float(x);
    });
    GWCFAHelper helper(*image, nullptr);
    ASSERT_EQ(helper.dx, 0);
    ASSERT_EQ(helper.dy, 0);
    auto view = makeFlat(w, h, 0.3f, -1, -1, -1);
    helper.debugChannelsToImage(view->data());
    const GWImage& src = *image;
    expectQuadrants(*view, [&](int k, int i, int a) {
        const int x = reflected(2 * i - 2 + (k & 1), w), y = reflected(2 * a - 2 + (k >> 1), h);
        const int channel = k == 0 ? 1 : (k == 3 ? 3 : 2);
        return src.data()[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(channel)];
    }, helper.channelWidth, helper.channelHeight, 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(view->data()[(size_t(y) * w + 12) * 4 + 1], -1) << y;
}

TEST(RawColorDenoisePaths, DecorrelatedViewOfAFlatMosaic) {
    auto image = flatMosaic(12, 10);
    GWCFAHelper helper(*image, nullptr);
    helper.convertChannels();
    auto view = makeFlat(12, 10, 0.3f, -1, -1, -1);
    helper.debugConvChannelsToImage(view->data());
    const float c[4] = {kC1, kC2, kC3, kC4};
    expectQuadrants(*view, [&](int k, int, int) { return c[k]; }, helper.channelWidth, helper.channelHeight, 1e-6f);
}

// The effect with a chosen diagnostic view, as a layer holding such an effect would show it.
class ShowingColorEffect : public GWRawDenoiseColorEffect {
public:
    explicit ShowingColorEffect(int show) : show_(show) {}
    int showChannels() const override { return show_; }

private:
    int show_;
};

using Path = void (GWRawDenoiseColorEffect::*)(const GWImagePtr&, const GWImagePtr&, const GWImagePtr&,
                                              GWPreprocessor&);
const struct {
    const char* name;
    Path path;
} kPaths[] = {{"Bayer planes", &GWRawDenoiseColorEffect::processImageORG},
              {"decorrelated planes", &GWRawDenoiseColorEffect::_processImage}};

void moveSliders(GWEffect& effect) {
    effect.parameters()[1]->setValue(80);  // Amount
    effect.parameters()[2]->setValue(30);  // Smooth
}

// A flat mosaic has no colour noise: both paths give the flat colour back and cache it, and
// the diagnostic views show the (unchanged) planes.
TEST(RawColorDenoisePaths, FlatMosaicIsAFixedPointOfBothPaths) {
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        for (int show : {0, 1, 2}) {
            SCOPED_TRACE(show);
            ShowingColorEffect effect(show);
            moveSliders(effect);
            auto image = flatMosaic(24, 20);
            GWPreprocessor preprocessor;
            configure(preprocessor, image);
            (effect.*path.path)(image, image, nullptr, preprocessor);
            if (show == 0) {
                for (size_t i = 0; i < floatCount(*image); i += 4) {
                    ASSERT_NEAR(image->data()[i + 1], kR, 1e-4) << i;
                    ASSERT_NEAR(image->data()[i + 2], kG, 1e-4) << i;
                    ASSERT_NEAR(image->data()[i + 3], kB, 1e-4) << i;
                }
            } else {
                const float bayer[4] = {kR, kG, kG, kB}, conv[4] = {kC1, kC2, kC3, kC4};
                const float* planes = show == 1 ? bayer : conv;
                // Alpha: the Bayer path sets it to 1 only with its result, never for a view.
                const int cw = (24 + 4) / 2, ch = (20 + 4) / 2;
                expectQuadrants(*image, [&](int k, int, int) { return planes[k]; }, cw, ch, 1e-4f);
            }
            auto cached = preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, false);
            ASSERT_TRUE(cached);
            EXPECT_EQ(pixels(*cached), pixels(*image));
        }
    }
}

// Colour noise on a flat mosaic: either path leaves less chroma spread than the plain
// demosaic of the same mosaic, and keeps the mean colour.
TEST(RawColorDenoisePaths, BothPathsReduceColourNoise) {
    const int w = 64, h = 64;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.04f);
    auto noisy = makeImage(w, h, [&](int, int, float* p) {
        p[0] = 1, p[1] = kR + noise(rng), p[2] = kG + noise(rng), p[3] = kB + noise(rng);
    });
    auto chromaSpread = [&](const GWImage& image) {
        double sum = 0, sumSq = 0;
        size_t n = 0;
        for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x) {
                const float* p = image.data() + (size_t(y) * w + size_t(x)) * 4;
                const double cr = 0.5 * p[1] - 0.419 * p[2] - 0.081 * p[3];
                sum += cr, sumSq += cr * cr, ++n;
            }
        const double mean = sum / double(n);
        return std::make_pair(mean, std::sqrt(sumSq / double(n) - mean * mean));
    };
    auto plain = noisy->copy();
    GWCFAHelper(*noisy, nullptr).demosaicToImage(plain->data());
    const auto before = chromaSpread(*plain);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        GWRawDenoiseColorEffect effect;
        effect.parameterWithIdentifier("GWRawDenoiseColorEffect_AmountColor")->setValue(100);
        auto work = noisy->copy();
        GWPreprocessor preprocessor;
        configure(preprocessor, work);
        (effect.*path.path)(work, work, nullptr, preprocessor);
        const auto after = chromaSpread(*work);
        EXPECT_LT(after.second, 0.8 * before.second) << "before " << before.second;
        EXPECT_NEAR(after.first, before.first, 0.01);
    }
}

// The render below the crop's width and the thumbnail: the input comes back; only the first
// fills the denoised-colour cache.
TEST(RawColorDenoisePaths, DecorrelatedPathSkipsSmallRendersAndThumbnails) {
    auto photo = makeImage(20, 16, [](int x, int y, float* p) {
        p[0] = 0.5f, p[1] = 0.1f * float(x % 7), p[2] = 0.05f * float(y % 9), p[3] = 0.3f;
    });
    GWRawDenoiseColorEffect effect;
    moveSliders(effect);
    GWPreprocessor preprocessor;
    preprocessor.setImage(photo, photo, Size{80, 64}, Rect{{0, 0}, Size{80, 64}}, neutralCamData(), {});
    auto work = photo->copy();
    effect._processImage(work, work, nullptr, preprocessor);
    EXPECT_EQ(pixels(*work), pixels(*photo));
    auto cached = preprocessor.cachedImageForKey(GWDenoisedColorPixelsKey, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(pixels(*cached), pixels(*photo));

    GWPreprocessor fresh;
    configure(fresh, photo);
    auto thumb = photo->copy();
    effect._processImage(thumb, thumb, thumb, fresh);
    EXPECT_EQ(pixels(*thumb), pixels(*photo));
    EXPECT_FALSE(fresh.cachedImageForKey(GWDenoisedColorPixelsKey, false));
}

}  // namespace
}  // namespace fxtest
