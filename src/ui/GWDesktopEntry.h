#pragma once
// The user's own desktop entry and icon, written when the program starts and no desktop
// entry of its name is installed, so the desktop and the host plug-in's bridge find it (as
// programs run from where they were built or unpacked do).
#include <filesystem>
#include <string>
#include <vector>

namespace gw {

struct GWDesktopEntryFiles {
    std::string entry;  // the entry's text with "Exec=glintwell %F"
    // The icon's files by their path under "icons/hicolor" ("48x48/apps/com.glintwell.na.png").
    std::vector<std::pair<std::string, std::string>> icons;
};

// Writes dataHome/applications/com.glintwell.na.desktop starting program, and the icons under
// dataHome/icons/hicolor, when no entry of that name is in dataHome or dataDirs, or when the
// one in dataHome starts a program that is no longer there. True when it wrote them.
bool installUserDesktopEntry(const std::filesystem::path& program, const GWDesktopEntryFiles& files,
                             const std::filesystem::path& dataHome, const std::vector<std::filesystem::path>& dataDirs);

// The Exec value that starts program with the files: quoted as desktop entries quote.
std::string desktopEntryExec(const std::filesystem::path& program);

}  // namespace gw
