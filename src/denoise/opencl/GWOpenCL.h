#pragma once
// The OpenCL dispatch queue: a serial queue bound to one OpenCL device, whose blocks run one at
// a time with the device's context and in-order command queue. It is a GWCLContext on that
// device; GWOpenCL keeps one for the process.
#include <memory>

#include "denoise/opencl/GWCLContext.h"

using GWCLDispatchQueue = GWCLContext;

// A queue bound to the first device of the type (CL_DEVICE_TYPE_GPU, _CPU ...); null when there
// is no such device or its context cannot be made.
std::unique_ptr<GWCLDispatchQueue> gcl_create_dispatch_queue(cl_device_type type);
// The device behind a queue.
cl_device_id gcl_get_device_id_with_dispatch_queue(const GWCLDispatchQueue& queue);

class GWOpenCL {
public:
    // The process-wide queue, made on the first call: on a GPU when there is one, else on the
    // CPU device (logging " == GCL is using CPU! =="); null when neither can be had.
    static GWCLDispatchQueue* queue();
};

GWCLDispatchQueue* GWOpenCL_queue();
