/*
 * Computes 8 x 8 DCTs either one patch at a time on the CPU or for a whole plane in one OpenCL
 * launch. Both forward forms store 64 floats per pixel position, so the destination needs width *
 * height * 64 floats. The inverse works in place, and its batch form runs the blocks in parallel.
 */
#include "denoise/opencl/dct_gcl.h"

#include "denoise/fdct.h"
#include "denoise/opencl/GWCLContext.h"
#include "platform/parallel.h"

void DCT2D8x8(int x, int y, const float* source, float* destination, unsigned width, unsigned height) {
    // Sizes below 9 are turned away first, because the unsigned width - 8 would wrap below 8; a
    // width of 9 admits only x = 0.
    if (x < 0 || y < 0 || width < 9 || height < 9 || unsigned(x) >= width - 8 || unsigned(y) >= height - 8) return;
    float block[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block[r * 8 + c] = source[(size_t(y) + r) * width + size_t(x) + c];
    DCT2D8x8(block, 1);
    std::copy(block, block + 64, destination + (size_t(y) * width + size_t(x)) * 64);
}

void iDCT2D8x8(int i, float* blocks, unsigned count) {
    if (i >= 0 && unsigned(i) < count) DCT2D8x8(blocks + size_t(i) * 64, -1);
}

void GW_iDCT8x8(float* blocks, int count) {
    if (count > 0) gw::parallelFor(size_t(count), [&](size_t i) { iDCT2D8x8(int(i), blocks, unsigned(count)); });
}

bool GW_DCT8x8(const float* source, float* destination, int width, int height) {
    if (!source || !destination || width <= 0 || height <= 0) return false;
    const size_t pixels = size_t(width) * size_t(height);
    return GWCLContext::sharedContext().runBlock([&](GWCLContext& cl) {
        const GWCLBuffer plane(cl, pixels * 4, CL_MEM_READ_ONLY), coefficients(cl, pixels * 256, CL_MEM_WRITE_ONLY);
        cl.writeBuffer(source, pixels * 4, plane.mem);
        const auto kernel = cl.cachedKernelFromSource("dct_cl_source", "DCT2D8x8_new");
        kernel->resetArgumentIndex();
        kernel->pushMemObject(plane.mem);
        kernel->pushMemObject(coefficients.mem);
        kernel->pushInt(width);
        kernel->pushInt(height);
        // The global size must be a multiple of the 16 x 8 group, so a 100 x 50 plane launches 112
        // x 56 items.
        cl.enqueueKernel(kernel.get(), {16, 8}, {(size_t(width) + 15) / 16 * 16, (size_t(height) + 7) / 8 * 8});
        cl.readBuffer(destination, pixels * 256, coefficients.mem);
    });
}
