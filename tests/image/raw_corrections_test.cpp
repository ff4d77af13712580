// Corrections of RAW decodes: normalisation, exposure against the preview, highlight
// reduction and clamping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/GWImage.h"

namespace {

std::shared_ptr<gw::GWImage> imageOf(int width, int height, const std::vector<float>& rgb) {
    auto* buffer = static_cast<float*>(std::malloc(size_t(width) * size_t(height) * 16));
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        buffer[i * 4] = 1.0f;
        for (size_t c = 0; c < 3; ++c) buffer[i * 4 + 1 + c] = rgb[i * 3 + c];
    }
    return gw::GWImage::initWithBuffer(buffer, width, height);
}

std::vector<float> gray(size_t count, float v) { return std::vector<float>(count * 3, v); }

float green(const gw::GWImage& image, size_t i) { return image.data()[i * 4 + 2]; }

// The count threshold is W x H x 800 / 36152320: 0 below 45191 pixels, 1 from there.
TEST(RawCorrections, NormalisationStretchesTheBrightestWellFilledBin) {
    struct Case {
        const char* name;
        int width;
        float expectedScale;   // for the 0.5 pixels
        float expectedBright;  // what the single 1.0 pixel becomes
    };
    const Case cases[] = {
        // T = 0: the lone 1.0 pixel fills bin 255, maxV = 255/256.
        {"45190 pixels", 45190, 256.0f / 255.0f, 256.0f / 255.0f},
        // T = 1: bin 255 holds one pixel, not more than T; bin 127 decides, maxV = 127/256,
        // and the lone pixel is capped at 2.
        {"45191 pixels", 45191, 256.0f / 127.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pixels = gray(size_t(c.width), 0.5f);
        pixels[3 * 100 + 1] = 1.0f;  // one pixel with m = 1.0
        auto image = imageOf(c.width, 1, pixels);
        image->normalizeImage();
        EXPECT_NEAR(green(*image, 0), 0.5f * c.expectedScale, 1e-6);
        EXPECT_NEAR(green(*image, 100), c.expectedBright, 1e-6);
        EXPECT_EQ(image->data()[0], 1.0f);  // alpha
    }
}

TEST(RawCorrections, NormalisationLeavesANearlyBlackImageAlone) {
    // Every pixel in bin 0: maxV = 0, which has no stretch.
    auto image = imageOf(64, 64, gray(64 * 64, 0.002f));
    image->normalizeImage();
    for (size_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(green(*image, i), 0.002f);
}

TEST(RawCorrections, ExposureMatchesThePreviewAndIsStored) {
    const int w = 64, h = 48;
    std::vector<float> pixels(size_t(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0.2f + 0.2f * float(i % 7) / 7.0f;
    auto image = imageOf(w, h, pixels);
    // The preview: the same scene half the size and 1.5 times brighter.
    const int pw = 32, ph = 24;
    std::vector<float> preview(size_t(pw) * ph * 4);
    {
        auto reduced = imageOf(w, h, pixels);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                for (int c = 0; c < 4; ++c) {
                    float sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += reduced->data()[(size_t(2 * y + dy) * w + size_t(2 * x + dx)) * 4 + size_t(c)];
                    preview[(size_t(y) * pw + size_t(x)) * 4 + size_t(c)] = c == 0 ? 1.0f : 1.5f * sum / 4.0f;
                }
    }
    std::vector<float> before(image->data(), image->data() + size_t(w) * h * 4);
    image->exposureAutoCorrectWithData(image->data(), w, h, preview.data(), pw, ph);
    const float m = image->exposure.exposureM;
    EXPECT_NEAR(m, 1.5f, 0.02f);
    for (size_t i = 0; i < size_t(w) * h; ++i) ASSERT_FLOAT_EQ(image->data()[i * 4 + 2], before[i * 4 + 2] * m);
}

TEST(RawCorrections, StoredExposureWithoutEstimateChangesNothing) {
    auto image = imageOf(8, 8, gray(64, 0.4f));
    // A zero record is what an image decoded without a preview would have carried.
    image->exposureAutoCorrectWithExData(image->data(), 8, 8, gw::auto_exposure_data_t{});
    EXPECT_EQ(green(*image, 5), 0.4f);
    image->exposureAutoCorrectWithExData(image->data(), 8, 8, gw::auto_exposure_data_t{0, 0, 2.0f, 0});
    EXPECT_FLOAT_EQ(green(*image, 5), 0.8f);
    // A preview larger than the image cannot be matched: the estimate is the identity.
    std::vector<float> preview(16 * 16 * 4, 0.5f);
    image->exposureAutoCorrectWithData(image->data(), 8, 8, preview.data(), 16, 16);
    EXPECT_EQ(image->exposure.exposureM, 1.0f);
    EXPECT_FLOAT_EQ(green(*image, 5), 0.8f);
}

TEST(RawCorrections, HighlightReductionSkipsImagesWithoutOverRange) {
    std::vector<float> pixels(32 * 32 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 100) / 100.0f;
    auto image = imageOf(32, 32, pixels);
    std::vector<float> before(image->data(), image->data() + 32 * 32 * 4);
    image->highlightsReduce();
    EXPECT_EQ(0, std::memcmp(before.data(), image->data(), before.size() * 4));
}

TEST(RawCorrections, ClampLimitsColoursOnly) {
    auto image = imageOf(1, 1, {-0.2f, 0.5f, 1.7f});
    image->clamp();
    EXPECT_EQ(image->data()[0], 1.0f);
    EXPECT_EQ(image->data()[1], 0.0f);
    EXPECT_EQ(image->data()[2], 0.5f);
    EXPECT_EQ(image->data()[3], 1.0f);
}

}  // namespace
