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

std::string displayPath(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), qsizetype(path.size()))).toStdString();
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

// The proposed name in pieces that each show as text of their own: a run of valid UTF-8, or one
// byte that is not (shown as one replacement character). Empty when the toolkit shows the
// bytes some other way, so no piece could be matched to what it shows.
struct ShownPiece {
    std::string bytes;
    QString text;
};

std::vector<ShownPiece> shownPieces(const std::string& bytes) {
    std::vector<ShownPiece> pieces;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t end = i;
        while (end < bytes.size()) {
            const auto lead = static_cast<unsigned char>(bytes[end]);
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
            if (length == 0 || end + length > bytes.size()) break;
            const QString decoded = QString::fromUtf8(bytes.data() + end, qsizetype(length));
            // Overlong forms, surrogates and continuation bytes out of place decode as replacements.
            if (decoded.contains(QChar::ReplacementCharacter) && bytes.compare(end, length, "\xef\xbf\xbd") != 0) break;
            end += length;
        }
        if (end > i) {
            pieces.push_back({bytes.substr(i, end - i), QString::fromUtf8(bytes.data() + i, qsizetype(end - i))});
            i = end;
        } else {
            pieces.push_back({bytes.substr(i, 1), QString(QChar::ReplacementCharacter)});
            ++i;
        }
    }
    QString whole;
    for (const auto& p : pieces) whole += p.text;
    if (whole != QString::fromStdString(bytes)) return {};
    return pieces;
}

}  // namespace

std::string nameFromShownProposal(const QString& shown, const std::string& proposed) {
    const std::vector<ShownPiece> pieces = shownPieces(proposed);
    if (pieces.empty() || !shown.contains(QChar::ReplacementCharacter)) return shown.toStdString();
    // An extension the proposal has not (the dialog adds the type's) ends the name apart.
    if (const qsizetype dot = shown.lastIndexOf('.'); dot > 0 && !QString::fromStdString(proposed).endsWith(shown.mid(dot)))
        return nameFromShownProposal(shown.left(dot), proposed) + shown.mid(dot).toStdString();
    // The pieces the text still begins with, then those it still ends with, apart.
    size_t front = 0;
    qsizetype begin = 0;
    while (front < pieces.size() && QStringView(shown).mid(begin).startsWith(pieces[front].text))
        begin += pieces[front++].text.size();
    size_t back = pieces.size();
    qsizetype end = shown.size();
    while (back > front && end - pieces[back - 1].text.size() >= begin &&
           QStringView(shown).left(end).endsWith(pieces[back - 1].text))
        end -= pieces[--back].text.size();
    std::string name;
    for (size_t k = 0; k < front; ++k) name += pieces[k].bytes;
    name += shown.mid(begin, end - begin).toStdString();
    for (size_t k = back; k < pieces.size(); ++k) name += pieces[k].bytes;
    return name;
}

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
