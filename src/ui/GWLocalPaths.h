#pragma once
// A file's path is bytes on this system, and a name need not be UTF-8; the toolkit's texts are
// Unicode. These turn what the toolkit hands over (an address, a chosen file) back into the
// bytes that name the file. Shown to the user, a path goes through QString::fromStdString
// (invalid bytes become the replacement character): for display only.
#include <QString>
#include <QUrl>

#include <string>

namespace gw {

// The "file:" address of a path's bytes.
QUrl urlFromLocalPath(const std::string& path);

// A path as text to show the user (UTF-8): its bytes read as the file system's names are, as
// the toolkit's file dialogs show them; a byte that is not in that encoding shows as the
// replacement character.
std::string displayPath(const std::string& path);

// The path of a "file:" address as bytes (the address's percent escapes decoded as bytes);
// empty for any other address.
std::string localPathFromURL(const QUrl& url);

// The path a file dialog shows as text, as the bytes of the file it names: the text's UTF-8
// when that names a file; otherwise each name that does not is matched among its folder's
// entries as the toolkit shows them (one alone matching); a name that matches none (a file
// still to be written) is its UTF-8.
std::string localPathFromShownPath(const QString& shown);

// A name a dialog proposed as bytes and showed as text, as the user left it: the beginning and
// the end of the text that still read as the proposed name keep its bytes, what was typed anew
// is its UTF-8; an extension the proposal lacks ends it apart. A name not shown with the
// replacement character is its UTF-8 alone.
std::string nameFromShownProposal(const QString& shown, const std::string& proposed);

}  // namespace gw
