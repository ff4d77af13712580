/*
 * Turns the launcher's arguments into one or more starts of the application. runBridge reads the
 * options first, then picks between two modes: when the arguments are all existing non-folder
 * items, it starts the application once per file; otherwise it makes a single start with the
 * filtered arguments. Either way the application comes from a desktop entry or an AppDir, read
 * into a GWApplication whose command is the fixed front part of the argument list.
 * launchApplication appends the rest and spawns the process. No state is kept between calls; data
 * passes by value from finding to launching.
 */
#include "launcher/GWLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gw_config.h"
#include "launcher/GWAlert.h"
#include "platform/services/GWToolkitOptions.h"

extern char** environ;

namespace gw::bridge {
namespace fs = std::filesystem;

namespace {
constexpr const char* kWaitFlag = "-GWWait";
constexpr const char* kExportPresetsFlag = "-GWExportPresets";
constexpr const char* kVersionFlag = "-GWVersion";
constexpr const char* kAppBundlePathFlag = "-GWAppBundlePath";
constexpr const char* kPluginOwnerFlag = "-GWLightroomPluginOwner";
constexpr const char* kPluginModeFlag = "-GWPluginMode";
constexpr const char* kDesktopSuffix = ".desktop";

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Only s is lowered, so the suffix must be given in lower case.
bool endsWithNoCase(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// Cuts a fixed eight characters, so the name must already end in the suffix, in any letter case:
// "com.glintwell.na.DESKTOP" gives "com.glintwell.na".
std::string identifierOfDesktopFile(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.substr(0, name.size() - std::strlen(kDesktopSuffix));
}

// The general string escapes of desktop entry values.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        switch (c) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, because splitExec has its own quoting rules
            // to apply afterwards. The file text "a\\$b" in quotes becomes "a\$b" here, and
            // splitExec then reads it as a$b.
            default: out += '\\'; out += c; break;
        }
    }
    return out;
}

bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

// The order is the search precedence: the user's folder comes first, so an entry there wins over a
// system one. A variable that is set but empty counts as unset.
std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) {
        folders.emplace_back(fs::path(dataHome) / "applications");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.emplace_back(fs::path(home) / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Empty parts are skipped, so "/a::/b" gives only /a/applications and /b/applications.
        // After the last part start becomes size + 1, which ends the loop.
        if (end > start) folders.emplace_back(fs::path(dirs.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return folders;
}
}  // namespace

GWBridgeOptions parseOptions(const std::vector<std::string>& arguments) {
    GWBridgeOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == kWaitFlag) {
            options.wait = true;
        } else if (arg == kExportPresetsFlag) {
            options.exportPresets = true;
        } else if (arg == kVersionFlag) {
            options.version = true;
        } else if (arg == kAppBundlePathFlag) {
            // With no value after it the flag is ignored, and the search for an installed
            // application is used instead.
            if (i + 1 == arguments.size()) break;
            // The next argument is taken as the path whatever it looks like, so a flag in that
            // place is not read as a flag. When the option is repeated, the last path wins.
            options.appBundlePath = arguments[++i];
        }
    }
    return options;
}

bool isFileMode(const std::vector<std::string>& arguments) {
    // all_of is true for an empty range, so without this check a start with no arguments would
    // count as file mode and launch nothing.
    if (arguments.empty()) return false;
    return std::all_of(arguments.begin(), arguments.end(), [](const std::string& arg) {
        std::error_code ec;
        // Follows symbolic links, so a link to a file counts as a file and a dangling link does
        // not.
        const fs::file_status status = fs::status(arg, ec);
        return !ec && fs::exists(status) && !fs::is_directory(status);
    });
}

std::vector<std::string> applicationArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == kWaitFlag) continue;
        if (arg == kAppBundlePathFlag) {
            // Skips the path too, which would otherwise reach the application as a stray argument.
            ++i;
            continue;
        }
        if (const size_t drop = toolkitCodeOptionLength(arguments, i)) {
            std::fprintf(stderr, "glintwell-bridge: dropping the option %s\n", arg.c_str());
            // The loop adds one itself, so only the rest is added here: an option of length 2 at
            // index 3 moves i to 4, and the loop goes on at 5.
            i += drop - 1;
            continue;
        }
        out.push_back(arg);
    }
    out.emplace_back(kPluginOwnerFlag);
    out.emplace_back(kPluginModeFlag);
    return out;
}

// Works in two passes: the first splits at unquoted blanks and removes the quotes, the second
// handles the percent codes in each finished word. Since the quotes are gone by then, a quoted
// "%f" is dropped just like a bare one. A quote left open runs to the end of the value.
std::vector<std::string> splitExec(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) {
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == '"') {
            // Setting inWord here lets "" produce an empty argument, while a run of blanks
            // produces none.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);

    // Field codes stand for what the launcher appends itself; "%%" is a percent sign.
    std::vector<std::string> out;
    for (const std::string& w : words) {
        // The whole word is dropped, so that no empty argument is left in its place.
        if (w.size() == 2 && w[0] == '%' && w[1] != '%') continue;
        std::string expanded;
        for (size_t i = 0; i < w.size(); ++i) {
            // A code inside a longer word is removed alone: "--file=%f" becomes "--file=", "50%%"
            // becomes "50%", and a single percent sign at the end of a word stays.
            if (w[i] == '%' && i + 1 < w.size()) {
                if (w[i + 1] == '%') expanded += '%';
                ++i;
            } else {
                expanded += w[i];
            }
        }
        out.push_back(expanded);
    }
    return out;
}

std::optional<GWApplication> readDesktopFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    bool inEntry = false;
    std::optional<std::string> exec;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A later group such as an action has an Exec of its own; this switches reading off
            // there, so it cannot replace the main one.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // Splits at the first equals sign, so further ones stay in the value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Exec") continue;
        size_t valueStart = eq + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        // A repeated key overwrites the earlier value, so the last one counts.
        exec = unescapeValue(line.substr(valueStart));
    }
    if (!exec) return std::nullopt;
    GWApplication application;
    application.command = splitExec(*exec);
    // An empty Exec gives no words; refusing it here keeps the rule that a GWApplication has a
    // program at command[0].
    if (application.command.empty()) return std::nullopt;
    application.identifier = identifierOfDesktopFile(path);
    application.location = path;
    return application;
}

std::optional<GWApplication> applicationAtPath(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        const fs::path appRun = fs::path(path) / "AppRun";
        if (!isExecutableFile(appRun)) return std::nullopt;
        std::vector<fs::path> desktops;
        // If the folder cannot be opened, the error-code form gives an empty range, and the count
        // check below answers nothing.
        for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
            if (entry.is_regular_file(ec) && endsWithNoCase(entry.path().filename().string(), kDesktopSuffix))
                desktops.push_back(entry.path());
        }
        if (desktops.size() != 1) return std::nullopt;
        // The desktop file supplies only the identifier; its Exec is not read, since AppRun is the
        // program to start.
        return GWApplication{identifierOfDesktopFile(desktops.front()), {appRun.string()}, path};
    }
    if (fs::is_regular_file(path, ec) && endsWithNoCase(path, kDesktopSuffix)) return readDesktopFile(path);
    return std::nullopt;
}

bool sameIdentifier(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::optional<GWApplication> GWLauncher::targetedApplication() {
    const std::string wanted = lower(targetedAppId() + kDesktopSuffix);
    for (const fs::path& folder : applicationFolders()) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
            if (lower(entry.path().filename().string()) != wanted) continue;
            // An entry that cannot be read as an application does not end the search; later
            // folders are still tried.
            if (auto application = readDesktopFile(entry.path().string())) return application;
        }
    }
    return std::nullopt;
}

// The command must not be empty, as argv[0] names the program. Answers true once the process is
// started, even if it later exits with an error.
bool GWLauncher::launchApplication(const GWApplication& application, const std::vector<std::string>& arguments,
                                   bool waitUntilFinish, bool silent) {
    std::vector<std::string> command = application.command;
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into command, so that vector must stay unchanged until the spawn is done.
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections apply to the child alone; the launcher's own error message below still
    // reaches its standard error.
    if (silent) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "Error: Could not launch application: %s: %s\n", argv[0], std::strerror(error));
        return false;
    }
    if (waitUntilFinish) {
        int status = 0;
        // A signal can interrupt the wait early, so it is repeated until the child has ended or
        // another error occurs.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return true;
}

int runBridge(const std::vector<std::string>& arguments) {
    const GWBridgeOptions options = parseOptions(arguments);
    if (options.version) {
        std::fputs(GW_VERSION_STRING, stdout);
        std::fflush(stdout);
        return kExitOK;
    }

    GWLauncher launcher;
    // A flag normally names no existing file, so adding one to a list of files leads to the
    // general case below.
    if (isFileMode(arguments)) {
        const std::optional<GWApplication> application = GWLauncher::targetedApplication();
        if (!application) {
            std::fprintf(stderr, "Error: Could not launch application: no %s%s installed\n",
                         GWLauncher::targetedAppId().c_str(), kDesktopSuffix);
            return kExitApplicationNotFound;
        }
        // One instance per file, each waited for but the last, so the host gets the files in order.
        for (size_t i = 0; i < arguments.size(); ++i) {
            const bool last = i + 1 == arguments.size();
            // With three files the first two starts are waited for and the third is not. A failed
            // start ends the loop, leaving the remaining files unopened.
            if (!launcher.launchApplication(*application, {arguments[i], kPluginOwnerFlag, kPluginModeFlag}, !last, false))
                return kExitLaunchFailed;
        }
        return kExitOK;
    }

    const std::optional<GWApplication> application =
        options.appBundlePath ? applicationAtPath(*options.appBundlePath) : GWLauncher::targetedApplication();
    // A bundle path given by the caller may hold some other application, so its identifier is
    // checked before it is run.
    const bool expected = application && sameIdentifier(application->identifier, GWLauncher::targetedAppId());
    if (!expected) {
        // A preset export is a silent start, so it reports a missing application through the exit
        // code alone, without a modal window.
        if (!options.exportPresets) {
            GWAlert alert;
            alert.title = "Error";
            alert.message = "Could not find Glintwell on your computer.";
            alert.run();
        }
        return kExitApplicationNotFound;
    }
    if (!launcher.launchApplication(*application, applicationArguments(arguments), options.wait, options.exportPresets))
        return kExitLaunchFailed;
    return kExitOK;
}

}  // namespace gw::bridge
