#pragma once
// The engine side's one OpenCL context: one device, one in-order queue, programs and kernels
// cached by resource name, every use serialised on the queue "com.kestrova.ocl". A failing
// OpenCL call inside runBlock ends that block and is logged as "OCLError: <call>: err: <code>";
// runBlock then answers false, so callers never take unwritten device memory for a result.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "denoise/opencl/CLContext.h"

namespace gw {
class SerialQueue;
}

using GWCLKernel = gipl::CLKernel;

class GWCLContext {
public:
    // The process-wide context, set up on the first call.
    static GWCLContext& sharedContext();

    // A context of its own (tests); the shared one is what the program uses.
    GWCLContext();
    // A context on the given device (the OpenCL dispatch queue of GWOpenCL); invalid when the
    // device is null or its context cannot be made.
    explicit GWCLContext(std::shared_ptr<gipl::CLDevice> device);
    ~GWCLContext();
    GWCLContext(const GWCLContext&) = delete;
    GWCLContext& operator=(const GWCLContext&) = delete;

    // Device, context and command queue are all set.
    bool isVallidContext() const { return cl_ != nullptr; }
    // Runs the block on the context's queue and waits for it; false when it did not run (no
    // block, invalid context) or an OpenCL call in it failed. Must not be called from a block.
    bool runBlock(const std::function<void(GWCLContext&)>& block);

    cl_mem createBuffer(size_t bytes, cl_mem_flags flags) { return cl_->createBuffer(bytes, flags); }
    void deleteBuffer(cl_mem buffer) { cl_->deleteBuffer(buffer); }
    void writeBuffer(const void* host, size_t bytes, cl_mem buffer) { cl_->writeBuffer(host, bytes, buffer); }
    void readBuffer(void* host, size_t bytes, cl_mem buffer) { cl_->readBuffer(host, bytes, buffer); }
    void enqueueKernel(GWCLKernel* kernel, const gipl::Sizes& local, const gipl::Sizes& global) {
        cl_->enqueueKernel(kernel, local, global);
    }
    double enqueueKernel(GWCLKernel* kernel, const gipl::Sizes& local, const gipl::Sizes& global, int64_t iterations) {
        return cl_->enqueueKernel(kernel, local, global, int(iterations));
    }
    void finish() { cl_->finish(); }
    size_t workGroupSizeForKernel(GWCLKernel* kernel) { return cl_->workGroupSizeForKernel(kernel); }
    size_t workGroupSize() { return cl_->workGroupSize(); }
    std::shared_ptr<GWCLKernel> kernelFromSource(const std::string& resource, const std::string& kernel) {
        return cl_->kernelFromSource(resource, kernel);
    }
    std::shared_ptr<GWCLKernel> cachedKernelFromSource(const std::string& resource, const std::string& kernel) {
        return cl_->cachedKernelFromSource(resource, kernel);
    }
    // Program texts by resource name (the embedded ones unless replaced before the first build).
    std::map<std::string, std::string>& sources() { return cl_->sources; }
    // The device's name and id; "" and null for an invalid context.
    std::string deviceName() const { return cl_ ? cl_->device->name : std::string(); }
    cl_device_id deviceId() const { return cl_ ? cl_->device->id : nullptr; }

private:
    // Makes the OpenCL context on the queue, on the device that choose returns (none: invalid).
    void setUp(const std::function<std::shared_ptr<gipl::CLDevice>()>& choose);

    std::unique_ptr<gw::SerialQueue> queue_;
    std::unique_ptr<gipl::CLContext> cl_;
};

// A device buffer of a GWCLContext, released when it goes out of scope (also when a call
// between creation and release fails).
class GWCLBuffer {
public:
    GWCLBuffer(GWCLContext& context, size_t bytes, cl_mem_flags flags)
        : mem(context.createBuffer(bytes, flags)) {}
    ~GWCLBuffer() {
        if (mem) clReleaseMemObject(mem);
    }
    GWCLBuffer(const GWCLBuffer&) = delete;
    GWCLBuffer& operator=(const GWCLBuffer&) = delete;
    cl_mem mem;
};

// The device the engine context takes: the last whose vendor names NVIDIA, ATI or AMD, else
// the first.
size_t GWCLSelectDevice(const std::vector<std::string>& vendors);
