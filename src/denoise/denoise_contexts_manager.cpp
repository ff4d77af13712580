#include "denoise/denoise_contexts_manager.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "denoise/opencl/CLContext.h"
#include "platform/log.h"
#include "platform/queue.h"

bool denoiseOnOpenCL(const std::vector<uint64_t>& deviceTypes) {
    constexpr uint64_t offload = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;
    return std::any_of(deviceTypes.begin(), deviceTypes.end(), [](uint64_t t) { return (t & offload) != 0; });
}

std::vector<uint64_t> openCLDeviceTypes() {
    std::vector<uint64_t> types;
    try {
        for (const auto& device : gipl::CLDevicesManager::instance().devices) {
            cl_device_type type = 0;
            if (clGetDeviceInfo(device->id, CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS)
                types.push_back(uint64_t(type));
        }
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelDebug, "%s", e.what());
    }
    return types;
}

DenoiseContextPtr newDenoiseContext() {
    try {
        return newDenoiseContextWHTOCL();
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelDebug, "%s", e.what());
    } catch (...) {
    }
    GWLOG(gw::kGWLogLevelDebug, "Using CPU");
    return newDenoiseContextCPU();
}

DenoiseContextsManager::DenoiseContextsManager() {
    if (!denoiseOnOpenCL(openCLDeviceTypes())) {
        // A change of ours: with OpenCL devices that are all the processor itself (PoCL), the
        // native CPU context serves. Such a device runs the same work slower, after compiling
        // its kernels, and with a result of its own.
        GWLOG(gw::kGWLogLevelDebug, "No OpenCL device besides the CPU: using CPU");
        try {
            contexts.push_back(newDenoiseContextCPU());
        } catch (...) {
        }
    } else {
        try {
            contexts.push_back(newDenoiseContext());
            const int n = contexts.front()->getContextsNum();
            for (int i = 1; i < n; ++i) {
                try {
                    contexts.push_back(newDenoiseContext());
                } catch (...) {
                }
            }
        } catch (...) {
        }
    }
    std::string names;
    for (const auto& c : contexts) names += (names.empty() ? "" : ", ") + c->get_name();
    GWLOG(gw::kGWLogLevelDebug, "Denoise contexts ready: %zu (%s)", contexts.size(), names.c_str());
}

namespace {
std::atomic<bool> buildStarted{false};
}  // namespace

void startDenoiseContextsManager() {
    if (buildStarted.exchange(true)) return;
    // The first denoise meets the build under way at the manager's one-time initialisation.
    gw::dispatchGlobal(gw::GlobalPriority::Default, [] { DenoiseContextsManager::instance(); });
}

void waitForDenoiseContextsManager() {
    // The one-time initialisation waits for the build in progress.
    if (buildStarted.load()) DenoiseContextsManager::instance();
}

DenoiseContextsManager& DenoiseContextsManager::instance() {
    // Lives until the process ends, with the OpenCL objects its contexts hold.
    static DenoiseContextsManager* const manager = new DenoiseContextsManager;
    return *manager;
}
