#pragma once
// The launcher that a host photo manager runs as its external editor: it finds the installed
// Glintwell (its desktop entry or an AppDir), starts it in plug-in mode with the host's files and
// can wait for it to end. It uses the standard library and POSIX only; the alert window is
// loaded on demand (GWAlert).
#include <optional>
#include <string>
#include <vector>

namespace gw::bridge {

// Exit codes. The host reads a non-zero code as "nothing was edited".
inline constexpr int kExitOK = 0;
inline constexpr int kExitApplicationNotFound = 1;
inline constexpr int kExitLaunchFailed = 2;

// An installed application: what to run and the identifier it was found by.
struct GWApplication {
    std::string identifier;               // desktop-file basename without ".desktop"
    std::vector<std::string> command;     // program and its fixed arguments, before ours
    std::string location;                 // the desktop file or AppDir it came from
};

struct GWBridgeOptions {
    bool wait = false;            // "-GWWait"
    bool exportPresets = false;   // "-GWExportPresets": silent start
    bool version = false;         // "-GWVersion"
    std::optional<std::string> appBundlePath;  // "-GWAppBundlePath <path>"
};

// Scans the arguments after the program path.
GWBridgeOptions parseOptions(const std::vector<std::string>& arguments);

// True when there is at least one argument and every one names an existing item that is not a
// folder.
bool isFileMode(const std::vector<std::string>& arguments);

// What the application receives in the general case: the arguments in order without the
// launcher's own flags, without options that would make the toolkit load code, then the two
// plug-in flags.
std::vector<std::string> applicationArguments(const std::vector<std::string>& arguments);

// Splits a desktop entry's Exec value into arguments and drops its field codes (%f, %U...).
std::vector<std::string> splitExec(const std::string& exec);

// Reads a desktop file as an application (Exec of its [Desktop Entry] group).
std::optional<GWApplication> readDesktopFile(const std::string& path);

// A bundle path: an AppDir (an executable "AppRun" and exactly one "<id>.desktop") or a
// desktop file.
std::optional<GWApplication> applicationAtPath(const std::string& path);

bool sameIdentifier(const std::string& a, const std::string& b);

class GWLauncher {
public:
    static std::string targetedAppId() { return "com.glintwell.na"; }
    // The desktop entry "com.glintwell.na.desktop" (any letter case) in $XDG_DATA_HOME/applications,
    // then in each of $XDG_DATA_DIRS/applications; nothing when none is installed.
    static std::optional<GWApplication> targetedApplication();

    // Starts the application with the arguments and, when asked, waits until it has ended.
    // Answers whether it was started; the reason for a failure is written to standard error.
    bool launchApplication(const GWApplication& application, const std::vector<std::string>& arguments,
                           bool waitUntilFinish, bool silent);
};

// The launcher's whole run; answers the exit code.
int runBridge(const std::vector<std::string>& arguments);

}  // namespace gw::bridge
