/*
 * Reports broken preconditions by a log line and a throw, and sorts caught exceptions into error
 * values by rethrowing them.
 */
#include "platform/error.h"

#include <cerrno>
#include <new>

#include "platform/log.h"

namespace gw {

void throwPreconditionError(const char* condition, const char* file, int line) {
    GWLog(kGWLogLevelError, file, line, "precondition", "%s", condition);
    throw PreconditionError(condition);
}

GWError errorFromException(const std::exception_ptr& exception, const std::string& domain) {
    try {
        // A null pointer throws nothing and reaches the last return.
        if (exception) std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base, which would give EIO.
        return {domain, ENOMEM, "there is not enough memory"};
    } catch (const std::exception& e) {
        return {domain, EIO, e.what()};
    } catch (...) {
        return {domain, EIO, "an unknown failure"};
    }
    return {domain, EIO, "an unknown failure"};
}

}  // namespace gw
