#pragma once
// Failures: an error value with a domain and a code (GWError), and the exception that a
// broken precondition in library code raises. Render boundaries turn the latter into a
// null result and a log line; nothing in library code ends the process.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace gw {

struct GWError {
    std::string domain;
    int64_t code = 0;
    std::string description;

    bool operator==(const GWError&) const = default;
};

// Raised when a caller breaks a function's contract; the message is the condition text.
class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void throwPreconditionError(const char* condition, const char* file, int line);

// The domain of work that a queue ran and that ended by a throw.
inline constexpr const char* kGWOperationErrorDomain = "com.kestrova.glintwell.operation";

// What a caught exception stands for, as an error of the domain: an allocation that failed
// is memory running short (ENOMEM), said so in the user's words; any other says what it said.
GWError errorFromException(const std::exception_ptr& exception, const std::string& domain);

}  // namespace gw

// Checks a precondition in every build type; the text is the message of the error.
#define GW_REQUIRE(cond, text)                                                   \
    do {                                                                         \
        if (!(cond)) ::gw::throwPreconditionError((text), __FILE__, __LINE__);   \
    } while (0)
