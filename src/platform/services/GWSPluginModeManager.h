#pragma once
// Plug-in mode: the application started by glintwell-bridge as a host photo manager's external
// editor. The launcher adds "-GWLightroomPluginOwner" and "-GWPluginMode" after the host's file
// paths; the manager reads them and owns what the host expects: the photos to show and where each
// result goes. Every result is written back in place unless the launch names another target with
// "-GWSavePath <path>".
//
// Paths that would be overwritten are checked once here: a photo must be an existing regular
// file, a save path absolute and either a regular file or a new file in an existing folder, never
// a folder. Photos that fail are dropped and logged; a save path that fails refuses the whole
// launch (savePathRefused), so that nothing is written where the host did not ask.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gw {

class GWSPluginModeManager {
public:
    enum class Outcome { Pending, Applied, Cancelled };

    // The launch arguments after the program path.
    explicit GWSPluginModeManager(const std::vector<std::string>& arguments = {});

    // The manager of this process; outside plug-in mode until configureWithArguments.
    static GWSPluginModeManager& sharedManager();
    // The program's arguments (argv without the program name), read once at start. Plug-in
    // mode needs both flags: the launcher always passes the pair.
    void configureWithArguments(const std::vector<std::string>& arguments);

    // The command line to hand to the GUI toolkit: in plug-in mode (the arguments came from a
    // host) without the options that would make the toolkit load code; otherwise unchanged.
    static std::vector<std::string> toolkitArguments(const std::vector<std::string>& arguments);

    // A save target the application may write: see the header comment.
    static bool isValidSavePath(const std::string& path);

    // Until the mode is applied or cancelled.
    bool isPluginMode() const;
    // The photos handed over, absolute, in the order given.
    std::vector<std::string> photoCollection() const;
    // The first photo, or empty.
    std::string imagePath() const;
    // Source path -> save path, in the order given; empty unless a host names targets per photo.
    std::vector<std::pair<std::string, std::string>> pathsForSave() const;
    // The save target of the launch, or empty.
    std::string savePath() const;
    // In plug-in mode, whether the launch named a save path that may not be written: the
    // edit is then cancelled and no file is written.
    bool savePathRefused() const;
    // The host's own resource folder; there is none on this platform.
    std::string lightroomExtrasResPath() const;
    bool isLightroomPluginOwner() const;

    // The results were saved: leave the mode, so that a later Cancel cannot follow.
    void applyPluginMode();
    // The user cancelled: leave the mode without results.
    void cancelPluginMode();
    Outcome outcome() const;

private:
    mutable std::mutex mutex_;
    bool pluginMode_ = false;
    bool lightroomOwner_ = false;
    Outcome outcome_ = Outcome::Pending;
    std::vector<std::string> photos_;
    std::vector<std::pair<std::string, std::string>> pathsForSave_;
    std::string savePath_;
    bool savePathRefused_ = false;
};

}  // namespace gw
