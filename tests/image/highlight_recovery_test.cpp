// The RAW decoder's highlight step on synthetic white-balanced camera images.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/raw/highlights_colors_recovery.h"

namespace {

using Image = std::vector<std::array<uint16_t, 4>>;

uint16_t (*pixels(Image& image))[4] { return reinterpret_cast<uint16_t(*)[4]>(image.data()); }

// Green saturates at pre_mul[1] x 65535 (the clip level); red and blue go higher.
constexpr float kPreMul[4] = {1.0f, 0.5f, 1.0f, 0.5f};
constexpr int kClip = 32767;  // trunc(0.5f * 65535)

uint16_t level(double fractionOfClip) { return uint16_t(std::lround(fractionOfClip * kClip)); }

// A flat scene (R = B = 0.75, G = 0.85 of the clip level, so green sits 0.1 above the mean of
// red and blue) with a bright disk (R = B = 1.3) whose green is cut at the clip level.
struct DiskScene {
    int width = 200, height = 150, cx = 100, cy = 75, radius = 20;
    Image image;
    DiskScene() : image(size_t(width) * size_t(height)) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto& p = image[size_t(y) * size_t(width) + size_t(x)];
                const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
                p = in ? std::array<uint16_t, 4>{level(1.3), uint16_t(kClip), level(1.3), 7}
                       : std::array<uint16_t, 4>{level(0.75), level(0.85), level(0.75), 7};
            }
    }
    int distance2(int x, int y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy); }
};

TEST(HighlightRecovery, RestoresASaturatedGreenDisk) {
    DiskScene scene;
    Image out = scene.image;
    gw::raw::recoverHighlights(pixels(out), scene.width, scene.height, 3, kPreMul);
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            const size_t i = size_t(y) * size_t(scene.width) + size_t(x);
            // Red, blue and the fourth channel only see the one-unit round trip.
            EXPECT_LE(std::abs(int(out[i][0]) - int(scene.image[i][0])), 1);
            EXPECT_LE(std::abs(int(out[i][2]) - int(scene.image[i][2])), 1);
            EXPECT_EQ(out[i][3], 7);
            const int d2 = scene.distance2(x, y);
            if (d2 > (scene.radius + 4) * (scene.radius + 4)) {
                // Outside the dilated mask, and wherever the estimate (0.85) stays below 0.87.
                EXPECT_LE(std::abs(int(out[i][1]) - int(scene.image[i][1])), 1) << x << "," << y;
            } else if (d2 < (scene.radius - 6) * (scene.radius - 6)) {
                // Inside: the estimate is the mean of red and blue plus the learnt 0.1 (1.4 of
                // the clip level), taken in full since it is above 1.
                EXPECT_NEAR(out[i][1], 1.4 * kClip, 0.01 * kClip) << x << "," << y;
            }
        }
}

TEST(HighlightRecovery, NothingClippedIsIdentity) {
    // A smooth ramp well below the clip level: the brightest samples are still marked (the
    // thresholds are relative), but no estimate exceeds 0.87 of the clip level.
    const int w = 120, h = 90;
    Image image(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image[size_t(y) * w + size_t(x)] = {level(0.2 + 0.4 * x / w), level(0.3 + 0.4 * y / h), level(0.25), 0};
    Image out = image;
    gw::raw::recoverHighlights(pixels(out), w, h, 3, kPreMul);
    for (size_t i = 0; i < image.size(); ++i)
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(int(out[i][size_t(c)]) - int(image[i][size_t(c)])), 1);
}

TEST(HighlightRecovery, LeavesImagesItCannotWorkOnUntouched) {
    struct Case {
        const char* name;
        int width, height, colors;
        float preMul[4];
    };
    const Case cases[] = {
        {"one colour", 64, 64, 1, {1, 0.5f, 1, 0.5f}},
        {"two colours", 64, 64, 2, {1, 0.5f, 1, 0.5f}},
        {"six rows", 64, 6, 3, {1, 0.5f, 1, 0.5f}},
        {"six columns", 6, 64, 3, {1, 0.5f, 1, 0.5f}},
        {"zero multiplier", 64, 64, 3, {1, 0.0f, 1, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(size_t(c.width) * size_t(c.height), {uint16_t(60000), uint16_t(40000), uint16_t(60000), 0});
        image[0] = {100, 100, 100, 0};
        Image out = image;
        gw::raw::recoverHighlights(pixels(out), c.width, c.height, c.colors, c.preMul);
        EXPECT_EQ(out, image);
    }
}

TEST(HighlightRecovery, EveryPixelGreenClippedKeepsTheImage) {
    const int w = 64, h = 48;
    Image image(size_t(w) * h, {level(1.2), uint16_t(kClip), level(1.1), 0});
    Image out = image;
    gw::raw::recoverHighlights(pixels(out), w, h, 3, kPreMul);
    for (size_t i = 0; i < image.size(); ++i)
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(int(out[i][size_t(c)]) - int(image[i][size_t(c)])), 1);
}

TEST(HighlightRecovery, AnAreaWithNothingToLearnFromSaysNothing) {
    // The disk sits on a green field without red or blue: its edge has no sample with weight
    // to learn an offset from, and the step goes on without a patch there, silently (the
    // decoder's stdout belongs to gwprobe's results).
    DiskScene scene;
    for (auto& p : scene.image)
        if (p[1] != kClip) p = {0, level(0.85), 0, 7};
    Image out = scene.image;
    testing::internal::CaptureStdout();
    gw::raw::recoverHighlights(pixels(out), scene.width, scene.height, 3, kPreMul);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_LE(std::abs(int(out[i][0]) - int(scene.image[i][0])), 1);
        EXPECT_LE(std::abs(int(out[i][2]) - int(scene.image[i][2])), 1);
    }
}

TEST(HighlightRecovery, SameOutputForOneAndEightThreads) {
    // Several clipped blobs of different sizes on a textured background, wider than 512 so
    // that the reduced working size differs from the image size.
    const int w = 1100, h = 700;
    Image image(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = 0.5 + 0.2 * std::sin(x * 0.05) * std::cos(y * 0.07);
            bool clipped = false;
            const int blobs[4][3] = {{200, 200, 60}, {600, 350, 120}, {950, 150, 30}, {300, 550, 45}};
            for (const auto& b : blobs) clipped |= (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]) < b[2] * b[2];
            image[size_t(y) * w + size_t(x)] = clipped ? std::array<uint16_t, 4>{level(1.25), uint16_t(kClip), level(1.4), 0}
                                                       : std::array<uint16_t, 4>{level(t), level(t + 0.12), level(t * 0.9), 0};
        }
    Image one = image, eight = image;
    tbb::task_arena(1).execute([&] { gw::raw::recoverHighlights(pixels(one), w, h, 3, kPreMul); });
    tbb::task_arena(8).execute([&] { gw::raw::recoverHighlights(pixels(eight), w, h, 3, kPreMul); });
    EXPECT_EQ(one, eight);
    EXPECT_NE(one, image);  // the blobs were rebuilt
}

// The map of clipped green against the way the step made it before: marks of all three
// channels, three 3 x 3 dilations with clamped coordinates (rows, then columns, each time),
// green's bit read at the end; read at every pixel (full size) and at the samples of
// reductions (the step's reduced copy takes about every fourth column, at least 512).
TEST(HighlightRecovery, GreenClippedSamplesAreThreeClampedDilations) {
    struct Case {
        int width, height, threshold;
        unsigned everyNth;  // about one green sample in everyNth at or above the threshold
    };
    const Case cases[] = {{7, 7, 30000, 9}, {64, 9, 30000, 40}, {9, 64, 30000, 40}, {200, 150, 30000, 300},
                          {31, 17, 30000, 1}, {40, 30, 0, 5}};
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", threshold " << c.threshold);
        const size_t w = size_t(c.width), h = size_t(c.height);
        Image image(w * h);
        for (auto& p : image) {
            const bool high = (next() >> 8) % c.everyNth == 0;
            p = {uint16_t(next() >> 16), uint16_t(high ? 30000 + (next() >> 20) : (next() >> 16) % 30000),
                 uint16_t(next() >> 16), 0};
        }
        // The slow form: bits of R, G, B against their thresholds (any for R and B).
        const int thresholds[3] = {20000, c.threshold, 45000};
        std::vector<uint8_t> mask(w * h), copy(w * h);
        for (size_t i = 0; i < w * h; ++i)
            for (int ch = 0; ch < 3; ++ch)
                if (thresholds[ch] > 0 && int(image[i][size_t(ch)]) >= thresholds[ch]) mask[i] |= uint8_t(1 << ch);
        for (int pass = 0; pass < 3; ++pass) {
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x)
                    copy[y * w + x] = mask[y * w + (x > 0 ? x - 1 : 0)] | mask[y * w + x] | mask[y * w + std::min(w - 1, x + 1)];
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x)
                    mask[y * w + x] = copy[(y > 0 ? y - 1 : 0) * w + x] | copy[y * w + x] | copy[std::min(h - 1, y + 1) * w + x];
        }
        const int sizes[][2] = {{c.width, c.height}, {std::max(1, c.width / 4), std::max(1, c.height / 4)},
                                {std::max(1, c.width / 3), c.height}, {1, 1}};
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << "samples " << size[0] << " x " << size[1]);
            const size_t sw = size_t(size[0]), sh = size_t(size[1]);
            std::vector<uint8_t> samples(sw * sh, 7);
            gw::raw::greenClippedSamples(pixels(image), c.width, c.height, c.threshold, size[0], size[1], samples.data());
            for (size_t y = 0; y < sh; ++y)
                for (size_t x = 0; x < sw; ++x) {
                    const size_t at = (y * h / sh) * w + x * w / sw;
                    ASSERT_EQ(samples[y * sw + x], (mask[at] & 2) ? 1 : 0) << "at sample " << x << ", " << y;
                }
        }
    }
}

}  // namespace
