#include "denoise/fbm3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "denoise/fdct.h"
#include "platform/log.h"
#include "platform/parallel.h"

// The module's scan table, made as the program loads; no denoiser reads it. Named by its
// module: the fdct module holds one of its own.
namespace fbm3d_module {
[[maybe_unused]] const Zigzag<4> gZigzag;
}  // namespace fbm3d_module

namespace {

constexpr int kOffsets[6] = {-8, -5, -2, 1, 4, 7};
constexpr int N = 16;

struct dist_t {
    int x, y;
    float d;
};

struct Patch {
    float plane[3][64];
};

void loadPatch(const float* src, int width, int height, int x, int y, Patch& p) {
    for (int r = 0; r < 8; ++r) {
        const float* row = src + size_t(std::clamp(y + r - 4, 0, height - 1)) * size_t(width) * 4;
        for (int c = 0; c < 8; ++c) {
            const float* px = row + size_t(std::clamp(x + c - 4, 0, width - 1)) * 4;
            for (int k = 0; k < 3; ++k) p.plane[k][r * 8 + c] = px[1 + k];
        }
    }
}

float distance(const Patch& a, const Patch& b) {
    float s = 0.0f;
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) {
            const float e = a.plane[k][i] - b.plane[k][i];
            s += e * e;
        }
    return s * (1.0f / 64.0f);
}

// The transform along the group, its hard threshold and the way back, for all 64 positions of
// one plane at once: what fwht_non_seq_non_norm does to the values down the group at one
// position, done eight positions wide.
void filterAlongGroup(Patch* group, int nn, int k, float amount) {
    using v8 = float __attribute__((vector_size(32)));
    const float scale = 1.0f / float(nn);
    for (int part = 0; part < 8; ++part) {
        v8 v[N];
        for (int m = 0; m < nn; ++m) std::memcpy(&v[m], &group[m].plane[k][part * 8], sizeof(v8));
        fwhtNonSeqNonNorm(v, unsigned(nn));
        for (int m = 0; m < nn; ++m)
            for (int i = 0; i < 8; ++i)
                if (std::fabs(v[m][i]) < amount) v[m][i] = 0.0f;
        fwhtNonSeqNonNorm(v, unsigned(nn));
        for (int m = 0; m < nn; ++m) {
            const v8 scaled = v[m] * scale;
            std::memcpy(&group[m].plane[k][part * 8], &scaled, sizeof(v8));
        }
    }
}

// One reference: its group filtered and added into the accumulator (R, G, B, weight).
void filterReference(const float* src, int width, int height, int x, int y, float amount, float* acc) {
    Patch ref;
    loadPatch(src, width, height, x, y, ref);
    dist_t list[40];
    Patch candidates[36], group[N];
    int count = 0;
    for (int dy : kOffsets)
        for (int dx : kOffsets) {
            const int cx = x + dx, cy = y + dy;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            loadPatch(src, width, height, cx, cy, candidates[count]);
            list[count] = {cx, cy, distance(ref, candidates[count])};
            ++count;
        }
    int slot[40];
    for (int i = 0; i < count; ++i) slot[i] = i;
    if (count < 2) slot[count] = 0, list[count++] = list[0];
    int nn = 2;
    while (nn < std::min(count, N)) nn <<= 1;
    while (count < nn) slot[count] = 0, list[count++] = list[0];
    int order[40];
    for (int i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count, [&](int a, int b) { return list[a].d < list[b].d; });
    dist_t chosen[N];
    for (int m = 0; m < nn; ++m) {
        chosen[m] = list[order[m]];
        group[m] = candidates[slot[order[m]]];
        for (auto& plane : group[m].plane) DCT2D8x8(plane, 1);
    }
    for (int k = 0; k < 3; ++k) filterAlongGroup(group, nn, k, amount);
    for (int m = 0; m < nn; ++m) {
        for (auto& plane : group[m].plane) DCT2D8x8(plane, -1);
        // Distances above 1 would weigh negatively, and weights could cancel to 0/0.
        const float w = std::max(0.0f, 1.0f - chosen[m].d);
        if (w <= 0.0f) continue;
        for (int r = 0; r < 8; ++r) {
            const int py = chosen[m].y + r - 4;
            if (py < 0 || py >= height) continue;
            for (int c = 0; c < 8; ++c) {
                const int px = chosen[m].x + c - 4;
                if (px < 0 || px >= width) continue;
                float* a = acc + (size_t(py) * size_t(width) + size_t(px)) * 4;
                for (int k = 0; k < 3; ++k) a[k] += group[m].plane[k][r * 8 + c] * w;
                a[3] += w;
            }
        }
    }
}

}  // namespace

extern "C" void fbm3d_denoise(const float* src, float* dst, int width, int height, float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    GWLOG(gw::kGWLogLevelDebug, "fbm3d:[%dx%d] amount:%g", width, height, double(amount));
    const size_t pixels = size_t(width) * size_t(height);
    if (width < 3 || height < 3) {
        for (size_t p = 0; p < pixels; ++p)
            for (int k = 1; k < 4; ++k) dst[p * 4 + k] = src[p * 4 + k];
        return;
    }
    std::vector<float> acc(pixels * 4, 0.0f);
    // A group member lies at most 8 rows from its reference and covers 8 rows, so references
    // 24 rows apart never touch the same accumulator row: 24 interleaved passes run their
    // rows in parallel, and every pixel receives its sums in the same order on every run.
    constexpr int kPasses = 24;
    for (int pass = 0; pass < kPasses; ++pass) {
        const size_t rows = size_t((height - pass + kPasses - 1) / kPasses);
        gw::parallelFor(rows, [&](size_t i) {
            const int y = pass + int(i) * kPasses;
            for (int x = 0; x < width; ++x) filterReference(src, width, height, x, y, amount, acc.data());
        });
    }
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * size_t(width); p < (y + 1) * size_t(width); ++p) {
            const float w = acc[p * 4 + 3];
            for (int k = 0; k < 3; ++k) dst[p * 4 + 1 + k] = w > 0.0f ? acc[p * 4 + k] / w : src[p * 4 + 1 + k];
        }
    });
}
