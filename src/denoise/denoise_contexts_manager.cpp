#include "denoise/denoise_contexts_manager.h"

#include <exception>

#include "platform/log.h"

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

DenoiseContextsManager& DenoiseContextsManager::instance() {
    // Lives until the process ends, with the OpenCL objects its contexts hold.
    static DenoiseContextsManager* const manager = new DenoiseContextsManager;
    return *manager;
}
