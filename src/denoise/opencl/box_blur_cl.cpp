#include "denoise/opencl/box_blur_cl.h"

#include <algorithm>
#include <vector>

#include "denoise/opencl/GWCLContext.h"
#include "kernels/RD_Timer.h"
#include "platform/log.h"
#include "platform/parallel.h"

bool box_blur_argbf_cl_on(GWCLContext& context, const float* src, float* dst, int width, int height, int radius) {
    const double start = getTimeMS();
    bool written = false;
    if (src && dst && width > 0 && height > 0) {
        const size_t bytes = size_t(width) * size_t(height) * 16;
        written = context.runBlock([&](GWCLContext& cl) {
            const GWCLBuffer in(cl, bytes, CL_MEM_READ_WRITE), out(cl, bytes, CL_MEM_READ_WRITE);
            cl.writeBuffer(src, bytes, in.mem);
            const double kernelStart = getTimeMS();
            const auto kernel = cl.cachedKernelFromSource("box_blur_cl_source", "BoxColumns");
            kernel->resetArgumentIndex();
            kernel->pushMemObject(in.mem);
            kernel->pushMemObject(out.mem);
            kernel->pushInt(width);
            kernel->pushInt(height);
            kernel->pushInt(radius);
            cl.enqueueKernel(kernel.get(), {64}, {box_blur_global_size(width)});
            GWLOG(gw::kGWLogLevelDebug, "%s: %.3f ms", "  box_blur", float(getTimeMS() - kernelStart));
            // The blocking read follows the kernel on the in-order queue; it is reached only
            // when every call before it succeeded.
            cl.readBuffer(dst, bytes, out.mem);
        });
    }
    GWLOG(gw::kGWLogLevelDebug, "%s: %.3f ms", "box_blur end    ", float(getTimeMS() - start));
    return written;
}

extern "C" bool box_blur_argbf_cl(const float* src, float* dst, int width, int height, int radius) {
    return box_blur_argbf_cl_on(GWCLContext::sharedContext(), src, dst, width, height, radius);
}

namespace {

// One line of n samples, step apart (in floats), four channels each: the mean over the window
// of 2 r + 1 samples clipped to the line, by a running sum.
void boxLine(const float* in, float* out, int n, size_t step, int r) {
    double sum[4] = {0, 0, 0, 0};
    int count = 0;
    for (int i = 0; i <= r && i < n; ++i, ++count)
        for (int c = 0; c < 4; ++c) sum[c] += in[size_t(i) * step + size_t(c)];
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) out[size_t(i) * step + size_t(c)] = float(sum[c] / count);
        const int add = i + r + 1, drop = i - r;
        if (add < n) {
            for (int c = 0; c < 4; ++c) sum[c] += in[size_t(add) * step + size_t(c)];
            ++count;
        }
        if (drop >= 0) {
            for (int c = 0; c < 4; ++c) sum[c] -= in[size_t(drop) * step + size_t(c)];
            --count;
        }
    }
}

}  // namespace

void box_blur_argbf_cpu(const float* src, float* dst, int width, int height, int radius) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const int r = std::max(radius, 0);
    const size_t row = size_t(width) * 4;
    std::vector<float> across(row * size_t(height));
    gw::parallelFor(size_t(height), [&](size_t y) { boxLine(src + y * row, across.data() + y * row, width, 4, r); });
    // The clipped square's mean is the mean down the column of the means across the rows.
    gw::parallelFor(size_t(width), [&](size_t x) { boxLine(across.data() + x * 4, dst + x * 4, height, row, r); });
}
