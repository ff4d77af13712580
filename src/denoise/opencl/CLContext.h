#pragma once
// A small wrapper of the OpenCL runtime: the device list, one context and in-order queue per
// device handed out in turn, buffers, blocking transfers, launches and caches of programs and
// kernels built from the sources embedded in the program. Every failing call raises
// std::runtime_error("OCLError: <call>: err: <code>").
#include <csignal>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "denoise/opencl/opencl.h"

namespace gipl {

[[noreturn]] void throwError(const char* what, int code);

// PoCL compiles with LLVM on the calling thread, and LLVM installs an alternate signal stack of
// its own on the thread that first starts it (the first device query or a build). The guard puts the thread's previous one back, since whoever set it (the
// sanitizers do, for every thread) frees it when the thread ends.
class SignalStackGuard {
public:
    SignalStackGuard();
    ~SignalStackGuard();
    SignalStackGuard(const SignalStackGuard&) = delete;
    SignalStackGuard& operator=(const SignalStackGuard&) = delete;

private:
    stack_t previous_{};
    bool saved_;
};

// The devices the wrappers use: the GPUs of every platform, or every device when there is no
// GPU (PoCL's device is a CPU).
std::vector<cl_device_id> listDevices();
// The devices of the given type on every platform, in the platforms' order.
std::vector<cl_device_id> listDevicesOfType(cl_device_type type);
// A device text (CL_DEVICE_NAME, CL_DEVICE_VENDOR), its size queried first.
std::string deviceInfoString(cl_device_id device, cl_device_info what);

struct CLDevice {
    explicit CLDevice(cl_device_id deviceId);
    ~CLDevice();
    CLDevice(const CLDevice&) = delete;
    CLDevice& operator=(const CLDevice&) = delete;
    std::string name, vendor;
    cl_device_id id;
};

class CLDevicesManager {
public:
    static CLDevicesManager& instance();
    std::shared_ptr<CLDevice> getDevice(int index) const { return devices.at(size_t(index)); }
    std::vector<std::shared_ptr<CLDevice>> devices;

private:
    CLDevicesManager();
};

class CLKernel {
public:
    explicit CLKernel(cl_kernel kernel);
    ~CLKernel();
    CLKernel(const CLKernel&) = delete;
    CLKernel& operator=(const CLKernel&) = delete;

    void setArg(const void* value, size_t size, unsigned index);
    void setFloat(float v, unsigned index) { setArg(&v, sizeof v, index); }
    void setUInt(unsigned v, unsigned index) { setArg(&v, sizeof v, index); }
    void setInt(int v, unsigned index) { setArg(&v, sizeof v, index); }
    void setMemObject(cl_mem v, unsigned index) { setArg(&v, sizeof v, index); }
    void resetArgumentIndex() { argIndex = 0; }
    void pushFloat(float v) { setFloat(v, unsigned(argIndex++)); }
    void pushUInt(unsigned v) { setUInt(v, unsigned(argIndex++)); }
    void pushInt(int v) { setInt(v, unsigned(argIndex++)); }
    void pushMemObject(cl_mem v) { setMemObject(v, unsigned(argIndex++)); }

    cl_kernel kernel;
    int argIndex = 0;
};

using Sizes = std::vector<size_t>;

class CLContext {
public:
    explicit CLContext(std::shared_ptr<CLDevice> device);
    ~CLContext();
    CLContext(const CLContext&) = delete;
    CLContext& operator=(const CLContext&) = delete;

    cl_mem createBuffer(size_t bytes, cl_mem_flags flags);
    void deleteBuffer(cl_mem buffer);
    void writeBuffer(const void* host, size_t bytes, cl_mem buffer);
    void readBuffer(void* host, size_t bytes, cl_mem buffer);
    void enqueueKernel(CLKernel* kernel, const Sizes& local, const Sizes& global);
    // Runs the kernel repeat times, each waited for, and returns the mean milliseconds.
    double enqueueKernel(CLKernel* kernel, const Sizes& local, const Sizes& global, int repeat);
    void finish();
    size_t workGroupSizeForKernel(CLKernel* kernel);
    size_t workGroupSize();
    void runBlock(const std::function<void(CLContext*)>& block) { block(this); }
    // A new kernel object on every call; the program is built once per resource, and one that
    // failed to be made or built stays failed (its kernel requests raise).
    std::shared_ptr<CLKernel> kernelFromSource(const std::string& resource, const std::string& kernel);
    // One kernel object per (resource, kernel) pair.
    std::shared_ptr<CLKernel> cachedKernelFromSource(const std::string& resource, const std::string& kernel);

    std::shared_ptr<CLDevice> device;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::map<std::string, cl_program> programs;  // null: the program could not be made
    // How many programs were built (at most one a resource).
    int programBuilds = 0;
    std::map<std::string, std::map<std::string, std::shared_ptr<CLKernel>>> kernels;
    // Program texts by resource name; filled from the embedded sources on first use.
    std::map<std::string, std::string> sources;
};

class CLContextsManager {
public:
    // Built on first use; a construction that fails is tried again by the next call.
    static CLContextsManager& instance();
    std::shared_ptr<CLContext> getNextContext();
    std::vector<std::shared_ptr<CLContext>> contexts;
    int counter = 0;

private:
    CLContextsManager();
};

}  // namespace gipl
