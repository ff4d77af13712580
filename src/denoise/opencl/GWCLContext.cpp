/*
 * Runs all OpenCL work for one device on a serial queue. Both constructors hand a device chooser
 * to setUp, which builds the OpenCL context on that queue, and the destructor releases it there
 * too. The pointer cl_ doubles as the validity flag: no device, or an exception during setup,
 * leaves it null, and runBlock then refuses work. Inside a block, failures travel as exceptions
 * and end at runBlock, which turns them into false.
 */
#include "denoise/opencl/GWCLContext.h"

#include <exception>

#include "platform/log.h"
#include "platform/queue.h"

// The search goes on to the end of the list, since the break leaves just the loop over makers:
// vendors Intel, NVIDIA, AMD give 2. No match gives 0, and so does an empty list, so a caller must
// rule out an empty list before indexing with the result.
size_t GWCLSelectDevice(const std::vector<std::string>& vendors) {
    size_t chosen = 0;
    for (size_t i = 0; i < vendors.size(); ++i)
        for (const char* maker : {"NVIDIA", "ATI", "AMD"})
            if (vendors[i].find(maker) != std::string::npos) {
                chosen = i;
                break;
            }
    return chosen;
}

GWCLContext& GWCLContext::sharedContext() {
    // Lives until the process ends: tearing OpenCL down during static destruction races the
    // runtime's own teardown.
    static GWCLContext* const context = new GWCLContext;
    return *context;
}

GWCLContext::GWCLContext() : queue_(std::make_unique<gw::SerialQueue>("com.kestrova.ocl")) {
    setUp([] {
        std::vector<std::shared_ptr<gipl::CLDevice>> devices;
        std::vector<std::string> vendors;
        for (cl_device_id id : gipl::listDevices()) {
            devices.push_back(std::make_shared<gipl::CLDevice>(id));
            vendors.push_back(devices.back()->vendor);
            GWLOG(gw::kGWLogLevelDebug, "%s", devices.back()->name.c_str());
            GWLOG(gw::kGWLogLevelDebug, "%s", devices.back()->vendor.c_str());
        }
        if (devices.empty()) {
            GWLOG(gw::kGWLogLevelDebug, "Device selected: %s", "none");
            return std::shared_ptr<gipl::CLDevice>();
        }
        const auto& device = devices[GWCLSelectDevice(vendors)];
        GWLOG(gw::kGWLogLevelDebug, "Device selected: %s", device->name.c_str());
        return device;
    });
}

GWCLContext::GWCLContext(std::shared_ptr<gipl::CLDevice> device)
    : queue_(std::make_unique<gw::SerialQueue>("com.kestrova.ocl")) {
    // Capturing the parameter by reference works because setUp waits for the queue before it
    // returns.
    setUp([&device] { return device; });
}

void GWCLContext::setUp(const std::function<std::shared_ptr<gipl::CLDevice>()>& choose) {
    queue_->sync([&] {
        const gipl::SignalStackGuard guard;
        try {
            if (const auto device = choose()) cl_ = std::make_unique<gipl::CLContext>(device);
        } catch (const std::exception& e) {
            GWLOG(gw::kGWLogLevelDebug, "%s", e.what());
            cl_.reset();
        }
    });
}

GWCLContext::~GWCLContext() {
    // The OpenCL objects go first, on the queue that used them.
    queue_->sync([this] {
        const gipl::SignalStackGuard guard;
        cl_.reset();
    });
}

bool GWCLContext::runBlock(const std::function<void(GWCLContext&)>& block) {
    if (!block || !isVallidContext()) return false;
    // Becomes true after the block has returned normally; an exception part way leaves it false,
    // even if earlier calls in the block took effect.
    bool ok = false;
    queue_->sync([&] {
        const gipl::SignalStackGuard guard;
        try {
            block(*this);
            ok = true;
        } catch (const std::exception& e) {
            GWLOG(gw::kGWLogLevelError, "%s", e.what());
        }
    });
    return ok;
}
