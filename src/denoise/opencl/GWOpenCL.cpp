/*
 * Finds an OpenCL device of a requested type and wraps it in a dispatch queue, with a null pointer
 * as the answer when that fails. The process-wide queue is built on this by trying a GPU and then
 * a CPU, so its users must test for null.
 */
#include "denoise/opencl/GWOpenCL.h"

#include <exception>

#include "platform/log.h"

std::unique_ptr<GWCLDispatchQueue> gcl_create_dispatch_queue(cl_device_type type) {
    const std::vector<cl_device_id> ids = gipl::listDevicesOfType(type);
    if (ids.empty()) return nullptr;
    std::shared_ptr<gipl::CLDevice> device;
    try {
        // One device is tried: if its construction throws, the answer is null even when further
        // devices of the type exist.
        device = std::make_shared<gipl::CLDevice>(ids.front());
    } catch (const std::exception& e) {
        GWLOG(gw::kGWLogLevelDebug, "%s", e.what());
        return nullptr;
    }
    auto queue = std::make_unique<GWCLDispatchQueue>(std::move(device));
    if (!queue->isVallidContext()) return nullptr;
    return queue;
}

cl_device_id gcl_get_device_id_with_dispatch_queue(const GWCLDispatchQueue& queue) { return queue.deviceId(); }

GWCLDispatchQueue* GWOpenCL::queue() {
    // Lives until the process ends, like the engine context.
    static GWCLDispatchQueue* const shared = [] {
        std::unique_ptr<GWCLDispatchQueue> made = gcl_create_dispatch_queue(CL_DEVICE_TYPE_GPU);
        // Reached also when a GPU is present but its context could not be made.
        if (!made) {
            GWLOG(gw::kGWLogLevelDebug, " == GCL is using CPU! ==");
            made = gcl_create_dispatch_queue(CL_DEVICE_TYPE_CPU);
        }
        if (made)
            GWLOG(gw::kGWLogLevelDebug, "Created a dispatch queue using the %s",
                  made->deviceName().c_str());
        return made.release();
    }();
    return shared;
}

GWCLDispatchQueue* GWOpenCL_queue() { return GWOpenCL::queue(); }
