#include "platform/error.h"

#include "platform/log.h"

namespace gw {

void throwPreconditionError(const char* condition, const char* file, int line) {
    GWLog(kGWLogLevelError, file, line, "precondition", "%s", condition);
    throw PreconditionError(condition);
}

}  // namespace gw
