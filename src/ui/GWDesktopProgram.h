#pragma once
// The desktop's helper programs (xdg-open and the like) as the program starts them: one that
// cannot start and one that starts and then fails (no browser, no file manager behind it) are
// the same failure to the user.
#include <functional>
#include <string>
#include <vector>

namespace gw {

// Starts the program (arguments[0], looked up in PATH). failed runs on the GUI thread with the
// reason, at once when it cannot be started, or once it has ended with a status other than 0.
// Answers whether it started.
bool startDesktopProgram(const std::vector<std::string>& arguments, std::function<void(const std::string& why)> failed);

}  // namespace gw
