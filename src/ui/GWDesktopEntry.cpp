#include "ui/GWDesktopEntry.h"

#include <QString>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_io.h"

namespace gw {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDesktopEntryName = "com.glintwell.na.desktop";

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program the entry's Exec names (its first word, unquoted), or empty.
std::string desktopEntryProgram(const std::string& text) {
    std::istringstream in(text);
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
        std::string word;
        if (value.empty() || value[0] != '"') {
            word = value.substr(0, value.find(' '));
        } else {
            for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && std::strchr("\"`$\\", value[i + 1])) ++i;
                word += value[i];
            }
        }
        std::string program;  // "%%" is a percent sign
        for (size_t i = 0; i < word.size(); ++i) {
            program += word[i];
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
        }
        return program;
    }
    return {};
}

// The entry's text from the package's, starting program, marked as written by the program
// when marked; empty when program cannot be written into an entry.
std::string entryText(const std::string& base, const fs::path& program, bool marked) {
    const auto exec = desktopEntryExec(program);
    if (!exec) return {};
    std::istringstream in(base);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kGWDesktopEntryWrittenKey, 0) == 0) continue;
        const bool isExec = line.rfind("Exec=", 0) == 0;
        text += (isExec ? "Exec=" + *exec : line) + "\n";
        if (isExec && marked) text += std::string(kGWDesktopEntryWrittenKey) + "=true\n";
    }
    return text;
}

// Whether the program wrote the entry: it carries the mark, or (written before entries were
// marked) it is word for word what the program wrote for the program it names.
bool writtenByTheProgram(const std::string& text, const std::string& base) {
    if (text.find("\n" + std::string(kGWDesktopEntryWrittenKey) + "=true\n") != std::string::npos) return true;
    const std::string named = desktopEntryProgram(text);
    return !named.empty() && text == entryText(base, named, false);
}

bool writeDesktopFile(const fs::path& path, const std::string& bytes, bool replacing) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const ValueData data(bytes.begin(), bytes.end());
    return !(replacing ? writeFileAtomically(path, data) : writeNewFileAtomically(path, data)).has_value();
}

}  // namespace

std::optional<std::string> desktopEntryExec(const fs::path& program) {
    const std::string path = program.string();
    // A value is UTF-8 text of one line: a control character (a newline would start a key of
    // its own) or bytes that are no UTF-8 cannot be written, whatever the quoting.
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    const QByteArray bytes(path.data(), qsizetype(path.size()));
    if (QString::fromUtf8(bytes).toUtf8() != bytes) return std::nullopt;
    // Quoted, with '"', '`', '$' and '\' escaped inside the quotes and '%' doubled (a field
    // code otherwise); a backslash is then escaped once more as every string value's is.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$') quoted += '\\';
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\" %F";
}

bool installUserDesktopEntry(const fs::path& program, const GWDesktopEntryFiles& files, const fs::path& dataHome,
                             const std::vector<fs::path>& dataDirs) {
    std::error_code ec;
    for (const fs::path& dir : dataDirs)
        if (fs::is_regular_file(dir / "applications" / kDesktopEntryName, ec)) return false;  // installed as a package
    // The icons on their own: one that is there (the user's, or written before) is kept, and
    // a folder that cannot be written keeps no entry from being written.
    for (const auto& [name, bytes] : files.icons) {
        const fs::path icon = dataHome / "icons" / "hicolor" / name;
        if (!fs::exists(fs::symlink_status(icon, ec))) writeDesktopFile(icon, bytes, false);
    }
    const std::string text = entryText(files.entry, program, true);
    if (text.empty()) return false;  // a program path no entry can name
    const fs::path entry = dataHome / "applications" / kDesktopEntryName;
    const bool exists = fs::exists(fs::symlink_status(entry, ec));
    if (exists) {
        // The user's own entry is theirs, as is one they made read-only or a link.
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (!fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_write) == fs::perms::none)
            return false;
        const std::string current = readText(entry);
        if (current == text || !writtenByTheProgram(current, files.entry)) return false;
        const std::string named = desktopEntryProgram(current);
        // A program found on the PATH, or another one still there, is left alone.
        if (named != program.string() && (named.find('/') == std::string::npos || fs::exists(named, ec))) return false;
    }
    return writeDesktopFile(entry, text, exists);
}

}  // namespace gw
