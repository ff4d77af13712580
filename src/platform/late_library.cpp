#include "platform/late_library.h"

#include <dlfcn.h>

#include "platform/log.h"

namespace gw {

LateLibrary::LateLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        why_ = soname_ + " cannot be loaded" + (error ? std::string(": ") + error : std::string());
    }
}

// The library stays loaded: its functions may be in use on other threads as the process ends.
LateLibrary::~LateLibrary() = default;

bool LateLibrary::logged(bool bound, const LateLibrary& library) {
    if (!bound) GWLOG(kGWLogLevelError, "%s", library.why().c_str());
    return bound;
}

void* LateLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* p = dlsym(handle_, name);
    if (!p && why_.empty()) why_ = soname_ + " has no " + name;
    return p;
}

}  // namespace gw
