#pragma once
// The display fonts. The screens name the heavy and black weights of a display family; on
// Linux that is Debian's Inter (fonts-inter), registered from the system's font folders at
// first use and never copied into the program. Every measurement goes through these fonts.
#include <QFont>
#include <QString>

namespace gw::GWFonts {

inline constexpr const char* kDisplayHeavy = "SF UI Display Heavy";
inline constexpr const char* kDisplayBlack = "SF UI Display Black";

// Registers the substitute faces once; false when none was found (Qt's default font serves).
bool registerDisplayFonts();
// The font for a name the screens use (the two above, or any family name) at a point size.
QFont font(const QString& name, double pointSize);
// The family actually used for a display name, for tests and the gallery.
QString substituteFamily(const QString& name);

}  // namespace gw::GWFonts
