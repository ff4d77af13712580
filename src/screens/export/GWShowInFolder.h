#pragma once
// "SHOW IN FOLDER": asks the desktop's file manager to show a file selected in its folder
// (org.freedesktop.FileManager1.ShowItems on the session bus); when no file manager answers,
// opens the folder with xdg-open, and says so in an alert when that cannot start or fails.
#include <functional>
#include <string>
#include <vector>

namespace gw {

struct GWShowInFolder {
    // Returns at once; done, when given, hears on the GUI thread whether the file manager
    // (true) or the fallback (false) was used.
    static void showItem(const std::string& path, std::function<void(bool fileManager)> done = {});
    // The arguments of the fallback: xdg-open and the file's folder (the folder itself for a folder).
    static std::vector<std::string> fallbackCommand(const std::string& path);
};

}  // namespace gw
