/*
 * Finds the OpenCL devices, opens a context and a command queue on each, and runs kernels built
 * from program texts there. CLContextsManager::instance() starts the chain: its constructor asks
 * CLDevicesManager for the devices, which come from listDevices() and the platform queries, and
 * getNextContext() then hands the contexts out in rotation. A caller takes a kernel from a
 * context, sets its arguments and enqueues it, with writeBuffer() before and readBuffer() after to
 * move the data. Programs, kernels and texts are cached per context, so a program used on two
 * devices is built once for each.
 */
#include "denoise/opencl/CLContext.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "denoise/opencl/cl_sources.h"
#include "platform/log.h"

namespace gipl {

// sigaltstack with a null first argument only reads the current stack. The call fills previous_
// while saved_ is being initialised, so previous_ has to stay declared before saved_; in the other
// order its own initialiser would wipe what was read.
SignalStackGuard::SignalStackGuard() : saved_(sigaltstack(nullptr, &previous_) == 0) {}

// An alternate signal stack belongs to one thread, so the guard has to end on the thread that
// created it. When the first read failed there is nothing valid to put back and the stack is left
// alone.
SignalStackGuard::~SignalStackGuard() {
    if (saved_) sigaltstack(&previous_, nullptr);
}

void throwError(const char* what, int code) {
    throw std::runtime_error(std::string("OCLError: ") + what + ": err: " + std::to_string(code));
}

namespace {
// With no callback given, clBuildProgram returns only when the build is over, so the guard spans
// the whole compilation.
cl_int buildProgram(cl_program program, cl_device_id device) {
    const SignalStackGuard guard;
    return clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
}

}  // namespace

// Failures are not raised here: without a platform the list is empty, and a platform whose query
// fails or that has no device of this type is skipped, so that the others still count.
std::vector<cl_device_id> listDevicesOfType(cl_device_type type) {
    // The first device query starts PoCL, which starts LLVM's signal handling on this thread.
    const SignalStackGuard guard;
    std::vector<cl_device_id> result;
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return result;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return result;
    for (cl_platform_id platform : platforms) {
        cl_uint count = 0;
        if (clGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) continue;
        std::vector<cl_device_id> ids(count);
        if (clGetDeviceIDs(platform, type, count, ids.data(), nullptr) != CL_SUCCESS) continue;
        result.insert(result.end(), ids.begin(), ids.end());
    }
    return result;
}

std::vector<cl_device_id> listDevices() {
    std::vector<cl_device_id> devices = listDevicesOfType(CL_DEVICE_TYPE_GPU);
    if (devices.empty()) devices = listDevicesOfType(CL_DEVICE_TYPE_ALL);
    // Bounds the number of contexts, since CLContextsManager opens one for each device listed.
    if (devices.size() > 100) devices.resize(100);
    return devices;
}

std::string deviceInfoString(cl_device_id device, cl_device_info what) {
    size_t size = 0;
    cl_int err = clGetDeviceInfo(device, what, 0, nullptr, &size);
    if (err != CL_SUCCESS) throwError("clGetDeviceInfo", err);
    std::string text(size, '\0');
    err = clGetDeviceInfo(device, what, size, text.data(), nullptr);
    // The size reported by OpenCL counts the terminating NUL, which std::string would keep as a
    // character: a four-letter name arrives as 5 bytes and is cut back to 4.
    if (err != CL_SUCCESS) throwError("clGetDeviceInfo", err);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

CLDevice::CLDevice(cl_device_id deviceId)
    : name(deviceInfoString(deviceId, CL_DEVICE_NAME)), vendor(deviceInfoString(deviceId, CL_DEVICE_VENDOR)),
      id(deviceId) {}

CLDevice::~CLDevice() { clReleaseDevice(id); }

// One device whose name or vendor cannot be read raises out of the constructor, so no manager is
// made and the next instance() call starts again.
CLDevicesManager::CLDevicesManager() {
    for (cl_device_id id : listDevices()) devices.push_back(std::make_shared<CLDevice>(id));
}

CLDevicesManager& CLDevicesManager::instance() {
    // The process-wide OpenCL objects live until the process ends (see CLContextsManager).
    static CLDevicesManager* const manager = new CLDevicesManager;
    return *manager;
}

// The wrapper takes a reference of its own, so the caller still owns the one it passed in and has
// to release it.
CLKernel::CLKernel(cl_kernel k) : kernel(k) {
    if (kernel) clRetainKernel(kernel);
}

CLKernel::~CLKernel() {
    if (kernel) clReleaseKernel(kernel);
}

// OpenCL copies the value during the call, which is why the set and push helpers can pass the
// address of their own parameter.
void CLKernel::setArg(const void* value, size_t size, unsigned index) {
    // A kernel text that does not match its caller must not end the program.
    const cl_int err = clSetKernelArg(kernel, index, size, value);
    if (err != CL_SUCCESS) throwError("clSetKernelArg", err);
}

CLContext::CLContext(std::shared_ptr<CLDevice> d) : device(std::move(d)) {
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device->id, nullptr, nullptr, &err);
    if (err != CL_SUCCESS || !context) throwError("OpenCL error: clCreateContext", err);
    // Profiling on, so that the timed launch can read its events' times.
    queue = clCreateCommandQueue(context, device->id, CL_QUEUE_PROFILING_ENABLE, &err);
    if (err != CL_SUCCESS || !queue) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be released by hand.
        clReleaseContext(context);
        throwError("OpenCL error: clCreateCommandQueue", err);
    }
}

CLContext::~CLContext() {
    // Drops the cached kernels before the programs they were created from, then the queue before
    // its context. Programs that could not be made are stored as null and skipped.
    kernels.clear();
    for (auto& [name, program] : programs)
        if (program) clReleaseProgram(program);
    if (queue) clReleaseCommandQueue(queue);
    if (context) clReleaseContext(context);
}

cl_mem CLContext::createBuffer(size_t bytes, cl_mem_flags flags) {
    cl_int err = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, flags, bytes, nullptr, &err);
    if (err != CL_SUCCESS || !buffer) throwError("clCreateBuffer", err);
    return buffer;
}

void CLContext::deleteBuffer(cl_mem buffer) {
    if (!buffer) return;
    const cl_int err = clReleaseMemObject(buffer);
    if (err != CL_SUCCESS) throwError("clReleaseMemObject", err);
}

void CLContext::writeBuffer(const void* host, size_t bytes, cl_mem buffer) {
    // CL_TRUE makes the write blocking, so the host memory may be reused or freed as soon as this
    // returns.
    const cl_int err = clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) throwError("clEnqueueWriteBuffer", err);
}

void CLContext::readBuffer(void* host, size_t bytes, cl_mem buffer) {
    // The queue is in order, so this blocking read also waits for the kernels enqueued before it,
    // and their results are in host when it returns.
    const cl_int err = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) throwError("clEnqueueReadBuffer", err);
}

// Returns once the launch is queued, not when it has run; finish() or a blocking read waits for
// it. The sizes come as local then global, the reverse of the OpenCL call.
void CLContext::enqueueKernel(CLKernel* kernel, const Sizes& local, const Sizes& global) {
    if (local.size() != global.size())
        throw std::runtime_error(
            "Local work group size array must be the same size as global work group size array and must contain "
            "number of elements equal to work dimensions");
    const cl_int err = clEnqueueNDRangeKernel(queue, kernel->kernel, cl_uint(global.size()), nullptr, global.data(),
                                              local.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS) throwError("OpenCL error: clEnqueueNDRangeKernel", err);
}

double CLContext::enqueueKernel(CLKernel* kernel, const Sizes& local, const Sizes& global, int repeat) {
    finish();
    if (local.size() != global.size())
        throw std::runtime_error(
            "Local work group size array must be the same size as global work group size array and must contain "
            "number of elements equal to work dimensions.");
    double total = 0.0;
    for (int i = 0; i < repeat; ++i) {
        cl_event event = nullptr;
        cl_int err = clEnqueueNDRangeKernel(queue, kernel->kernel, cl_uint(global.size()), nullptr, global.data(),
                                            local.data(), 0, nullptr, &event);
        if (err != CL_SUCCESS) throwError("OpenCL error: clEnqueueNDRangeKernel", err);
        err = clWaitForEvents(1, &event);
        cl_ulong start = 0, end = 0;
        if (err == CL_SUCCESS)
            err = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
        if (err == CL_SUCCESS) err = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
        // Released before the error check, so that a failed wait or time query does not leak the
        // event.
        clReleaseEvent(event);
        if (err != CL_SUCCESS) throwError("clGetEventProfilingInfo", err);
        // Profiling times are in nanoseconds: a run of 2,500,000 ns adds 2.5 ms.
        total += double(end - start) / 1e6;
    }
    const double mean = repeat > 0 ? total / repeat : 0.0;
    GWLOG(gw::kGWLogLevelDebug, "Execution time in milliseconds = %0.3f ms", mean);
    return mean;
}

void CLContext::finish() {
    const cl_int err = clFinish(queue);
    if (err != CL_SUCCESS) throwError("clFinish", err);
}

// The limit for this kernel on this device, which can be lower than the device-wide maximum from
// workGroupSize() when the kernel needs many resources.
size_t CLContext::workGroupSizeForKernel(CLKernel* kernel) {
    size_t size = 0;
    const cl_int err =
        clGetKernelWorkGroupInfo(kernel->kernel, device->id, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size, nullptr);
    if (err != CL_SUCCESS) throwError("clGetKernelWorkGroupInfo", err);
    return size;
}

size_t CLContext::workGroupSize() {
    size_t size = 0;
    const cl_int err = clGetDeviceInfo(device->id, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof size, &size, nullptr);
    if (err != CL_SUCCESS) throwError("clGetDeviceInfo", err);
    return size;
}

std::shared_ptr<CLKernel> CLContext::kernelFromSource(const std::string& resource, const std::string& name) {
    auto found = programs.find(resource);
    if (found == programs.end()) {
        auto text = sources.find(resource);
        // A text already present in sources under this name is used as it is; the embedded one is
        // looked up only when there is none.
        if (text == sources.end()) text = sources.emplace(resource, clProgramSource(resource).value_or("")).first;
        const char* source = text->second.c_str();
        const size_t length = text->second.size();
        cl_int err = CL_SUCCESS;
        cl_program program = clCreateProgramWithSource(context, 1, &source, &length, &err);
        // Kept whether or not it is made and built: a failed program is not built again, and
        // the kernel requests on it fail.
        if (err != CL_SUCCESS || !program) {
            if (program) clReleaseProgram(program);
            programs.emplace(resource, nullptr);
            throwError("clCreateProgramWithSource", err);
        }
        // Stored before the build, so that a program that fails to build is still released by the
        // destructor and is found by later requests, which then skip the build and fail at
        // clCreateKernel.
        programs.emplace(resource, program);
        ++programBuilds;
        err = buildProgram(program, device->id);
        if (err != CL_SUCCESS) throwError("clBuildProgram", err);
        // The log of a build that succeeded (its warnings), when there is one.
        size_t logSize = 0;
        // The size counts the terminating NUL, so 1 means an empty log. A log that cannot be read
        // is passed over, since the build itself succeeded.
        if (clGetProgramBuildInfo(program, device->id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize) == CL_SUCCESS &&
            logSize > 1) {
            std::string log(logSize, '\0');
            if (clGetProgramBuildInfo(program, device->id, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr) ==
                    CL_SUCCESS &&
                log[0] != '\0')
                GWLOG(gw::kGWLogLevelDebug, "%s", log.c_str());
        }
        found = programs.find(resource);
    }
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(found->second, name.c_str(), &err);
    if (err != CL_SUCCESS || !kernel) throwError("clCreateKernel", err);
    auto wrapper = std::make_shared<CLKernel>(kernel);
    // The new kernel has one reference and the wrapper added a second; giving up the first leaves
    // the wrapper as sole owner.
    err = clReleaseKernel(kernel);
    if (err != CL_SUCCESS) throwError("clReleaseKernel", err);
    return wrapper;
}

// Callers asking for the same pair share one kernel object, and with it the arguments set and
// argIndex. When creation raises, the slot stays empty and the next call tries again.
std::shared_ptr<CLKernel> CLContext::cachedKernelFromSource(const std::string& resource, const std::string& name) {
    std::shared_ptr<CLKernel>& slot = kernels[resource][name];
    if (!slot) slot = kernelFromSource(resource, name);
    return slot;
}

namespace {
// Never destroyed: releasing OpenCL objects during static destruction races the runtime's own
// teardown at exit.
CLContextsManager* contextsManager = nullptr;
// Guards both the creation of the manager and its counter. It is not recursive, so instance() has
// to return before getNextContext() can lock it.
std::mutex contextsManagerMutex;
}  // namespace

CLContextsManager::CLContextsManager() {
    for (const auto& device : CLDevicesManager::instance().devices)
        contexts.push_back(std::make_shared<CLContext>(device));
}

CLContextsManager& CLContextsManager::instance() {
    const std::lock_guard<std::mutex> lock(contextsManagerMutex);
    if (!contextsManager) contextsManager = new CLContextsManager();
    return *contextsManager;
}

std::shared_ptr<CLContext> CLContextsManager::getNextContext() {
    const std::lock_guard<std::mutex> lock(contextsManagerMutex);
    if (contexts.empty()) throw std::runtime_error("CLContextsManager::getNextContext(): No context");
    // Takes the contexts in turn: with two of them, counter values 0, 1, 2 give contexts 0, 1, 0.
    // The empty check above also keeps the modulo from dividing by zero.
    return contexts[size_t(counter++) % contexts.size()];
}

}  // namespace gipl
