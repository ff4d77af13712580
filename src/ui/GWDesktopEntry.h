#pragma once
// The user's own desktop entry and icon, written when the program starts and no desktop
// entry of its name is installed, so the desktop and the host plug-in's bridge find it (as
// programs run from where they were built or unpacked do).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct GWDesktopEntryFiles {
    std::string entry;  // the entry's text with "Exec=glintwell %F"
    // The icon's files by their path under "icons/hicolor" ("48x48/apps/com.glintwell.na.png").
    std::vector<std::pair<std::string, std::string>> icons;
};

// The key that marks an entry the program wrote ("X-Glintwell-Written=true"): only such an
// entry is ever written over.
inline constexpr const char* kGWDesktopEntryWrittenKey = "X-Glintwell-Written";

// Writes dataHome/applications/com.glintwell.na.desktop starting program when no package
// installed an entry of that name (in dataDirs) and either none is in dataHome or the one there
// is the program's own (marked) and names a program no longer there or this one differently.
// The user's own files (an entry without the mark, a read-only one, an icon) are never written
// over. The icons under dataHome/icons/hicolor are written where none is, apart from the entry.
// True when it wrote the entry.
bool installUserDesktopEntry(const std::filesystem::path& program, const GWDesktopEntryFiles& files,
                             const std::filesystem::path& dataHome, const std::vector<std::filesystem::path>& dataDirs);

// The Exec value that starts program with the files, quoted as desktop entries quote; none for
// a path no entry can hold (a control character such as a newline, or bytes that are no UTF-8).
std::optional<std::string> desktopEntryExec(const std::filesystem::path& program);

}  // namespace gw
