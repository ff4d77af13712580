#pragma once
// Installs the application as the external editor of a host photo manager. What a host needs to
// start glintwell-bridge:
//  - an "Open With" desktop entry in $XDG_DATA_HOME/applications whose Exec runs
//    `glintwell-bridge -GWWait %f`, which every host that opens a photo in another application
//    can use;
//  - the host's external-editor preset, written where the host's preset folder exists
//    (photoshopLightroomPluginPath of the subclass).
// The steps run one at a time on a queue of their own; observers hear of every change of the
// observable keys ("currentOperationName", "lightroomInstalled", "lightroomPluginInstalled",
// "lightroomInstallationExecuting") on the installer's queue.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/queue.h"

namespace gw {

// User-defaults keys of the update check.
inline constexpr const char* kLastCheckedVersionKey = "kLastCheckedVersionKey";
inline constexpr const char* kNotFirstCheckKey = "kNotFirstCheckKey";

class GWSPluginsInstaller {
public:
    using Observer = std::function<void(const std::string& keyPath)>;

    GWSPluginsInstaller();
    // A subclass waits for the queued steps (waitUntilIdle) in its destructor: they call its hooks.
    virtual ~GWSPluginsInstaller();
    GWSPluginsInstaller(const GWSPluginsInstaller&) = delete;
    GWSPluginsInstaller& operator=(const GWSPluginsInstaller&) = delete;

    // Hooks of the application.
    virtual std::string GWApplicationSupportFolderSubpath() const = 0;
    virtual std::string photoshopLightroomPluginSubpath() const = 0;
    // The host's preset file, or empty when there is no data folder to place it in.
    virtual std::string photoshopLightroomPluginPath() const = 0;

    void setApplicationName(const std::string& name);
    void setPluginAppName(const std::string& name);
    void setApplicationUUID(const std::string& uuid);
    std::string applicationName() const;
    std::string pluginAppName() const;
    std::string applicationUUID() const;

    // The launcher the installed files run; by default glintwell-bridge beside this program.
    void setBridgePath(const std::string& path);
    std::string bridgePath() const;
    // The "Open With" desktop entry: $XDG_DATA_HOME/applications/com.glintwell.na.bridge.desktop.
    static std::string openWithEntryPath();

    // The Open With entry serves any host, so a host counts as present on this platform.
    bool isLightroomInstalled() const;
    bool isLightroomPluginInstalled() const;
    bool isLightroomInstallationExecuting() const;
    std::string currentOperationName() const;
    // Installed, but by another version or for a launcher that has moved.
    bool isLightroomPluginNeedUpdate() const;
    static std::string versionForBundle();

    // Install when nothing is installed, otherwise uninstall (the window's one button).
    void installLightroomPlugin();
    // Reinstalls an outdated installation.
    void checkAndUpdatePluginsAsync();
    // Reads the installation state again.
    void validateLightroomInstallStatusAsync();
    // Returns once every step queued so far has run.
    void waitUntilIdle();

    // Answers a token for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int token);

    // The steps themselves, on the calling thread; false when a file could not be written or removed.
    bool install();
    bool uninstall();

private:
    void runStep(const std::string& name, std::function<void()> step);
    void refreshStatus();
    void setFlag(bool& flag, bool value, const char* keyPath);
    void notify(const std::string& keyPath);
    std::string openWithEntryText() const;
    std::string presetText() const;

    mutable std::mutex mutex_;
    std::string applicationName_, pluginAppName_, applicationUUID_, bridgePath_, currentOperationName_;
    bool pluginInstalled_ = false, executing_ = false;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace gw
