#pragma once
// The process-wide list of denoise contexts: one OpenCL context per usable device, with the
// CPU context in place of any that cannot be built. Built at the first denoise call.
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

// An OpenCL context when one can be built, else the CPU context.
DenoiseContextPtr newDenoiseContext();
DenoiseContextPtr newDenoiseContextCPU();
DenoiseContextPtr newDenoiseContextWHTOCL();
DenoiseContextPtr newDenoiseContextGCL();
