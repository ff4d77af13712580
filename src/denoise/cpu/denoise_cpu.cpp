/*
 * Cuts the image into near-equal tiles, widens each by a mirrored 16-pixel border and runs the
 * kernels on it. Patch groups are found once per tile on the guide; each channel then goes through
 * DCT, group filtering, inverse DCT and weighted aggregation with those same groups. Only the
 * tile's interior reaches the destination, so borders may overlap without double writes. The
 * buffers are reused from tile to tile.
 */
#include "denoise/cpu/denoise_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "denoise/cpu/denoise_cpu_kernel.h"
#include "denoise/denoise_driver.h"
#include "kernels/progressBar.h"
#include "platform/parallel.h"

void ind_initialize(std::vector<unsigned>& grid, unsigned a) {
    grid.clear();
    // a must be at least 8, since a - 8 is unsigned and would wrap. For a = 125 the steps end at
    // 113 and 116 is added; for a = 537 they already end at 528, which is a - 9.
    for (unsigned p = 8; p < a - 8; p += 5) grid.push_back(p);
    if (!grid.empty() && grid.back() < a - 9) grid.push_back(a - 9);
}

void gw_denoise_single_guide_gray_cpu(const float* const* source, const float* guide, float* const* destination,
                                      int channels, int W, int H, float amount,
                                      const std::function<void(int, int, int, int)>&) {
    if (W <= 0 || H <= 0) return;
    const int nx = int(std::ceil(float(W) * (1.0f / 512.0f))), ny = int(std::ceil(float(H) * (1.0f / 512.0f)));
    if (ny < 1) return;
    const float a = amount * 100.0f;
    const float threshold = a < 35.0f ? 2.460592f : 4.921184f;
    const float sigma = 0.010588235f;
    std::vector<unsigned> xs, ys, matches;
    std::vector<float> result, work, accumulator, dct, stacks;
    for (int r = 0; r < ny; ++r) {
        // Each tile ends where the next one starts: H = 1025 gives three rows starting at 0, 341
        // and 683. The 64-bit product keeps r * H from overflowing.
        const int y0 = int(int64_t(r) * H / ny), th = int(int64_t(r + 1) * H / ny) - y0;
        for (int c = 0; c < nx; ++c) {
            const int x0 = int(int64_t(c) * W / nx), tw = int(int64_t(c + 1) * W / nx) - x0;
            const int bw = tw + 32, bh = th + 32;
            // With a = tw + 25 the last patch starts at tw + 16, just past the interior, and ends
            // at tw + 23, inside the bordered width tw + 32.
            ind_initialize(xs, unsigned(tw + 25));
            ind_initialize(ys, unsigned(th + 25));
            const int gx = int(xs.size()), gy = int(ys.size());
            const size_t pixels = size_t(bw) * bh;
            result.assign(pixels, 0.0f);
            work.resize(pixels);
            const auto fill = [&](const float* plane) {
                gw::parallelFor(size_t(bh), [&](size_t i) {
                    const float* row = plane + size_t(denoiseReflect(y0 - 16 + int(i), H)) * W;
                    for (int j = 0; j < bw; ++j) work[i * bw + j] = row[denoiseReflect(x0 - 16 + j, W)];
                });
            };
            fill(guide);
            matches.resize(size_t(gx) * gy * 16);
            _denoise_BM_CPU(xs.data(), ys.data(), gx, gy, work.data(), bw, bh, threshold, matches.data());
            for (int k = 0; k < channels; ++k) {
                fill(source[k]);
                accumulator.assign(pixels * 2, 0.0f);
                dct.resize(pixels * 64);
                stacks.resize(size_t(gx) * gy * 1024);
                _dct_CPU(work.data(), dct.data(), bw, bh);
                _denoise_stack_dct_CPU(xs.data(), ys.data(), gx, gy, matches.data(), stacks.data(), dct.data(),
                                       nullptr, bw, bh, sigma, a);
                _idct_CPU(stacks.data(), 16 * gx, gy);
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i)
                        _apply_stack_CPU(i, j, gx, gy, matches.data(), stacks.data(), nullptr, bw, bh,
                                         accumulator.data());
                _apply_stack_closing_CPU(gx, gy, matches.data(), stacks.data(), bw, accumulator.data());
                // Pixels that no patch covers get no weight and are left alone by _aggregate_CPU,
                // so the channel's own values go in first.
                std::copy(work.begin(), work.end(), result.begin());
                _aggregate_CPU(accumulator.data(), result.data(), bw, bh);
                gw::parallelFor(size_t(th), [&](size_t i) {
                    const float* in = result.data() + (16 + i) * bw + 16;
                    std::copy(in, in + tw, destination[k] + (size_t(y0) + i) * W + size_t(x0));
                });
            }
            on_progress_step(int64_t(W) * H / (int64_t(nx) * ny));
        }
    }
}
