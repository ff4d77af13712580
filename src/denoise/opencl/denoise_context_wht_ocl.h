#pragma once
// The tiled denoiser on one OpenCL device: block matching and group filtering in a
// Walsh-Hadamard domain by four kernels, on tiles of up to 2048 pixels.
#include <memory>

#include "denoise/denoise_context.h"
#include "denoise/opencl/CLContext.h"

class DenoiseContextWHTOCL : public IDenoiseContext {
public:
    DenoiseContextWHTOCL();
    ~DenoiseContextWHTOCL() override;

    int getContextsNum() override;
    void get_tiles(int width, int height) override;
    void prepare_denoise(int bw, int bh) override;
    void blocks_match(float threshold) override;
    void apply_denoise(float sigma, float amount) override;
    std::string get_name() override { return context->device->name; }

    // The tiles of a band: the default interior split into tiles of at most 2048, bordered
    // sides rounded so that side - 16 is a multiple of 25 (the references of a row then fill
    // the five interleaved passes evenly).
    static std::vector<tile_t> splitTiles(int width, int height);
    // References per row (or column) of a bordered side: (side - 16) / 5.
    static int referencesPerSide(int side) { return (side - 16) / 5; }
    // Groups of pass k along a side: every reference index = k (mod 5).
    static int passGroups(int references, int k) { return references > k ? (references - k + 4) / 5 : 0; }

    std::shared_ptr<gipl::CLContext> context;
    size_t imageBufferSize = 0, matchesBufferSize = 0, accumBufferSize = 0;
    cl_mem imageBuffer = nullptr, matchesBuffer = nullptr, accumBuffer = nullptr;
    std::shared_ptr<gipl::CLKernel> zeroMemKernel, blocksMatchKernel, denoiseStackKernel, aggregateKernel;

private:
    void releaseBuffers();
};
