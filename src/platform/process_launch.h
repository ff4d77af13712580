#pragma once
// Starting helper programs (xdg-email, xdg-open, desktop launchers) from an argument
// vector: the arguments reach the program as they are, never through a shell.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace gw {

// Looks the program (arguments[0]) up in PATH and starts it. finished, when given, receives
// its exit status (or -1 when it ended by a signal) on a background thread. An error when it
// cannot be started.
std::optional<GWError> launchProcess(const std::vector<std::string>& arguments,
                                     std::function<void(int exitStatus)> finished = {});

// Whether a program of that name is in PATH.
bool programInPath(const std::string& name);

}  // namespace gw
