#pragma once
// The CPU back end of the tiled denoiser: the DCT-domain kernels on 512-pixel tiles.
#include <vector>

#include "denoise/denoise_context.h"

class DenoiseContextCPU : public IDenoiseContext {
public:
    void prepare_denoise(int bw, int bh) override;
    void blocks_match(float threshold) override;
    void apply_denoise(float sigma, float amount) override;
    std::string get_name() override { return "DenoiseContextCPU"; }

    std::vector<unsigned> xs, ys, matches;

private:
    // Working buffers of apply_denoise, kept for the next channel and tile.
    std::vector<float> accumulator_, dct_, stacks_;
};

DenoiseContextPtr newDenoiseContextCPU();
