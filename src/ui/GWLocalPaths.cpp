#include "ui/GWLocalPaths.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace gw {

QUrl urlFromLocalPath(const std::string& path) {
    const QByteArray bytes(path.data(), qsizetype(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string localPathFromURL(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::string(bytes.constData(), size_t(bytes.size()));
}

namespace {

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of folder that the toolkit shows as name, or empty.
std::string entryShownAs(const std::string& folder, const QString& name) {
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {};
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir))
        if (QFile::decodeName(entry->d_name) == name) {
            found = entry->d_name;
            ++matches;
        }
    ::closedir(dir);
    return matches == 1 ? found : std::string();
}

}  // namespace

std::string localPathFromShownPath(const QString& shown) {
    const std::string utf8 = shown.toStdString();
    // Only a name the toolkit could not decode holds the replacement character.
    if (!shown.contains(QChar::ReplacementCharacter) || !shown.startsWith('/') || pathExists(utf8)) return utf8;
    std::string path;
    for (const QString& name : shown.split('/', Qt::SkipEmptyParts)) {
        std::string next = path + "/" + name.toStdString();
        if (name.contains(QChar::ReplacementCharacter) && !pathExists(next))
            if (const std::string entry = entryShownAs(path, name); !entry.empty()) next = path + "/" + entry;
        path = std::move(next);
    }
    return path;
}

}  // namespace gw
