#pragma once
// The launcher's one window: an error alert with an OK button. The window code lives in a
// module loaded only when an alert must be shown, so that the launcher itself never loads a
// GUI library; without the module or a display the text goes to standard error.
#include <string>

namespace gw::bridge {

class GWAlert {
public:
    std::string title;
    std::string message;
    // Shows the alert modally and returns when it is closed.
    void run() const;
    // The path of the program that started the launcher (its icon is shown), or empty.
    static std::string appPath();
};

// The entry point of the alert module.
using GWAlertRunFunction = int (*)(const char* title, const char* message, const char* appPath);
inline constexpr const char* kGWAlertModuleName = "glintwell-bridge-alert.so";
inline constexpr const char* kGWAlertRunSymbol = "gwBridgeRunAlert";

}  // namespace gw::bridge
