#pragma once
// The display fonts. The screens name the heavy and black weights of a display family; on
// Linux that is Inter (Debian's fonts-inter), found through fontconfig by family wherever it
// is installed and never copied into the program. Every measurement goes through these fonts.
#include <QFont>
#include <QString>
#include <QStringList>

namespace gw::GWFonts {

inline constexpr const char* kDisplayHeavy = "SF UI Display Heavy";
inline constexpr const char* kDisplayBlack = "SF UI Display Black";

// Looks the substitute family up once; false when none is installed (Qt's default font serves).
bool registerDisplayFonts();
// The first of the families that is installed; empty when none is, which is logged once
// per list.
QString installedFamily(const QStringList& families);
// The font for a name the screens use (the two above, or any family name) at a point size.
QFont font(const QString& name, double pointSize);
// The family actually used for a display name, for tests and the gallery.
QString substituteFamily(const QString& name);

}  // namespace gw::GWFonts
