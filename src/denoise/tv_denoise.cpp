/*
 * Two independent smoothers work on one channel at a time. tvChannel copies the channel into a
 * plane of its own, then alternates between computing edge weights from the current estimate and
 * relaxing the estimate with those weights fixed, and writes the result at the end. denoiseFCh
 * first tabulates the gradient of each pixel, then walks from each pixel in two opposite
 * directions along the edge and averages what it meets. It reads src while it writes dst, so
 * denoiseF needs two separate buffers, whereas the total-variation functions can work in place.
 */
#include "denoise/tv_denoise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/log.h"
#include "platform/parallel.h"

namespace {

// One channel at a stride: z read from src, the estimate written to dst.
void tvChannel(const float* src, float* dst, size_t stride, int W, int H, float amount, float factor) {
    const size_t n = size_t(W) * size_t(H);
    // z keeps the source values for the whole run, u is the estimate that changes, and d holds the
    // weights derived from u.
    std::vector<float> z(n), u(n), ux(n), uy(n), d(n);
    gw::parallelFor(size_t(H), [&](size_t y) {
        for (size_t p = y * size_t(W); p < (y + 1) * size_t(W); ++p) z[p] = u[p] = src[p * stride];
    });
    // Factor 0.5 gives N = 25, so 26 outer iterations and 260 sweeps; factor 0 still gives one
    // iteration.
    const int N = int(factor * 50.0f);
    const float lambda = amount * 20.0f / 255.0f;
    const auto at = [W](int x, int y) { return size_t(y) * size_t(W) + size_t(x); };
    for (int t = 0; N >= 0 && t <= N; ++t) {
        GWLOG(gw::kGWLogLevelDebug, "=== Iteration #%d ===", t);
        gw::parallelFor(size_t(H), [&](size_t yy) {
            const int y = int(yy);
            for (int x = 0; x < W; ++x) {
                const size_t p = at(x, y);
                // Forward differences. In the last column or row the neighbour is clamped to the
                // pixel itself, so the difference across the border is 0.
                ux[p] = u[p] - u[at(std::min(x + 1, W - 1), y)];
                uy[p] = u[p] - u[at(x, std::min(y + 1, H - 1))];
                // The inverse gradient length makes smoothing strong in flat areas and weak across
                // edges. The 0.0001 keeps it finite: a flat spot gets 1 / 0.01 = 100, a step of
                // 0.1 in one direction about 9.95.
                d[p] = 1.0f / std::sqrt(float(double(ux[p] * ux[p] + uy[p] * uy[p]) + 0.0001));
            }
        });
        // The sweeps run serially on purpose: each pixel uses the left and upper values already
        // updated in this sweep. Splitting the rows over threads would make the result depend on
        // timing.
        for (int sweep = 0; sweep < 10; ++sweep)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t p = at(x, y), left = at(std::max(x - 1, 0), y), up = at(x, std::max(y - 1, 0));
                    const size_t right = at(std::min(x + 1, W - 1), y), down = at(x, std::min(y + 1, H - 1));
                    // A weighted mean of the four neighbours and the source value. Right and down
                    // share d[p] because their differences start at p; the other two start at the
                    // left and upper pixels. In a flat area with amount 1, lambda is about 0.078
                    // and the divisor about 0.078 * 400 + 1 = 32.4, so the source counts for some
                    // 3 %. With lambda 0 the result is z.
                    u[p] = (lambda * (d[left] * u[left] + d[up] * u[up] + d[p] * u[right] + d[p] * u[down]) + z[p]) /
                           (lambda * (2.0f * d[p] + d[up] + d[left]) + 1.0f);
                }
    }
    gw::parallelFor(size_t(H), [&](size_t y) {
        for (size_t p = y * size_t(W); p < (y + 1) * size_t(W); ++p) dst[p * stride] = u[p];
    });
}

void denoiseFCh(const float* src, float* dst, int W, int H, int c, int steps, float scale) {
    const auto I = [&](int x, int y) { return src[(size_t(y) * size_t(W) + size_t(x)) * 4 + size_t(c)]; };
    std::vector<float> grad(size_t(W) * size_t(H) * 4);
    gw::parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            // Central differences, which become one-sided at the borders through the clamping.
            const float gx = I(std::min(x + 1, W - 1), y) - I(std::max(x - 1, 0), y);
            const float gy = I(x, std::min(y + 1, H - 1)) - I(x, std::max(y - 1, 0));
            float* g = &grad[(size_t(y) * size_t(W) + size_t(x)) * 4];
            g[1] = std::sqrt(gy * gy + gx * gx);
            g[2] = gx;
            g[3] = gy;
        }
    });
    const double e2 = 2.718281828459045 * 2.718281828459045;
    gw::parallelFor(size_t(H), [&](size_t yy) {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            const float i0 = I(x, y);
            if (steps <= 0) {  // no sample to weigh: the pixel's own value
                dst[(size_t(y) * size_t(W) + size_t(x)) * 4 + size_t(c)] = std::min(1.0f, i0);
                continue;
            }
            // One walk along the edge, with a ring of its last eight gradient directions. Their
            // mean steers the next step, so a single noisy gradient cannot turn the path sharply.
            // mean divides by count, so add must come first, as it does in the loop below.
            struct Tracer {
                int x, y;
                float wx[8], wy[8];
                int count = 0, next = 0;
                void add(const float* g) {
                    // The small term avoids 0 / 0. Where the gradient is zero both components
                    // become 1, so a walk over a flat area goes diagonally.
                    wx[next] = (g[2] + 0.00001f) / (g[1] + 0.00001f);
                    wy[next] = (g[3] + 0.00001f) / (g[1] + 0.00001f);
                    next = (next + 1) % 8;
                    count = std::min(count + 1, 8);
                }
                void mean(float& mx, float& my) const {
                    mx = my = 0.0f;
                    for (int i = 0; i < count; ++i) mx += wx[i], my += wy[i];
                    mx /= float(count);
                    my /= float(count);
                }
            } forward{x, y, {}, {}}, backward{x, y, {}, {}};
            float weights = 0.0f, values = 0.0f;
            for (int s = 1; s <= steps; ++s) {
                forward.add(&grad[(size_t(forward.y) * size_t(W) + size_t(forward.x)) * 4]);
                backward.add(&grad[(size_t(backward.y) * size_t(W) + size_t(backward.x)) * 4]);
                float mx, my, bx, by;
                forward.mean(mx, my);
                backward.mean(bx, by);
                // The step is the mean gradient turned by 90 degrees, with the opposite sign for
                // the backward walk. For a mean of (1, 0) at y = 5, forward goes to int(4.5) = 4
                // and backward to int(6.5) = 6, while x stays. Positions are whole pixels and are
                // clamped so that the next lookup stays inside the plane.
                forward.x = std::clamp(int(float(forward.x) + 0.5f + my), 0, W - 1);
                forward.y = std::clamp(int(float(forward.y) + 0.5f - mx), 0, H - 1);
                backward.x = std::clamp(int(float(backward.x) + 0.5f - by), 0, W - 1);
                backward.y = std::clamp(int(float(backward.y) + 0.5f + bx), 0, H - 1);
                const float i1 = I(forward.x, forward.y), i2 = I(backward.x, backward.y);
                // Equal values weigh 1. A difference of 0.1 at scale 0.1 gives exp(-0.01 * 7.389 /
                // 0.1), about 0.48; a smaller scale rejects differing samples faster.
                const float w1 = std::exp(float(-double((i0 - i1) * (i0 - i1)) * e2 / double(scale)));
                const float w2 = std::exp(float(-double((i0 - i2) * (i0 - i2)) * e2 / double(scale)));
                weights += w1 + w2;
                values += w1 * i1 + w2 * i2;
            }
            // Weights can all underflow to 0 for a very small scale: the pixel keeps its value.
            dst[(size_t(y) * size_t(W) + size_t(x)) * 4 + size_t(c)] =
                weights > 0.0f ? std::min(1.0f, values / weights) : std::min(1.0f, i0);
        }
    });
}

}  // namespace

// The answer is 0 in every case, also when the arguments are rejected and nothing is written.
extern "C" int64_t tv_denoise(const float* src, float* dst, int width, int height, float amount, float factor) {
    if (!src || !dst || width <= 0 || height <= 0) return 0;
    GWLOG(gw::kGWLogLevelDebug, "[tv_denoise] %dx%d amount:%f", width, height, double(amount));
    for (int c = 1; c < 4; ++c) tvChannel(src + c, dst + c, 4, width, height, amount, factor);
    GWLOG(gw::kGWLogLevelDebug, "Writing Picture ...");
    return 0;
}

extern "C" void tv_denoiseGray(const float* src, float* dst, int width, int height, float amount, float factor) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    tvChannel(src, dst, 1, width, height, amount, factor);
}

extern "C" void denoiseF(const float* src, float* dst, int width, int height, float stepFactor, float similarityScale) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    // Step factor 1 gives 17 steps, hence 34 samples a pixel; 0 gives one step, and a negative
    // factor gives none.
    const int steps = int(stepFactor * 16.0f + 1.0f);
    for (int c = 1; c < 4; ++c) denoiseFCh(src, dst, width, height, c, steps, similarityScale);
}
