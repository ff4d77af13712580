#pragma once
// The process-wide list of denoise contexts: one OpenCL context per usable GPU (or other
// non-CPU) device, with the CPU context in place of any that cannot be built; the CPU context
// alone when OpenCL offers only CPU devices. The program starts building it as it starts
// (startDenoiseContextsManager); otherwise the first denoise call builds it.
#include <cstdint>
#include <vector>

#include "denoise/denoise_context.h"

class DenoiseContextsManager {
public:
    static DenoiseContextsManager& instance();
    // Out-of-range indices raise std::out_of_range.
    DenoiseContextPtr getContext(int index) const { return contexts.at(size_t(index)); }

    std::vector<DenoiseContextPtr> contexts;

private:
    DenoiseContextsManager();
};

// Builds the manager on a worker thread, so that devices, contexts and kernels are ready before
// the first photo; a denoise asked for meanwhile waits until it is built.
void startDenoiseContextsManager();
// Waits for a build that startDenoiseContextsManager began; at once when none began. A process
// that ends through static destruction calls it first: the OpenCL runtime's compiler, loaded
// by the build, must not be torn down under it.
void waitForDenoiseContextsManager();

// Whether the manager denoises on OpenCL, given the types (cl_device_type bits) of the OpenCL
// devices: only when one of them is not a CPU.
bool denoiseOnOpenCL(const std::vector<uint64_t>& deviceTypes);
// The types of the devices the OpenCL wrappers list; empty without OpenCL.
std::vector<uint64_t> openCLDeviceTypes();

// An OpenCL context when one can be built, else the CPU context.
DenoiseContextPtr newDenoiseContext();
DenoiseContextPtr newDenoiseContextCPU();
DenoiseContextPtr newDenoiseContextWHTOCL();
DenoiseContextPtr newDenoiseContextGCL();
