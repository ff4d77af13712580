/*
 * Denoises one image by matching similar patches, filtering their stacked 8x8 transforms and
 * blending the results back. Call prepare_denoise, fill image, then blocks_match and
 * apply_denoise, since each step reads the grid, pixels or matches left by the one before.
 */
#include "denoise/cpu/denoise_context_cpu.h"

#include <algorithm>

#include "denoise/cpu/denoise_cpu_kernel.h"
#include "platform/log.h"

void DenoiseContextCPU::prepare_denoise(int bw, int bh) {
    width = bw;
    height = bh;
    // Counts the patch corners that fit: with patches of 8, a width of 100 gives 93, corners 0 to
    // 92. Both sides must be at least patchSize, as the count is unsigned.
    ind_initialize(xs, unsigned(bw + 1 - patchSize), unsigned(patchSize), unsigned(stepSize));
    ind_initialize(ys, unsigned(bh + 1 - patchSize), unsigned(patchSize), unsigned(stepSize));
    image.resize(size_t(bw) * bh);
    matches.resize(xs.size() * ys.size() * size_t(matchesNum));
}

void DenoiseContextCPU::blocks_match(float threshold) {
    _denoise_BM_CPU(xs.data(), ys.data(), int(xs.size()), int(ys.size()), image.data(), width, height,
                    threshold * float(patchArea), matches.data());
}

void DenoiseContextCPU::apply_denoise(float sigmaValue, float amount) {
    const int nx = int(xs.size()), ny = int(ys.size());
    const size_t pixels = size_t(width) * height;
    // Cleared on each run because the passes below add to it; dct_ and stacks_ only grow, keeping
    // their memory between images.
    accumulator_.assign(pixels * 2, 0.0f);
    if (dct_.size() < pixels * 64) dct_.resize(pixels * 64);
    if (stacks_.size() < size_t(nx) * ny * stackSize) stacks_.resize(size_t(nx) * ny * stackSize);
    _dct_CPU(image.data(), dct_.data(), width, height);
    _denoise_stack_dct_CPU(xs.data(), ys.data(), nx, ny, matches.data(), stacks_.data(), dct_.data(), nullptr,
                           width, height, sigmaValue, amount);
    _idct_CPU(stacks_.data(), matchesNum * nx, ny);
    for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 5; ++k)
            _apply_stack_CPU(k, j, nx, ny, matches.data(), stacks_.data(), nullptr, width, height,
                             accumulator_.data());
    _apply_stack_closing_CPU(nx, ny, matches.data(), stacks_.data(), width, accumulator_.data());
    // Overwrites the input, so a further run needs image filled again.
    _aggregate_CPU(accumulator_.data(), image.data(), width, height);
}

DenoiseContextPtr newDenoiseContextCPU() {
    GWLOG(gw::kGWLogLevelDebug, "DenoiseContextCPU created");
    return std::make_shared<DenoiseContextCPU>();
}
