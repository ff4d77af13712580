// Tile splits, the reference grid and the driver's band arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "denoise/cpu/denoise_context_cpu.h"
#include "denoise/cpu/denoise_cpu.h"
#include "denoise/denoise_driver.h"
#include "denoise/opencl/denoise_context_wht_ocl.h"

namespace {

using Tile = IDenoiseContext::tile_t;

TEST(DenoiseTiles, DefaultSplitDiffersByAtMostOnePixel) {
    DenoiseContextCPU c;
    c.get_tiles(600, 1100);
    ASSERT_EQ(c.tiles.size(), 6u);
    const int heights[3] = {366, 367, 367};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 2; ++col) {
            const Tile& t = c.tiles[size_t(r * 2 + col)];
            EXPECT_EQ(t.w, 300);
            EXPECT_EQ(t.h, heights[r]);
            EXPECT_EQ(t.x, col * 300);
            EXPECT_EQ(t.bx, t.x - 16);
            EXPECT_EQ(t.by, t.y - 16);
            EXPECT_EQ(t.bw, 332);
            EXPECT_EQ(t.bh, heights[r] + 32);
        }
    c.get_tiles(600, 0);
    EXPECT_TRUE(c.tiles.empty());
}

// The OpenCL split rounds bordered sides so that side - 16 is a multiple of 25.
TEST(DenoiseTiles, OpenCLSplitRoundsBorderedSides) {
    struct Case {
        int width;
        std::vector<int> tileWidths;
        int borderedWidth;
    };
    for (const Case& k : {Case{2049, {1024, 1025}, 1066}, Case{1, {1}, 41}, Case{2048, {2048}, 2091}}) {
        const std::vector<Tile> tiles = DenoiseContextWHTOCL::splitTiles(k.width, 7);
        ASSERT_EQ(tiles.size(), k.tileWidths.size()) << k.width;
        for (size_t c = 0; c < tiles.size(); ++c) {
            EXPECT_EQ(tiles[c].w, k.tileWidths[c]);
            EXPECT_EQ(tiles[c].bw, k.borderedWidth) << k.width;
            EXPECT_EQ((tiles[c].bw - 16) % 25, 0);
            EXPECT_GE(tiles[c].bw, tiles[c].w + 32);
            EXPECT_EQ(tiles[c].bx, tiles[c].x - 16);
        }
    }
    EXPECT_TRUE(DenoiseContextWHTOCL::splitTiles(100, 0).empty());
    // A full tile: 415 references a side; every pass covers its residue up to the last one.
    EXPECT_EQ(DenoiseContextWHTOCL::referencesPerSide(2091), 415);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(DenoiseContextWHTOCL::passGroups(415, k), 83) << k;
    EXPECT_EQ(DenoiseContextWHTOCL::passGroups(7, 1), 2);
    EXPECT_EQ(DenoiseContextWHTOCL::passGroups(7, 2), 1);
    EXPECT_EQ(DenoiseContextWHTOCL::passGroups(3, 4), 0);
}

TEST(DenoiseTiles, ReferenceGridIsClosedAtTheLastPatch) {
    DenoiseContextCPU c;
    std::vector<unsigned> grid;
    c.ind_initialize(grid, 544 + 1 - 8, 8, 5);
    ASSERT_EQ(grid.size(), 105u);
    EXPECT_EQ(grid.front(), 8u);
    EXPECT_EQ(grid.back(), 528u);
    c.ind_initialize(grid, 545 + 1 - 8, 8, 5);
    ASSERT_EQ(grid.size(), 106u);
    EXPECT_EQ(grid[104], 528u);
    EXPECT_EQ(grid[105], 529u);
    // The whole-image form starts at 8 with step 5 as well.
    std::vector<unsigned> fixed;
    ind_initialize(fixed, 545 + 1 - 8);
    EXPECT_EQ(fixed, grid);
    for (int side = 33; side < 120; ++side) {
        c.ind_initialize(grid, unsigned(side + 1 - 8), 8, 5);
        ASSERT_FALSE(grid.empty());
        EXPECT_EQ(grid.back(), unsigned(side - 16)) << side;
        for (size_t i = 1; i < grid.size(); ++i) EXPECT_LE(grid[i] - grid[i - 1], 5u);
    }
}

TEST(DenoiseBands, FollowMeasuredSpeed) {
    // The weights the bands follow and the performance lines show: a context not measured
    // yet (negative) counts as the one before it, the first as 1.
    using Weights = std::vector<double>;
    EXPECT_EQ(denoiseBandWeights({-1.0, -1.0}), (Weights{1.0, 1.0}));
    EXPECT_EQ(denoiseBandWeights({3000.0, -1.0, 500.0, -1.0}), (Weights{3000.0, 3000.0, 500.0, 500.0}));
    EXPECT_EQ(denoiseBandWeights({0.0, -1.0}), (Weights{0.0, 0.0}));
    using Bands = std::vector<std::pair<int, int>>;
    EXPECT_EQ(denoiseBands({-1.0, -1.0}, 1000), (Bands{{0, 500}, {500, 1000}}));
    EXPECT_EQ(denoiseBands({3000.0, 1000.0}, 1000), (Bands{{0, 750}, {750, 1000}}));
    // A context not measured yet takes the value of the one before it.
    EXPECT_EQ(denoiseBands({3000.0, -1.0}, 1000), (Bands{{0, 500}, {500, 1000}}));
    const Bands three = denoiseBands({-1.0, -1.0, -1.0}, 2);
    ASSERT_EQ(three.size(), 3u);
    int empty = 0;
    for (size_t i = 0; i < 3; ++i) {
        empty += three[i].first == three[i].second;
        if (i) EXPECT_EQ(three[i].first, three[i - 1].second);
    }
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(three.back().second, 2);
    // Speeds that cannot weigh (0 or infinite) split evenly instead of producing NaN rows.
    EXPECT_EQ(denoiseBands({0.0, 0.0}, 10), (Bands{{0, 5}, {5, 10}}));
    EXPECT_EQ(denoiseBands({std::numeric_limits<double>::infinity(), 1.0}, 10), (Bands{{0, 5}, {5, 10}}));
}

TEST(DenoiseBands, MatchThresholdAndReflection) {
    EXPECT_EQ(denoiseMatchThreshold(34.9f), 0.03844675f);
    EXPECT_EQ(denoiseMatchThreshold(35.0f), 0.0768935f);
    EXPECT_EQ(denoiseMatchThreshold(std::nanf("")), 0.0768935f);
    EXPECT_EQ(denoiseReflect(-1, 100), 1);
    EXPECT_EQ(denoiseReflect(-16, 100), 16);
    EXPECT_EQ(denoiseReflect(100, 100), 98);
    EXPECT_EQ(denoiseReflect(5, 100), 5);
    EXPECT_EQ(denoiseReflect(-3, 1), 0);
    EXPECT_EQ(denoiseReflect(40, 2), 0);
}

}  // namespace
