#pragma once
// The bundle images the toolkit names, drawn by code: the window buttons in their five
// states, the progress flare and the five frames of the horizontal progress loop. Each is
// made once at its natural size (device pixel ratio 1) and kept.
#include <QImage>
#include <QString>

namespace gw::GWArtwork {

// Null for a name that is not drawn here.
QImage imageNamed(const QString& name);

// Window-button names: "window_<kind>_<state>", kind close | minimize | zoom, state
// active | notkey | inactive | rollover | pressed.
QString windowButtonImageName(const QString& kind, const QString& state);

}  // namespace gw::GWArtwork
