/*
 * Both entry points follow one path: the function checks its arguments, works out the byte size of
 * one output and builds a small lambda that sets the kernel's own arguments. runOnLists then
 * uploads the two lists and the plane, binds the shared arguments, calls the lambda, starts the
 * grid and reads the results back. All of that runs inside the context's runBlock, whose answer
 * becomes the function's result. The forms without a context argument use the shared one.
 */
#include "denoise/opencl/patches_gcl.h"

#include <algorithm>
#include <vector>

#include "denoise/opencl/GWCLContext.h"

namespace {

// Bounds s and p in precompute_BM2_gcl_on. At 4096, 2p + 1 is 8193 and s * s is 16777216, so both
// still fit an int.
constexpr int kLargestSide = 4096;
constexpr int kMostNeighbours = 64;  // PATCHES_MAX_Q of the kernel

// OpenCL 1.2 wants the global size to be a multiple of the work-group size, so counts are raised:
// 33 with a multiple of 32 gives 64 / 32 * 32 = 64, while 32 stays 32. The padded grid can
// therefore pass nx and ny, which the kernel receives as arguments 2 and 3.
size_t roundUp(int n, size_t multiple) { return (size_t(n) + multiple - 1) / multiple * multiple; }

// The sizes must be above zero before anyone casts them to size_t, where a negative count would
// become a huge one; OpenCL also refuses buffers of zero bytes.
bool validLists(const float* xs, const float* ys, int nx, int ny, const float* plane, int width, int height) {
    return xs && ys && plane && nx > 0 && ny > 0 && width > 0 && height > 0;
}

struct Lists {
    const float *xs, *ys;
    int nx, ny;
    const float* plane;
    int width, height;
};

// Runs a kernel of "patches_cl_source" on the grid of the lists: the lists, their counts, the
// plane and its size as arguments 0 ... 6, then what setOwn sets (it answers the next index),
// then the two outputs of `bytes` each. A null second output is scratch that is not read back;
// otherwise both are read into scratch first, so that a failed read leaves both untouched.
template <class SetOwn>
bool runOnLists(GWCLContext& context, const char* kernelName, const Lists& in, size_t localX, size_t bytes,
                SetOwn&& setOwn, float* first, float* second) {
    return context.runBlock([&](GWCLContext& cl) {
        const auto kernel = cl.cachedKernelFromSource("patches_cl_source", kernelName);
        // Each factor is widened before multiplying, so a large plane does not overflow int. The 4
        // is the bytes of a float.
        const size_t planeBytes = size_t(in.width) * size_t(in.height) * 4;
        const GWCLBuffer x(cl, size_t(in.nx) * 4, CL_MEM_READ_ONLY), y(cl, size_t(in.ny) * 4, CL_MEM_READ_ONLY),
            image(cl, planeBytes, CL_MEM_READ_ONLY), a(cl, bytes, CL_MEM_WRITE_ONLY), b(cl, bytes, CL_MEM_WRITE_ONLY);
        cl.writeBuffer(in.xs, size_t(in.nx) * 4, x.mem);
        cl.writeBuffer(in.ys, size_t(in.ny) * 4, y.mem);
        cl.writeBuffer(in.plane, planeBytes, image.mem);
        kernel->setMemObject(x.mem, 0);
        kernel->setMemObject(y.mem, 1);
        kernel->setInt(in.nx, 2);
        kernel->setInt(in.ny, 3);
        kernel->setMemObject(image.mem, 4);
        kernel->setInt(in.width, 5);
        kernel->setInt(in.height, 6);
        // The outputs follow the kernel's own arguments: "patches" sets three from 7 on, so its
        // outputs are 10 and 11; "precompute_BM2" sets two, so they are 9 and 10.
        const unsigned next = setOwn(*kernel, 7u);
        kernel->setMemObject(a.mem, next);
        kernel->setMemObject(b.mem, next + 1);
        cl.enqueueKernel(kernel.get(), {localX, 8}, {roundUp(in.nx, localX), roundUp(in.ny, 8)});
        if (!second) {
            cl.readBuffer(first, bytes, a.mem);
            return;
        }
        std::vector<float> firstRead(bytes / 4), secondRead(bytes / 4);
        cl.readBuffer(firstRead.data(), bytes, a.mem);
        cl.readBuffer(secondRead.data(), bytes, b.mem);
        std::copy(firstRead.begin(), firstRead.end(), first);
        std::copy(secondRead.begin(), secondRead.end(), second);
    });
}

}  // namespace

bool patches_gcl_on(GWCLContext& context, const float* xs, const float* ys, int nx, int ny, const float* plane,
                    int width, int height, int p, int q, float* output, float f) {
    // q = 0 is accepted and leaves one float a pair, the count.
    if (!validLists(xs, ys, nx, ny, plane, width, height) || !output || q < 0 || q > kMostNeighbours)
        return false;
    // Candidates lie inside the plane, so a wider radius finds nothing more.
    p = std::min(p, std::max(width, height));
    // One count and q distances a pair: 10 x 5 pairs with q = 8 take 50 * 9 * 4 = 1800 bytes.
    const size_t bytes = size_t(nx) * size_t(ny) * (size_t(q) + 1) * 4;
    const auto own = [&](GWCLKernel& kernel, unsigned index) {
        kernel.setInt(p, index);
        kernel.setInt(q, index + 1);
        kernel.setFloat(f, index + 2);
        return index + 3;
    };
    return runOnLists(context, "patches", {xs, ys, nx, ny, plane, width, height}, 8, bytes, own, output, nullptr);
}

bool precompute_BM2_gcl_on(GWCLContext& context, const float* xs, const float* ys, int nx, int ny, const float* plane,
                           int width, int height, int s, int p, float* patch, float* smooth) {
    // p has no lower bound here because zero or less means an unsmoothed plane.
    if (!validLists(xs, ys, nx, ny, plane, width, height) || !patch || !smooth || s <= 0 || s > kLargestSide ||
        p > kLargestSide)
        return false;
    // The size of each output, not of both together: 10 x 5 pairs with s = 8 take 50 * 64 * 4 =
    // 12800 bytes.
    const size_t bytes = size_t(nx) * size_t(ny) * size_t(s) * size_t(s) * 4;
    const auto own = [&](GWCLKernel& kernel, unsigned index) {
        kernel.setInt(s, index);
        kernel.setInt(p, index + 1);
        return index + 2;
    };
    return runOnLists(context, "precompute_BM2", {xs, ys, nx, ny, plane, width, height}, 32, bytes, own, patch, smooth);
}

bool patches_gcl(const float* xs, const float* ys, int nx, int ny, const float* plane, int width, int height, int p,
                 int q, float* output, float f) {
    return patches_gcl_on(GWCLContext::sharedContext(), xs, ys, nx, ny, plane, width, height, p, q, output, f);
}

bool precompute_BM2_gcl(const float* xs, const float* ys, int nx, int ny, const float* plane, int width, int height,
                        int s, int p, float* patch, float* smooth) {
    return precompute_BM2_gcl_on(GWCLContext::sharedContext(), xs, ys, nx, ny, plane, width, height, s, p, patch,
                                 smooth);
}
