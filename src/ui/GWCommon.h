#pragma once
// Helpers every screen shares: digest strings, the openable file types, dropped-URL
// filtering, view fades, the key character of a key press, two colours, ARGB bitmaps and
// the GWCommon class operations.
#include <QColor>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QObject;
class QMimeData;
class QWidget;
struct QMetaObject;

namespace gw {

class GWView;

// A view that sets its own cursors by where the pointer is (the platform's cursor rectangles).
class GWCursorRectsView {
public:
    virtual ~GWCursorRectsView() = default;
    virtual void resetCursorRects() = 0;
};

// Whether cls is ancestor or has it among its superclasses.
bool doesDescendFromClass(const QMetaObject& cls, const QMetaObject& ancestor);
// Views are made in code here, not loaded from nibs: the object a nib named after the class
// would hold is the class's own, made from its class alone through its invokable constructor
// (a view is then set up as after loading). Null when the class offers no such constructor.
QObject* createObjectWithClassNamedNib(const QMetaObject& cls);
template <class T>
T* createObjectWithClassNamedNib() {
    return static_cast<T*>(createObjectWithClassNamedNib(T::staticMetaObject));
}

// 32 lower-case hex characters over the UTF-8 bytes up to the first NUL. Any thread.
QString MD5(const QString& text);

// The extensions of every document type the application declares ("DocumentTypes.plist"),
// in order, duplicates kept; read once. Any thread.
const std::vector<std::string>& GWAllowedFileTypes();
// The same list, read again on every call.
QStringList allBundleTypes();

// Keeps the URLs whose lower-case extension is in types; at depth > 0 a folder is replaced
// by its entries filtered at depth - 1. Unreadable folders add nothing.
QList<QUrl> validateURLs(const QList<QUrl>& urls, const QStringList& types, int depth);
// The local files of a drop that the application opens (folders one level deep).
QList<QUrl> validURLs(const QMimeData* data);

void removeAllSubviews(QWidget* view);
// Removes each view that has a superview; answers those, in order.
QList<QWidget*> removeFromSuperviews(const QList<QWidget*>& views);
// Fades views in (alpha 1) or out (alpha 0); answers the views whose alpha differed. The
// completion runs once: at once when not animated, else when the fade's duration has passed.
QList<GWView*> appear(bool appear, bool animated, double duration, const QList<GWView*>& views,
                      std::function<void()> completion = {});
// The same to any alpha.
QList<GWView*> fadeViews(double alpha, bool animated, double duration, const QList<GWView*>& views,
                         std::function<void()> completion = {});
// windowPoint inside view's bounds (minimum edges in, maximum edges out).
bool isMouseLocationWithinView(const QWidget* view, QPointF windowPoint);
// Whether an event that an application-wide filter sees belongs to the given window: its
// receiver is that window's widget tree or its platform window. Filters act on their own
// window's events only, so typing into another window never reaches them.
bool isEventOfWindow(const QObject* receiver, const QWidget* window);
// The character the key gives without modifiers, or empty (dead keys, keys without one).
QString keyEquivalent(const QKeyEvent* event);
// YES when blurred, translucent backgrounds may be shown (the name reads the other way). No
// desktop here publishes a request to reduce transparency (the desktop appearance settings
// carry colour scheme, accent and contrast only), so the answer is the setting's default.
inline bool reduceTransparency() { return true; }

// From a mouse-press handler: hands the view's window's left-button drags to dragging and
// the release to mouseUp, and returns at that release; nothing else reaches the window
// meanwhile. Without either handler it returns at once.
void runTrackingLoopWithDraggingHandler(QWidget* view, const std::function<void(QMouseEvent*)>& dragging,
                                        const std::function<void(QMouseEvent*)>& mouseUp);
inline void runTrackingLoopWithMouseUpHandler(QWidget* view, const std::function<void(QMouseEvent*)>& mouseUp) {
    runTrackingLoopWithDraggingHandler(view, {}, mouseUp);
}

QColor GWOrangeColor();
QColor GWDarkGrayColor();
// An 8-bit ARGB bitmap: alpha ignored when skipAlpha, else premultiplied. Null for an empty size.
QImage CreateARGBBitmapContextAlphaSkip(unsigned width, unsigned height, bool skipAlpha);
inline QImage CreateARGBBitmapContext(unsigned width, unsigned height) {
    return CreateARGBBitmapContextAlphaSkip(width, height, true);
}

class GWPopoverWindow;

struct GWCommon {
    static QString applicationName() { return "Glintwell"; }
    // The popover look: an 18 x 8 arrow, radius 3, a 1-point border of 0.2 grey and the fill.
    static void setupSuperPopover(GWPopoverWindow* popover);
    // Every "Tamberlin", in any case, becomes the application name.
    static QString stringWithCorrectAppNameFromString(const QString& text);
    // Stacks the view's subviews in their list order.
    static void fixZPosition(QWidget* view);
    // A view's textual description for logs.
    static QString description(const QWidget* view);
    // The cursors of view are rebuilt: its own goes, the window's cursor views let theirs go,
    // and the view sets its cursors again before the others. A view outside window is left alone.
    static void invalidateCursorRectsWindow(QWidget* window, QWidget* view);
};

}  // namespace gw
