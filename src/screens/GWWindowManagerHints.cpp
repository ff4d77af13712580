#include "screens/GWWindowManagerHints.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gw {

namespace {
// WM_NORMAL_HINTS (ICCCM 4.1.2.3): eighteen 32-bit words; the aspect pair's flag and words.
constexpr size_t kSizeHintsWords = 18;
constexpr uint32_t kAspectFlag = 1u << 7;  // PAspect
constexpr size_t kFlagsWord = 0, kMinAspectWord = 11, kMaxAspectWord = 13;
}  // namespace

void setWindowManagerAspectRatio(QWindow* window, QSizeF ratio) {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !window->handle() || !x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    // The toolkit's own hints (position, size, minimum, maximum, gravity) stay as it wrote them.
    std::array<uint32_t, kSizeHintsWords> hints{};
    const auto cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0,
                                         kSizeHintsWords);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            const size_t words = std::min<size_t>(kSizeHintsWords, xcb_get_property_value_length(reply) / 4);
            std::memcpy(hints.data(), xcb_get_property_value(reply), words * 4);
        }
        free(reply);
    }
    // The ratio as whole numbers, both bounds the same: the window keeps exactly it.
    const bool keep = ratio.width() > 0 && ratio.height() > 0;
    const auto numerator = keep ? uint32_t(std::lround(ratio.width())) : 0u;
    const auto denominator = keep ? uint32_t(std::lround(ratio.height())) : 0u;
    hints[kFlagsWord] = keep ? hints[kFlagsWord] | kAspectFlag : hints[kFlagsWord] & ~kAspectFlag;
    hints[kMinAspectWord] = hints[kMaxAspectWord] = numerator;
    hints[kMinAspectWord + 1] = hints[kMaxAspectWord + 1] = denominator;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kSizeHintsWords, hints.data());
    xcb_flush(connection);
#else
    (void)window;
    (void)ratio;
#endif
}

}  // namespace gw
