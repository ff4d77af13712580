#include "denoise/opencl/bilateral_filter_cl.h"

#include "denoise/opencl/GWCLContext.h"
#include "platform/log.h"

extern "C" bool bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* sourcePath) {
    if (!src || !dst || width <= 0 || height <= 0) return false;
    if (sourcePath && *sourcePath)
        GWLOG(gw::kGWLogLevelDebug, "bilateral_filter: the embedded kernel is used, not %s", sourcePath);
    const size_t pixels = size_t(width) * size_t(height);
    return GWCLContext::sharedContext().runBlock([&](GWCLContext& cl) {
        const GWCLBuffer in(cl, pixels * 4, CL_MEM_READ_ONLY), out(cl, pixels * 4, CL_MEM_WRITE_ONLY);
        cl.writeBuffer(src, pixels * 4, in.mem);
        const auto kernel = cl.cachedKernelFromSource("bilateral_filter_cl_source", "bilateral_filter");
        kernel->resetArgumentIndex();
        kernel->pushMemObject(in.mem);
        kernel->pushMemObject(out.mem);
        kernel->pushInt(width);
        kernel->pushInt(height);
        const size_t group = cl.workGroupSizeForKernel(kernel.get());
        cl.enqueueKernel(kernel.get(), {group}, {(pixels + group - 1) / group * group});
        cl.readBuffer(dst, pixels * 4, out.mem);
    });
}
