/*
 * Talks to the X server over the toolkit's own xcb connection, for window properties the toolkit
 * leaves out and for the owner of the compositing selection. The two setters look up the
 * connection, return without one, and write a property on the native window. The watch takes a
 * first reading when made, then only notes owner changes in the native event stream and reads
 * again from a queued call, reporting an answer that differs from the last. Built without xcb, the
 * setters do nothing and compositing counts as running.
 */
#include "screens/window/GWWindowManagerHints.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gw {

namespace {
// WM_NORMAL_HINTS (ICCCM 4.1.2.3): eighteen 32-bit words; the aspect pair's flag and words.
constexpr size_t kSizeHintsWords = 18;
constexpr uint32_t kAspectFlag = 1u << 7;  // PAspect
// Each bound takes two words, numerator then denominator: 11 and 12 for the minimum, 13 and 14 for
// the maximum.
constexpr size_t kFlagsWord = 0, kMinAspectWord = 11, kMaxAspectWord = 13;
}  // namespace

void setWindowManagerAspectRatio(QWindow* window, QSizeF ratio) {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The handle is checked before winId(), which would otherwise create the native window as a
    // side effect. A window without one is left alone, so the caller has to call again once it
    // exists.
    if (!window || !window->handle() || !x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    // The toolkit's own hints (position, size, minimum, maximum, gravity) stay as it wrote them.
    std::array<uint32_t, kSizeHintsWords> hints{};
    // A property is replaced as a whole below, so its present words are read first. If it is
    // absent or of another type, the words stay zero.
    const auto cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0,
                                         kSizeHintsWords);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            // The length is in bytes: a 60-byte property fills 15 words and leaves the last three
            // zero.
            const size_t words = std::min<size_t>(kSizeHintsWords, xcb_get_property_value_length(reply) / 4);
            std::memcpy(hints.data(), xcb_get_property_value(reply), words * 4);
        }
        free(reply);
    }
    // The ratio as whole numbers, both bounds the same: the window keeps exactly it.
    const bool keep = ratio.width() > 0 && ratio.height() > 0;
    const auto numerator = keep ? uint32_t(std::lround(ratio.width())) : 0u;
    const auto denominator = keep ? uint32_t(std::lround(ratio.height())) : 0u;
    // Only the aspect bit changes: flags 0x150 become 0x1D0 with a ratio, and go back to 0x150
    // without one.
    hints[kFlagsWord] = keep ? hints[kFlagsWord] | kAspectFlag : hints[kFlagsWord] & ~kAspectFlag;
    hints[kMinAspectWord] = hints[kMaxAspectWord] = numerator;
    hints[kMinAspectWord + 1] = hints[kMaxAspectWord + 1] = denominator;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kSizeHintsWords, hints.data());
    // xcb buffers requests, so without the flush the change could sit unsent.
    xcb_flush(connection);
#else
    (void)window;
    (void)ratio;
#endif
}

namespace {
#if QT_CONFIG(xcb)
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE here
    // means that the request failed.
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

// The default screen's number, from the display's name ("host:display.screen").
int defaultScreenNumber() {
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    const auto colon = display.rfind(':');
    // The search starts at the colon so that dots in a host name do not count: "a.b:0.1" gives 1,
    // and "a.b:0" gives 0.
    const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(display.c_str() + dot + 1);
}
#endif
}  // namespace

void setWindowManagerAllDesktops(QWindow* window) {
#if QT_CONFIG(xcb)
    xcb_connection_t* connection = x11Connection();
    if (!window || !connection) return;
    // Here winId() may create the native window, which lets the property be in place before the
    // window is mapped.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
    // Read by the window manager as it maps the window (a client sets it before mapping).
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    xcb_flush(connection);
#else
    (void)window;
#endif
}

bool isCompositingManagerRunning() {
#if QT_CONFIG(xcb)
    xcb_connection_t* connection = x11Connection();
    if (!connection) return true;
    const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S" + std::to_string(defaultScreenNumber()));
    if (selection == XCB_ATOM_NONE) return true;
    const auto ownerCookie = xcb_get_selection_owner(connection, selection);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    return running;
#else
    return true;
#endif
}

GWCompositingWatch::GWCompositingWatch(std::function<void(bool)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), running_(isCompositingManagerRunning()) {
#if QT_CONFIG(xcb)
    if (xcb_connection_t* connection = x11Connection()) {
        static const char kXFixes[] = "XFIXES";
        // The server hands out extension event numbers at run time, so the number must be asked
        // for. If that fails, selectionEvent_ stays -1 and no filter is installed.
        const auto cookie = xcb_query_extension(connection, sizeof kXFixes - 1, kXFixes);
        if (xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr)) {
            if (reply->present) selectionEvent_ = reply->first_event;  // XFixesSelectionNotify is its first
            free(reply);
        }
    }
#endif
    if (selectionEvent_ >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

GWCompositingWatch::~GWCompositingWatch() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool GWCompositingWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if QT_CONFIG(xcb)
    // One pending recheck answers for a whole burst of owner changes.
    if (eventType != "xcb_generic_event_t" || recheckPending_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client: with an event number of 87, both 87
    // and 215 match.
    if ((event->response_type & 0x7f) != selectionEvent_) return false;
    // Not here: the toolkit is in the middle of its own handling of the event.
    recheckPending_ = true;
    QMetaObject::invokeMethod(this, [this] { recheck(); }, Qt::QueuedConnection);
#else
    (void)eventType;
    (void)message;
#endif
    return false;
}

void GWCompositingWatch::recheck() {
    // Cleared before the query, so that a change arriving from now on queues another look.
    recheckPending_ = false;
    const bool running = isCompositingManagerRunning();
    if (running == running_) return;
    running_ = running;
    if (changed_) changed_(running);
}

}  // namespace gw
