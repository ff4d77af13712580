/*
 * Splits an image into a grid of tiles, grows each by a margin of up to the radius where the image
 * has pixels, and runs a callback on it. tileWidth does the splitting for the other two entry
 * points; tileBuffer copies each tile with its margin, filters the copy and writes back just the
 * tile's own area. Own areas do not overlap, which lets tiles be written in parallel. Test mode
 * also filters the whole image at once and compares.
 */
#include "engine/GWTiler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

namespace {

// Kept per thread, so lastTestPassed has to be called on the thread that ran tileBuffer. Calls
// without test leave the last result standing.
thread_local bool testPassed = false;

struct Grid {
    int nx = 0, ny = 0, tw = 0, th = 0;
};

Grid gridFor(int w, int h, int m) {
    Grid g;
    // The tile count rounds up and the tile size down: width 10 with limit 4 gives 3 tiles of 3,
    // and tileAt lets the last one take the remaining pixel. Both w and h must be above 0, or the
    // size division has a zero divisor.
    g.nx = static_cast<int>(std::ceil(static_cast<double>(w) / m));
    g.ny = static_cast<int>(std::ceil(static_cast<double>(h) / m));
    g.tw = w / g.nx;
    g.th = h / g.ny;
    return g;
}

GWTile tileAt(const Grid& g, int i, int j, int w, int h, int r) {
    const int x0 = i * g.tw, y0 = j * g.th;
    const int tw = i == g.nx - 1 ? w - x0 : g.tw;
    const int th = j == g.ny - 1 ? h - y0 : g.th;
    GWTile t{};
    // With width 10, tile width 3 and radius 2, the middle tile has x0 3, margins of 2 on both
    // sides, x 1 and width 7. The last has x0 6, no right margin, x 4 and width 6.
    t.left = std::min(r, x0);
    t.top = std::min(r, y0);
    // In 64 bits: x0 + tw + r may pass INT_MAX for a large radius.
    t.right = int64_t(x0) + tw + r - 1 < w ? r : w - x0 - tw;
    t.bottom = int64_t(y0) + th + r - 1 < h ? r : h - y0 - th;
    t.x = x0 - t.left;
    t.y = y0 - t.top;
    t.width = tw + t.left + t.right;
    t.height = th + t.top + t.bottom;
    return t;
}

bool validArguments(int w, int h, int m, int r) { return w >= 0 && h >= 0 && m > 0 && r >= 0; }

}  // namespace

bool GWTiler::tileWidth(int width, int height, int maxTileSize, int radius, const TileBlock& tileBlock,
                        bool parallel) {
    if (!validArguments(width, height, maxTileSize, radius)) {
        GWLOG(kGWLogLevelError, "tiler refused %d x %d, tile size %d, radius %d", width, height, maxTileSize, radius);
        return false;
    }
    if (width == 0 || height == 0) return true;
    const Grid g = gridFor(width, height, maxTileSize);
    // Grid rows are the unit of parallel work, so a callback passed with parallel set has to bear
    // concurrent calls.
    auto row = [&](size_t j) {
        for (int i = 0; i < g.nx; ++i) tileBlock(tileAt(g, i, static_cast<int>(j), width, height, radius));
    };
    if (parallel)
        parallelFor(static_cast<size_t>(g.ny), row);
    else
        for (int j = 0; j < g.ny; ++j) row(static_cast<size_t>(j));
    return true;
}

bool GWTiler::estimateTilingForWitdh(int width, int height, int maxTileSize, int radius,
                                     const EstimateBlock& tileBlock) {
    // Runs in sequence, so the callback may add up sizes without a lock.
    return tileWidth(width, height, maxTileSize, radius, [&](GWTile t) { tileBlock(t.width, t.height); }, false);
}

bool GWTiler::tileBuffer(const float* in, float* out, int width, int height, int maxTileSize, int radius,
                         bool parallel, const BufferBlock& tileBlock, bool test) {
    if (!in || !out || !validArguments(width, height, maxTileSize, radius)) {
        GWLOG(kGWLogLevelError, "tiler refused its buffers or sizes");
        return false;
    }
    const size_t W = static_cast<size_t>(width), H = static_cast<size_t>(height);
    const size_t pixels = W * H;
    // In place, and in test mode, the tiled result goes to a buffer of its own so that the
    // tiles keep reading the untouched input and the test compares against unmixed results.
    const bool separate = in == out || test;
    auto temp = separate ? allocateBufferOf<float>(pixels * 16) : nullptr;
    float* dst = separate ? temp.get() : out;
    const bool ok = tileWidth(
        width, height, maxTileSize, radius,
        [&](GWTile t) {
            const size_t tw = static_cast<size_t>(t.width), th = static_cast<size_t>(t.height);
            std::vector<float> a(tw * th * 4), b(tw * th * 4);
            for (size_t y = 0; y < th; ++y)
                std::memcpy(&a[y * tw * 4], in + ((size_t(t.y) + y) * W + size_t(t.x)) * 4, tw * 16);
            tileBlock(a.data(), b.data(), t.width, t.height);
            const size_t ownW = tw - size_t(t.left) - size_t(t.right);
            const size_t ownH = th - size_t(t.top) - size_t(t.bottom);
            for (size_t y = 0; y < ownH; ++y) {
                const size_t sy = y + size_t(t.top);
                // The margin only feeds the filter and its results are dropped: of a tile 7 wide
                // at x 1 with margins of 2, just 3 columns are written, starting at column 3.
                std::memcpy(dst + ((size_t(t.y) + sy) * W + size_t(t.x) + size_t(t.left)) * 4,
                            &b[(sy * tw + size_t(t.left)) * 4], ownW * 16);
            }
        },
        parallel);
    if (!ok) return false;
    if (test) {
        std::vector<float> whole(pixels * 4);
        // The reference run needs the untouched input, so for in place calls it must come before
        // the final copy to out.
        tileBlock(in, whole.data(), width, height);
        bool passed = true;
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x) {
                const float* p = &whole[(y * W + x) * 4];
                const float* q = dst + (y * W + x) * 4;
                // NaN on either side differs.
                if (p[1] == q[1] && p[2] == q[2] && p[3] == q[3]) continue;
                passed = false;
                std::printf("inconsistensy at: %d:%d : r:%f, g:%f, b:%f\n", int(x), int(y), double(p[1] - q[1]),
                            double(p[2] - q[2]), double(p[3] - q[3]));
            }
        testPassed = passed;
        GWLOG(kGWLogLevelInfo, "TEST: %s", passed ? "Passed" : "Failed");
    }
    if (separate) std::memcpy(out, dst, pixels * 16);
    return true;
}

bool GWTiler::lastTestPassed() { return testPassed; }

}  // namespace gw
