#pragma once
// The CPU context's DCT-domain algorithm as OpenCL kernels on the engine's shared OpenCL
// context (GWCLContext): each band runs inside one runBlock, serialised with every other user.
#include <memory>
#include <vector>

#include "denoise/denoise_context.h"
#include "denoise/opencl/GWCLContext.h"

class DenoiseContextGCL : public IDenoiseContext {
public:
    DenoiseContextGCL();

    // Raises when the engine context failed (the band then reports it).
    void process(int width, int height, const std::function<void()>& work) override;
    void prepare_denoise(int bw, int bh) override;
    void blocks_match(float threshold) override;
    void apply_denoise(float sigma, float amount) override;
    std::string get_name() override { return "DenoiseContextGCL"; }

    std::vector<unsigned> xs, ys;
    std::vector<float> ones;

private:
    GWCLContext* clContext = nullptr;  // set while a band is processed
    std::shared_ptr<GWCLKernel> zeroMem_, patches_, dct_, denoiseStack_, applyStack_, applyStackClosing_, aggregate_,
        idct_;
    cl_mem xsBuffer_ = nullptr, ysBuffer_ = nullptr, imageBuffer_ = nullptr, onesBuffer_ = nullptr,
           matchesBuffer_ = nullptr, stacksBuffer_ = nullptr, auxBuffer_ = nullptr, dctBuffer_ = nullptr,
           accumBuffer_ = nullptr;
};
