#pragma once
// What a window tells an X11 window manager of its shape beyond what the toolkit says.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSizeF>

#include <cstdint>
#include <functional>

class QWindow;

namespace gw {

// The aspect ratio the window keeps (an empty ratio: none), given to the window manager in the
// window's size hints so that its own resizes (from its frame, its keys, a drag with a modifier)
// keep the ratio as they go. The toolkit writes the hints anew with each of its geometry
// changes, without a ratio: call again after them. Nothing outside X11.
void setWindowManagerAspectRatio(QWindow* window, QSizeF ratio);

// Puts the window on every desktop of the window manager (EWMH _NET_WM_DESKTOP 0xFFFFFFFF):
// a window that can join all spaces. Call before the window is first shown. Nothing outside X11.
void setWindowManagerAllDesktops(QWindow* window);

// Whether a compositing manager runs on the display's default screen (it owns the selection
// _NET_WM_CM_S<n>): without one, translucent pixels of a window show black. True outside X11.
bool isCompositingManagerRunning();

// Tells when a compositing manager starts or stops: the toolkit already asks the X server for
// the changes of the owner of that selection; each one is looked at on the next turn.
class GWCompositingWatch : public QObject, public QAbstractNativeEventFilter {
public:
    GWCompositingWatch(std::function<void(bool running)> changed, QObject* parent);
    ~GWCompositingWatch() override;
    bool running() const { return running_; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void recheck();
    std::function<void(bool)> changed_;
    bool running_ = true;
    int selectionEvent_ = -1;  // the X server's number of the selection owner change event
    bool recheckPending_ = false;
};

}  // namespace gw
