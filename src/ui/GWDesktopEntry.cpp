#include "ui/GWDesktopEntry.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_io.h"

namespace gw {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDesktopEntryName = "com.glintwell.na.desktop";

// The program the entry's Exec names (its first word, unquoted), or empty.
std::string desktopEntryProgram(const fs::path& entry) {
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Exec=", 0) != 0) continue;
        std::string value;  // the string value's own escapes first
        for (size_t i = 5; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char n = line[++i];
                value += n == 's' ? ' ' : n == 't' ? '\t' : n;
            } else {
                value += line[i];
            }
        }
        if (value.empty() || value[0] != '"') return value.substr(0, value.find(' '));
        std::string word;
        for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size() && std::strchr("\"`$\\", value[i + 1])) ++i;
            word += value[i];
        }
        return word;
    }
    return {};
}

bool writeDesktopFile(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return !writeFileAtomically(path, std::vector<uint8_t>(bytes.begin(), bytes.end())).has_value();
}

}  // namespace

std::string desktopEntryExec(const fs::path& program) {
    // Quoted, with '"', '`', '$' and '\' escaped inside the quotes; a backslash is then
    // escaped once more as every string value's is.
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') quoted += '\\';
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    return quoted + "\" %F";
}

bool installUserDesktopEntry(const fs::path& program, const GWDesktopEntryFiles& files, const fs::path& dataHome,
                             const std::vector<fs::path>& dataDirs) {
    std::error_code ec;
    for (const fs::path& dir : dataDirs)
        if (fs::is_regular_file(dir / "applications" / kDesktopEntryName, ec)) return false;  // installed as a package
    const fs::path entry = dataHome / "applications" / kDesktopEntryName;
    if (fs::exists(entry, ec)) {
        const std::string named = desktopEntryProgram(entry);
        // A program found on the PATH, or one still there, is left alone.
        if (named.find('/') == std::string::npos || fs::exists(named, ec)) return false;
    }
    std::istringstream in(files.entry);
    std::string text;
    for (std::string line; std::getline(in, line);)
        text += (line.rfind("Exec=", 0) == 0 ? "Exec=" + desktopEntryExec(program) : line) + "\n";
    for (const auto& [name, bytes] : files.icons)
        if (!writeDesktopFile(dataHome / "icons" / "hicolor" / name, bytes)) return false;
    return writeDesktopFile(entry, text);
}

}  // namespace gw
