/*
 * Checks how an image is cut into overlapping tiles and that filtering tile by tile gives the same
 * pixels as filtering the whole. The walk hands each tile, margins included, to a callback; the
 * buffer form runs a filter on every tile and joins the results. A box blur with clamped edges
 * serves as the filter, since its reach is exactly its radius.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "engine/GWTiler.h"

using namespace gw;

namespace {

// Walks serially because the push_back has no lock and callers index the tiles by their order.
std::vector<GWTile> tilesOf(int w, int h, int m, int r) {
    std::vector<GWTile> tiles;
    EXPECT_TRUE(GWTiler::tileWidth(w, h, m, r, [&](GWTile t) { tiles.push_back(t); }, false));
    return tiles;
}

// Box blur of the given radius with the edges clamped, every channel.
void boxBlur(const float* in, float* out, int w, int h, int r) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
                        // Samples are added in the same order wherever the tile lies, so tiled and
                        // whole results can be compared for exact float equality.
                        sum += in[(size_t(sy) * w + sx) * 4 + c];
                    }
                out[(size_t(y) * w + x) * 4 + c] = sum / float((2 * r + 1) * (2 * r + 1));
            }
}

std::vector<float> noise(int w, int h) {
    // The fixed seed gives the same pixels on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0, 1);
    std::vector<float> v(size_t(w) * h * 4);
    for (auto& f : v) f = d(rng);
    return v;
}

}  // namespace

TEST(Tiler, ColumnWidthsSplitTheRestIntoTheLastColumn) {
    struct Case {
        int w, m;
        std::vector<int> widths;
    };
    // The column count is w / m rounded up, and the last column takes the remainder, so it may
    // exceed m: 29 / 10 gives 3 columns of 29 / 3 = 9, the last 29 - 18 = 11.
    for (const Case& c : {Case{1000, 300, {250, 250, 250, 250}}, Case{1001, 300, {250, 250, 250, 251}},
                          Case{29, 10, {9, 9, 11}}, Case{100, 100, {100}}, Case{50, 400, {50}}}) {
        std::vector<int> widths;
        for (const GWTile& t : tilesOf(c.w, 1, c.m, 0)) widths.push_back(t.width);
        EXPECT_EQ(widths, c.widths) << c.w << " / " << c.m;
    }
}

TEST(Tiler, MarginsWidenTilesInsideTheImageOnly) {
    const auto tiles = tilesOf(1024, 1024, 512, 8);
    ASSERT_EQ(tiles.size(), 4u);
    const GWTile a = tiles[0], d = tiles[3];
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height, a.left, a.top, a.right, a.bottom}),
              (std::vector<int>{0, 0, 520, 520, 0, 0, 8, 8}));
    // The last tile's own area starts at 512; its left and top margins move the origin to 512 - 8
    // = 504 and widen it to 512 + 8 = 520.
    EXPECT_EQ((std::vector<int>{d.x, d.y, d.width, d.height, d.left, d.top, d.right, d.bottom}),
              (std::vector<int>{504, 504, 520, 520, 8, 8, 0, 0}));
    // One tile covering the image has no margins.
    const auto one = tilesOf(64, 48, 64, 8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ((std::vector<int>{one[0].width, one[0].height, one[0].left, one[0].right}),
              (std::vector<int>{64, 48, 0, 0}));
}

TEST(Tiler, EmptyImagesGiveNoTilesAndBadSizesAreRefused) {
    // An empty image still counts as success, as tilesOf expects true; only bad tile sizes or
    // margins return false, before any callback.
    EXPECT_TRUE(tilesOf(0, 100, 10, 1).empty());
    int calls = 0;
    auto count = [&](GWTile) { ++calls; };
    EXPECT_FALSE(GWTiler::tileWidth(100, 100, 0, 1, count, false));
    EXPECT_FALSE(GWTiler::tileWidth(100, 100, -5, 1, count, true));
    EXPECT_FALSE(GWTiler::tileWidth(100, 100, 10, -1, count, false));
    EXPECT_EQ(calls, 0);
    float px[4] = {};
    EXPECT_FALSE(GWTiler::tileBuffer(px, px, 1, 1, 0, 0, false, [](const float*, float*, int, int) {}));
}

TEST(Tiler, ParallelWalkVisitsTheSameTiles) {
    std::mutex lock;
    std::vector<std::pair<int, int>> seen;
    ASSERT_TRUE(GWTiler::tileWidth(
        1001, 777, 128, 4,
        [&](GWTile t) {
            std::lock_guard<std::mutex> g(lock);
            seen.emplace_back(t.x, t.y);
        },
        true));
    std::vector<std::pair<int, int>> serial;
    for (const GWTile& t : tilesOf(1001, 777, 128, 4)) serial.emplace_back(t.x, t.y);
    // Threads finish in no fixed order, so both lists are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(seen, serial);
}

TEST(Tiler, TiledBoxBlurEqualsTheWholeImageBlur) {
    const int w = 61, h = 47, r = 2;
    const auto src = noise(w, h);
    std::vector<float> whole(src.size()), tiled(src.size()), inPlace = src;
    boxBlur(src.data(), whole.data(), w, h, r);
    auto blur = [r](const float* a, float* b, int tw, int th) { boxBlur(a, b, tw, th, r); };
    ASSERT_TRUE(GWTiler::tileBuffer(src.data(), tiled.data(), w, h, 16, r, true, blur));
    EXPECT_EQ(tiled, whole);
    // In place, a tile's margin overlaps pixels that belong to its neighbours; the result matches
    // only if every tile reads them unfiltered.
    ASSERT_TRUE(GWTiler::tileBuffer(inPlace.data(), inPlace.data(), w, h, 16, r, false, blur));
    EXPECT_EQ(inPlace, whole);
}

TEST(Tiler, TestModeFindsAFilterWiderThanTheMargin) {
    const int w = 40, h = 30;
    const auto src = noise(w, h);
    std::vector<float> out(src.size());
    ASSERT_TRUE(GWTiler::tileBuffer(
        src.data(), out.data(), w, h, 16, 1, false, [](const float* a, float* b, int tw, int th) { boxBlur(a, b, tw, th, 1); },
        true));
    EXPECT_TRUE(GWTiler::lastTestPassed());
    // A radius-3 filter on radius-1 margins differs near the tile seams.
    std::vector<float> same = src;
    ASSERT_TRUE(GWTiler::tileBuffer(
        same.data(), same.data(), w, h, 16, 1, false,
        [](const float* a, float* b, int tw, int th) { boxBlur(a, b, tw, th, 3); }, true));
    // The call itself still returns true; the mismatch shows only here. The first column ends at x
    // = 13 with its margin, so the blur at x = 12, which needs x = 15, gets clamped samples
    // instead.
    EXPECT_FALSE(GWTiler::lastTestPassed());
}
