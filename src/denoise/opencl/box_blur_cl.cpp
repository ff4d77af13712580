#include "denoise/opencl/box_blur_cl.h"

#include "denoise/opencl/GWCLContext.h"
#include "kernels/RD_Timer.h"
#include "platform/log.h"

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
