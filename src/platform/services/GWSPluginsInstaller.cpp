/*
 * Writes, compares and removes the two files through which a host starts the launcher: a desktop
 * entry and a preset. The asynchronous operations go through runStep, which queues the work and
 * surrounds it with the name, progress and status changes that observers hear of, while install
 * and uninstall do the work on the calling thread. Whether the application counts as installed
 * depends on the desktop entry alone. One mutex guards the names, flags and observers; it is not
 * recursive, so it is released before a getter or an observer is called.
 */
#include "platform/services/GWSPluginsInstaller.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "gw_config.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace gw {
namespace fs = std::filesystem;

namespace {
constexpr const char* kOpenWithEntryName = "com.glintwell.na.bridge.desktop";
// The types of the program's own desktop entry (src/main/com.glintwell.na.desktop).
constexpr const char* kImageTypes =
    "image/jpeg;image/png;image/tiff;image/webp;image/heif;image/heic;image/jp2;image/x-adobe-dng;image/x-canon-cr2;"
    "image/x-canon-cr3;image/x-canon-crw;image/x-nikon-nef;image/x-sony-arw;image/x-olympus-orf;"
    "image/x-panasonic-rw2;image/x-fuji-raf;image/x-pentax-pef;";

// One Exec argument: quoted, with the characters that quoting reserves escaped, then the
// escapes of a desktop entry value (a backslash is written twice) and percent signs doubled.
std::string execArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        // An argument a$b becomes "a\$b" in this pass and "a\\$b" in the next; a single backslash
        // ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Runs over the quoted text, so the backslashes added above are doubled too. A lone percent
    // sign would be read as the start of a field code such as %f.
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

// A raw line end would break off a quoted Lua string, so it is written as a backslash and an n.
std::string luaString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

bool writeText(const fs::path& path, const std::string& text) {
    if (auto error = writeFileAtomically(path, ValueData(text.begin(), text.end()))) {
        GWLOG(kGWLogLevelError, "Could not write %s: %s", path.c_str(), error->description.c_str());
        return false;
    }
    return true;
}

bool removeIfPresent(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Removing a file that does not exist sets no error, so it counts as success and uninstall can
    // be repeated.
    if (ec) GWLOG(kGWLogLevelError, "Could not remove %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
}

std::string readText(const fs::path& path) {
    auto bytes = readFile(path, 1 << 20);
    // A file that cannot be read gives empty text, which never equals the texts built here, so the
    // update check sees it as outdated.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}
}  // namespace

GWSPluginsInstaller::GWSPluginsInstaller() : queue_(std::make_unique<SerialQueue>("com.glintwell.pluginsInstaller")) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) bridgePath_ = (self.parent_path() / "glintwell-bridge").string();
    // Installed, the launcher sits beside the program; in the build tree it has a folder of its own.
    if (!fs::exists(bridgePath_, ec) && fs::exists(GW_BUILD_BRIDGE_PATH, ec)) bridgePath_ = GW_BUILD_BRIDGE_PATH;
    // Set directly rather than through setFlag, since no observer can be registered yet.
    pluginInstalled_ = fs::exists(openWithEntryPath(), ec);
}

GWSPluginsInstaller::~GWSPluginsInstaller() {
    queue_.reset();  // runs the steps already queued while the hooks still exist
}

// A new name, UUID or path reaches the installed files only when install writes them again, and
// observers are not told of it.
void GWSPluginsInstaller::setApplicationName(const std::string& name) { std::lock_guard l(mutex_); applicationName_ = name; }
void GWSPluginsInstaller::setPluginAppName(const std::string& name) { std::lock_guard l(mutex_); pluginAppName_ = name; }
void GWSPluginsInstaller::setApplicationUUID(const std::string& uuid) { std::lock_guard l(mutex_); applicationUUID_ = uuid; }
void GWSPluginsInstaller::setBridgePath(const std::string& path) { std::lock_guard l(mutex_); bridgePath_ = path; }
std::string GWSPluginsInstaller::applicationName() const { std::lock_guard l(mutex_); return applicationName_; }
std::string GWSPluginsInstaller::pluginAppName() const { std::lock_guard l(mutex_); return pluginAppName_; }
std::string GWSPluginsInstaller::applicationUUID() const { std::lock_guard l(mutex_); return applicationUUID_; }
std::string GWSPluginsInstaller::bridgePath() const { std::lock_guard l(mutex_); return bridgePath_; }

std::string GWSPluginsInstaller::openWithEntryPath() {
    // The entry goes into a sibling of the support folder: with /data/app as that folder, it lands
    // in /data/applications.
    return (paths::applicationSupportDirectory().parent_path() / "applications" / kOpenWithEntryName).string();
}

bool GWSPluginsInstaller::isLightroomInstalled() const { return true; }

bool GWSPluginsInstaller::isLightroomPluginInstalled() const {
    std::lock_guard l(mutex_);
    return pluginInstalled_;
}

bool GWSPluginsInstaller::isLightroomInstallationExecuting() const {
    std::lock_guard l(mutex_);
    return executing_;
}

std::string GWSPluginsInstaller::currentOperationName() const {
    std::lock_guard l(mutex_);
    return currentOperationName_;
}

std::string GWSPluginsInstaller::versionForBundle() { return GW_VERSION_STRING; }

// The getters lock the mutex themselves, so it must not be held by the caller.
std::string GWSPluginsInstaller::openWithEntryText() const {
    const std::string name = pluginAppName().empty() ? "Glintwell" : pluginAppName();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + name + "\n"
           "Comment=Enhance the photo with " + name + " and hand it back\n"
           "Exec=" + execArgument(bridgePath()) + " -GWWait %f\n"
           "MimeType=" + kImageTypes + "\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "X-Glintwell-Version=" + versionForBundle() + "\n";
}

// Each inserted value passes through luaString, so a quote in a name cannot end its string early.
std::string GWSPluginsInstaller::presetText() const {
    const std::string name = pluginAppName().empty() ? "Glintwell" : pluginAppName();
    return "s = {\n"
           "\tid = " + luaString(applicationUUID()) + ",\n"
           "\tinternalName = " + luaString(name) + ",\n"
           "\ttitle = " + luaString(name) + ",\n"
           "\ttype = \"External Editor\",\n"
           "\tvalue = {\n"
           "\t\teditorPath = " + luaString(bridgePath()) + ",\n"
           "\t\teditorArguments = \"-GWWait\",\n"
           "\t\tfileFormat = \"TIFF\",\n"
           "\t\tbitDepth = 16,\n"
           "\t\tcolorSpace = \"sRGB\",\n"
           "\t\tresolution = 300,\n"
           "\t\tversion = " + luaString(versionForBundle()) + ",\n"
           "\t},\n"
           "\tversion = 0,\n"
           "}\n";
}

bool GWSPluginsInstaller::isLightroomPluginNeedUpdate() const {
    if (!isLightroomPluginInstalled()) return false;
    // The whole text is compared with what install would write now, so a new version, name or
    // launcher path, or an edit by hand, makes the entry outdated.
    if (readText(openWithEntryPath()) != openWithEntryText()) return true;
    const std::string preset = photoshopLightroomPluginPath();
    std::error_code ec;
    // Uses the same folder condition as install. Without it, a host with no preset folder would
    // look outdated at each check, because install would not write the preset there.
    return !preset.empty() && fs::is_directory(fs::path(preset).parent_path(), ec) && readText(preset) != presetText();
}

bool GWSPluginsInstaller::install() {
    const std::string bridge = bridgePath();
    // A line end would end the Exec line and let the path add keys of its own.
    if (bridge.empty() || bridge.find_first_of("\r\n") != std::string::npos || !fs::path(bridge).is_absolute()) {
        GWLOG(kGWLogLevelError, "No launcher to install: '%s'", bridge.c_str());
        return false;
    }
    const fs::path entry = openWithEntryPath();
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    bool ok = writeText(entry, openWithEntryText());
    const std::string preset = photoshopLightroomPluginPath();
    // The write stands before "&& ok" so that the preset is attempted even when the desktop entry
    // failed.
    if (!preset.empty() && fs::is_directory(fs::path(preset).parent_path(), ec)) ok = writeText(preset, presetText()) && ok;
    // Needed after a failure too, since the entry may have been written although the preset was
    // not.
    refreshStatus();
    return ok;
}

bool GWSPluginsInstaller::uninstall() {
    bool ok = removeIfPresent(openWithEntryPath());
    const std::string preset = photoshopLightroomPluginPath();
    // As in install, the removal comes first in the expression, so one failure does not skip the
    // other file.
    if (!preset.empty()) ok = removeIfPresent(preset) && ok;
    refreshStatus();
    return ok;
}

void GWSPluginsInstaller::installLightroomPlugin() {
    // Decided at the call, not when the step runs, so the name observers see matches the action
    // taken.
    const bool installed = isLightroomPluginInstalled();
    runStep(installed ? "uninstall" : "install", [this, installed] { installed ? uninstall() : install(); });
}

void GWSPluginsInstaller::checkAndUpdatePluginsAsync() {
    runStep("update", [this] {
        // The result can be dropped because install logs its own failures.
        if (isLightroomPluginNeedUpdate()) install();
    });
}

void GWSPluginsInstaller::validateLightroomInstallStatusAsync() {
    // The step is empty because runStep reads the installation state again after each step.
    runStep("validate", [] {});
}

void GWSPluginsInstaller::waitUntilIdle() {
    // The queue is serial, so this empty block runs after the steps queued before it. Calling this
    // from a step, or from an observer running on the queue, is refused by sync with a
    // PreconditionError.
    queue_->sync([] {});
}

void GWSPluginsInstaller::runStep(const std::string& name, std::function<void()> step) {
    // The block holds a plain pointer to the installer, so the object must outlive the queued
    // steps.
    queue_->async([this, name, step = std::move(step)] {
        {
            std::lock_guard l(mutex_);
            currentOperationName_ = name;
        }
        notify("currentOperationName");
        setFlag(executing_, true, "lightroomInstallationExecuting");
        step();
        // Comes before the executing flag is cleared, so an observer that hears of the end already
        // reads the final state.
        refreshStatus();
        setFlag(executing_, false, "lightroomInstallationExecuting");
        {
            std::lock_guard l(mutex_);
            currentOperationName_.clear();
        }
        notify("currentOperationName");
    });
}

void GWSPluginsInstaller::refreshStatus() {
    std::error_code ec;
    setFlag(pluginInstalled_, fs::exists(openWithEntryPath(), ec), "lightroomPluginInstalled");
}

void GWSPluginsInstaller::setFlag(bool& flag, bool value, const char* keyPath) {
    {
        std::lock_guard l(mutex_);
        // An unchanged flag notifies nobody. A validate step that finds the same state sends four
        // notices: name set, executing on, executing off, name cleared.
        if (flag == value) return;
        flag = value;
    }
    notify(keyPath);
}

int GWSPluginsInstaller::addObserver(Observer observer) {
    std::lock_guard l(mutex_);
    observers_[nextToken_] = std::move(observer);
    // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove a
    // newer observer.
    return nextToken_++;
}

void GWSPluginsInstaller::removeObserver(int token) {
    std::lock_guard l(mutex_);
    observers_.erase(token);
}

void GWSPluginsInstaller::notify(const std::string& keyPath) {
    std::vector<Observer> observers;
    {
        std::lock_guard l(mutex_);
        // Copied under the lock and called after it, so an observer may use the getters or add and
        // remove observers without deadlock. One removed after the copy can still get this notice.
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    // Observers run on the thread that made the change: the queue for a step, the caller's own
    // when install or uninstall is called directly.
    for (const Observer& observer : observers) observer(keyPath);
}

}  // namespace gw
