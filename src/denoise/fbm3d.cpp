#include "denoise/fbm3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "denoise/fdct.h"
#include "platform/log.h"
#include "platform/parallel.h"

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

// One reference: its group filtered and added into the accumulator (R, G, B, weight).
void filterReference(const float* src, int width, int height, int x, int y, float amount, float* acc) {
    Patch ref;
    loadPatch(src, width, height, x, y, ref);
    dist_t list[40];
    Patch group[N];
    int count = 0;
    for (int dy : kOffsets)
        for (int dx : kOffsets) {
            const int cx = x + dx, cy = y + dy;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            Patch candidate;
            loadPatch(src, width, height, cx, cy, candidate);
            list[count++] = {cx, cy, distance(ref, candidate)};
        }
    if (count < 2) list[count++] = list[0];
    int nn = 2;
    while (nn < std::min(count, N)) nn <<= 1;
    while (count < nn) list[count++] = list[0];
    std::stable_sort(list, list + count, [](const dist_t& a, const dist_t& b) { return a.d < b.d; });
    for (int m = 0; m < nn; ++m) {
        loadPatch(src, width, height, list[m].x, list[m].y, group[m]);
        for (auto& plane : group[m].plane) DCT2D8x8(plane, 1);
    }
    const float scale = 1.0f / float(nn);
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) {
            float v[N];
            for (int m = 0; m < nn; ++m) v[m] = group[m].plane[k][i];
            fwht_non_seq_non_norm(v, unsigned(nn));
            for (int m = 0; m < nn; ++m)
                if (std::fabs(v[m]) < amount) v[m] = 0.0f;
            fwht_non_seq_non_norm(v, unsigned(nn));
            for (int m = 0; m < nn; ++m) group[m].plane[k][i] = v[m] * scale;
        }
    for (int m = 0; m < nn; ++m) {
        for (auto& plane : group[m].plane) DCT2D8x8(plane, -1);
        // Distances above 1 would weigh negatively, and weights could cancel to 0/0.
        const float w = std::max(0.0f, 1.0f - list[m].d);
        if (w <= 0.0f) continue;
        for (int r = 0; r < 8; ++r) {
            const int py = list[m].y + r - 4;
            if (py < 0 || py >= height) continue;
            for (int c = 0; c < 8; ++c) {
                const int px = list[m].x + c - 4;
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
