/*
 * Filters a gray float plane with the OpenCL kernel "bilateral_filter", by one of two routes.
 * Without a source path, the built-in kernel runs as a block on the shared engine context, which
 * caches it and serialises its use. With a path, the call goes through the whole OpenCL sequence
 * itself, from device to read-back, and gives everything back at the end. On both routes the
 * kernel must take input, output, width and height in that order and ignore work items past the
 * last pixel.
 */
#include "denoise/opencl/bilateral_filter_cl.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "denoise/opencl/CLContext.h"
#include "denoise/opencl/GWCLContext.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void sayCode(const char* format, cl_int code) {
    std::printf(format, code);
    std::fflush(stdout);
}

// Everything made for one call, released whichever step ends it.
struct Objects {
    // A null handle means that its step was not reached or failed, so the destructor can run after
    // a return at any stage.
    cl_context context = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_command_queue commands = nullptr;
    cl_mem input = nullptr, output = nullptr;
    ~Objects() {
        if (input) clReleaseMemObject(input);
        if (output) clReleaseMemObject(output);
        if (program) clReleaseProgram(program);
        if (kernel) clReleaseKernel(kernel);
        if (commands) clReleaseCommandQueue(commands);
        if (context) clReleaseContext(context);
    }
};

bool embeddedKernel(const float* src, float* dst, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    return GWCLContext::sharedContext().runBlock([&](GWCLContext& cl) {
        // Four bytes per pixel, one float. Both buffers are released when the block ends, also
        // when a later call in it throws.
        const GWCLBuffer in(cl, pixels * 4, CL_MEM_READ_ONLY), out(cl, pixels * 4, CL_MEM_WRITE_ONLY);
        cl.writeBuffer(src, pixels * 4, in.mem);
        const auto kernel = cl.cachedKernelFromSource("bilateral_filter_cl_source", "bilateral_filter");
        // The kernel object comes from a cache and may have been used before, so its argument
        // position goes back to the start. The pushes carry no index; their order alone matches
        // them to the kernel's parameters.
        kernel->resetArgumentIndex();
        kernel->pushMemObject(in.mem);
        kernel->pushMemObject(out.mem);
        kernel->pushInt(width);
        kernel->pushInt(height);
        const size_t group = cl.workGroupSizeForKernel(kernel.get());
        // The global size is rounded up to a multiple of the work-group size: 1000 pixels with
        // groups of 64 give 1063 / 64 * 64 = 1024. The 24 surplus items return at the kernel's own
        // bounds test.
        cl.enqueueKernel(kernel.get(), {group}, {(pixels + group - 1) / group * group});
        cl.readBuffer(dst, pixels * 4, out.mem);
    });
}

}  // namespace

extern "C" bool bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* sourcePath) {
    if (!src || !dst || width <= 0 || height <= 0) return false;
    if (!sourcePath || !*sourcePath) return embeddedKernel(src, dst, width, height);
    const size_t pixels = size_t(width) * size_t(height);
    // The build log, the work-group size and the failure lines are those of a stand-alone
    // OpenCL program; where it would end the process, the call answers false instead.
    Objects o;
    std::vector<cl_device_id> devices;
    try {
        // An exception here leaves the list empty, so a failed listing and a machine without
        // devices end in the same branch below.
        devices = gipl::listDevices();
    } catch (...) {
    }
    if (devices.empty()) {
        say("Error: Failed to create a device group!");
        return false;
    }
    cl_device_id device = devices.front();
    cl_int err = CL_SUCCESS;
    o.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (!o.context) {
        say("Error: Failed to create a compute context!");
        return false;
    }
    cl_bool images = CL_FALSE;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
    std::printf("OpenCL images support: %u\n", unsigned(images));

    std::ifstream file(sourcePath, std::ios::binary);
    if (!file) {
        std::printf("Failed to open OpenCL source file: '%s'\n", sourcePath);
        std::fflush(stdout);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const char* source = text.c_str();
    // With no length array OpenCL reads the text up to its terminating zero, which c_str supplies.
    o.program = clCreateProgramWithSource(o.context, 1, &source, nullptr, &err);
    if (!o.program) {
        say("Error: Failed to create compute program!");
        return false;
    }
    {
        const gipl::SignalStackGuard guard;  // the compiler's signal stack stays its own
        err = clBuildProgram(o.program, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (err != CL_SUCCESS) {
        say("Error: Failed to build program executable!");
        size_t length = 0;
        // The first query yields just the log's size, the second fills a string of that size.
        clGetProgramBuildInfo(o.program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &length);
        std::string log(length, '\0');
        if (length) clGetProgramBuildInfo(o.program, device, CL_PROGRAM_BUILD_LOG, length, log.data(), nullptr);
        // Cuts the log at its first zero byte, which OpenCL counts in the length, and at 2048
        // characters at most.
        log.resize(std::min<size_t>(log.find('\0') == std::string::npos ? log.size() : log.find('\0'), 2048));
        std::printf("%s\n", log.c_str());
        std::fflush(stdout);
        return false;
    }
    o.kernel = clCreateKernel(o.program, "bilateral_filter", &err);
    if (!o.kernel || err != CL_SUCCESS) {
        say("Error: Failed to create compute kernel!");
        return false;
    }
    o.commands = clCreateCommandQueue(o.context, device, 0, &err);
    if (!o.commands) {
        say("Error: Failed to create a command commands!");
        return false;
    }

    o.input = clCreateBuffer(o.context, CL_MEM_READ_ONLY, sizeof(float) * pixels, nullptr, nullptr);
    o.output = clCreateBuffer(o.context, CL_MEM_WRITE_ONLY, sizeof(float) * pixels, nullptr, nullptr);
    if (!o.input || !o.output) {
        say("Error: Failed to allocate device memory!");
        return false;
    }
    err = clEnqueueWriteBuffer(o.commands, o.input, CL_TRUE, 0, sizeof(float) * pixels, src, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        say("Error: Failed to write to source array!");
        return false;
    }

    // CL_SUCCESS is zero, so the combined value stays zero exactly when all four calls succeed.
    err = clSetKernelArg(o.kernel, 0, sizeof(cl_mem), &o.input);
    err |= clSetKernelArg(o.kernel, 1, sizeof(cl_mem), &o.output);
    err |= clSetKernelArg(o.kernel, 2, sizeof(int), &width);
    err |= clSetKernelArg(o.kernel, 3, sizeof(int), &height);
    if (err != CL_SUCCESS) {
        sayCode("Error: Failed to set kernel arguments! %d\n", err);
        return false;
    }
    size_t local = 0;
    err = clGetKernelWorkGroupInfo(o.kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof local, &local, nullptr);
    // A zero size is refused here because the rounding below divides by it.
    if (err != CL_SUCCESS || local == 0) {
        sayCode("Error: Failed to retrieve kernel work group info! %d\n", err);
        return false;
    }
    const size_t global = (pixels + local - 1) / local * local;
    // The null local size lets the runtime choose the work-group size; global is still rounded up
    // to a multiple of the kernel's maximum, so the kernel must skip surplus items.
    err = clEnqueueNDRangeKernel(o.commands, o.kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        say("Error: Failed to execute kernel!");
        return false;
    }
    clFinish(o.commands);
    // The read goes into a separate vector, so that a failed transfer leaves dst as it was.
    std::vector<float> result(pixels);
    err = clEnqueueReadBuffer(o.commands, o.output, CL_TRUE, 0, sizeof(float) * pixels, result.data(), 0, nullptr,
                              nullptr);
    if (err != CL_SUCCESS) {
        sayCode("Error: Failed to read output array! %d\n", err);
        return false;
    }
    std::copy(result.begin(), result.end(), dst);
    return true;
}
