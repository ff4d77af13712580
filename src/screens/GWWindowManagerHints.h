#pragma once
// What a window tells an X11 window manager of its shape beyond what the toolkit says.
#include <QSizeF>

class QWindow;

namespace gw {

// The aspect ratio the window keeps (an empty ratio: none), given to the window manager in the
// window's size hints so that its own resizes (from its frame, its keys, a drag with a modifier)
// keep the ratio as they go. The toolkit writes the hints anew with each of its geometry
// changes, without a ratio: call again after them. Nothing outside X11.
void setWindowManagerAspectRatio(QWindow* window, QSizeF ratio);

}  // namespace gw
