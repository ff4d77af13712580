#pragma once
// The bundle images the toolkit names, drawn by code: the window buttons in their five
// states, the progress flare and the five frames of the horizontal progress loop. Each is
// made once per device pixel ratio and kept: its deviceIndependentSize() is its natural size
// in points, and callers lay it out by that size.
#include <QImage>
#include <QString>

namespace gw::GWArtwork {

// Drawn at the ratio of the screen it is shown on (a widget's devicePixelRatioF()); null for
// a name that is not drawn here.
QImage imageNamed(const QString& name, double devicePixelRatio);

// A transparent picture of the given size in points at the given ratio; a painter on it draws
// in points.
QImage canvas(QSize points, double devicePixelRatio);

// Window-button names: "window_<kind>_<state>", kind close | minimize | zoom, state
// active | notkey | inactive | rollover | pressed.
QString windowButtonImageName(const QString& kind, const QString& state);

}  // namespace gw::GWArtwork
