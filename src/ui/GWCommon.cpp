/*
 * Supplies the shared helpers that views, panels and drop targets call, mostly as free functions
 * that keep no state between calls. Dropped URLs go through validURLs to validateURLs, which opens
 * folders by calling itself with a smaller depth and tests each name against the declared
 * extensions. Fades go through fadeViews, whose animation group owns itself and runs the
 * completion. Mouse tracking blocks its caller in a nested event loop while an application-wide
 * filter feeds the handlers. The rest builds colours and bitmaps, describes views for logs, renews
 * cursors and creates objects from their meta-object.
 */
#include "ui/GWCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "app/GWGlintwellHelpers.h"
#include "platform/md5.h"
#include "ui/GWLabel.h"
#include "ui/GWPopover.h"
#include "ui/GWLocalPaths.h"
#include "ui/GWView.h"

namespace gw {

QString MD5(const QString& text) {
    // The digest reads through a view into these bytes, so they are held in a named local that
    // outlives the call.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(gw::MD5(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

// One reader of the declared document types serves the open panel and the screens.
const std::vector<std::string>& GWAllowedFileTypes() { return GWGlintwellHelpers::openableFileTypes(); }

QStringList allBundleTypes() {
    QStringList list;
    for (const std::string& t : GWAllowedFileTypes()) list.append(QString::fromStdString(t));
    return list;
}

// Order is kept and duplicates stay. With depth 1, a dropped folder holding b.jpg and a subfolder
// gives b.jpg, while the subfolder is met at depth 0 and is not opened. The types must be
// lower-case, because the name's extension is lowered before the lookup.
QList<QUrl> validateURLs(const QList<QUrl>& urls, const QStringList& types, int depth) {
    QList<QUrl> result;
    for (const QUrl& url : urls) {
        // The path's bytes: a name that is not UTF-8 still names its file.
        const std::string path = localPathFromURL(url);
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is opened like the folder itself.
        // Depth is tested first, which spares the file system call once no more folders may be
        // opened.
        if (depth > 0 && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            DIR* dir = ::opendir(path.c_str());
            if (!dir) continue;
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                // The name is copied because the next readdir may overwrite the entry it returned.
                const std::string name = entry->d_name;
                // Resource-fork companions ("._IMG.jpg") copied from other systems are no photos.
                if (name != "." && name != ".." && name.rfind("._", 0) != 0) names.push_back(name);
            }
            ::closedir(dir);
            // readdir gives no fixed order, so sorting makes the result repeatable. The comparison
            // is by bytes: "B.jpg" comes before "a.jpg". The folder is already closed here, so the
            // recursion never holds more than one open at a time.
            std::sort(names.begin(), names.end());
            QList<QUrl> entries;
            for (const std::string& name : names) entries.append(urlFromLocalPath(path + "/" + name));
            result += validateURLs(entries, types, depth - 1);
        } else if (types.contains(QFileInfo(QFile::decodeName(path.c_str())).suffix().toLower())) {
            // Only the last extension counts, so "a.b.jpg" is tested as "jpg". The URL is passed
            // on as it came in, not rebuilt from the path.
            result.append(url);
        }
    }
    return result;
}

QList<QUrl> validURLs(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    return validateURLs(data->urls(), allBundleTypes(), 1);
}

void removeAllSubviews(QWidget* view) {
    for (QObject* o : view->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->setParent(nullptr);
}

QList<QWidget*> removeFromSuperviews(const QList<QWidget*>& views) {
    QList<QWidget*> removed;
    for (QWidget* v : views)
        if (v && v->parentWidget()) {
            // Clearing the parent also ends the parent's ownership: the view is hidden but not
            // deleted, and the caller must put it somewhere or delete it.
            v->setParent(nullptr);
            removed.append(v);
        }
    return removed;
}

QList<GWView*> appear(bool appearing, bool animated, double duration, const QList<GWView*>& views,
                      std::function<void()> completion) {
    return fadeViews(appearing ? 1.0 : 0.0, animated, duration, views, std::move(completion));
}

QList<GWView*> fadeViews(double target, bool animated, double duration, const QList<GWView*>& views,
                         std::function<void()> completion) {
    // Gathered before any alpha is set, since afterwards no view would differ from the target.
    // Null entries are skipped here and below.
    QList<GWView*> changed;
    for (GWView* v : views)
        if (v && v->alphaValue() != target) changed.append(v);
    if (!animated) {
        for (GWView* v : views)
            if (v) v->setAlphaValue(target);
        if (completion) completion();
        return changed;
    }
    auto* group = new QParallelAnimationGroup;
    // Seconds become whole milliseconds, rounded to the nearest: 0.0126 gives 12.6 + 0.5, cut to
    // 13. A negative duration counts as 0.
    const int ms = int(std::max(0.0, duration) * 1000 + 0.5);
    group->addAnimation(new GWDelay(ms));  // the group lasts its duration even when empty
    for (GWView* v : changed) {
        auto* fade = new QVariantAnimation;
        fade->setStartValue(v->alphaValue());
        fade->setEndValue(target);
        fade->setDuration(std::max(1, ms));
        fade->setEasingCurve(easeInEaseOut());
        // The view may be destroyed while the fade runs. Using it as the connection's context
        // drops the connection then, and the weak pointer guards the call itself; the animation
        // stays with the group.
        QPointer<GWView> weak(v);
        QObject::connect(fade, &QVariantAnimation::valueChanged, v, [weak](const QVariant& a) {
            if (weak) weak->setAlphaValue(a.toDouble());
        });
        group->addAnimation(fade);
    }
    // The group has no parent, so it must delete itself once finished. Deletion is deferred
    // because the group is still emitting its signal here.
    QObject::connect(group, &QAbstractAnimation::finished, group, [group, completion = std::move(completion)] {
        if (completion) completion();
        group->deleteLater();
    });
    group->start();
    return changed;
}

bool isMouseLocationWithinView(const QWidget* view, QPointF windowPoint) {
    // The point is relative to the top-level window of the view, not to its direct parent or the
    // screen.
    const QPointF p = view->mapFrom(view->window(), windowPoint);
    return p.x() >= 0 && p.y() >= 0 && p.x() < view->width() && p.y() < view->height();
}

bool isEventOfWindow(const QObject* receiver, const QWidget* window) {
    if (!receiver || !window) return false;
    // Both sides are reduced to their top-level window, so any widget inside the window may be
    // passed as the window argument.
    if (receiver->isWidgetType()) return static_cast<const QWidget*>(receiver)->window() == window->window();
    // Key and mouse events reach the platform window before its widgets.
    return receiver->isWindowType() && receiver == window->window()->windowHandle();
}

QString keyEquivalent(const QKeyEvent* event) {
    const int key = event->key();
    // Letters come out lower-case whether or not Shift is held, as Qt's key code for a letter is
    // the same: Key_C is two past Key_A and gives "c".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar('a' + (key - Qt::Key_A)));
    // In this range Qt's key codes equal the ASCII codes, so the code is the character itself.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
    return {};
}

namespace {
// Takes the window's left-button drags and its release while a tracking loop runs.
class TrackingFilter : public QObject {
public:
    // Keeps references to the handlers and the loop, not copies, so the filter must not outlive
    // the call that created it.
    TrackingFilter(const QWidget* window, const std::function<void(QMouseEvent*)>& dragging,
                   const std::function<void(QMouseEvent*)>& mouseUp, QEventLoop& loop)
        : window_(window), dragging_(dragging), mouseUp_(mouseUp), loop_(loop) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
        // Taken at the first receiver of the window's (its platform window, else the widget).
        if (!isEventOfWindow(receiver, window_)) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton) && dragging_) {
            dragging_(mouse);
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && mouseUp_) {
            mouseUp_(mouse);
            loop_.quit();
        }
        // Moves and releases of the window are swallowed even when no handler took them, such as a
        // move without the left button or a right-button release. Other event types were let
        // through above.
        return true;
    }

private:
    const QWidget* window_;
    const std::function<void(QMouseEvent*)>& dragging_;
    const std::function<void(QMouseEvent*)>& mouseUp_;
    QEventLoop& loop_;
};
}  // namespace

void runTrackingLoopWithDraggingHandler(QWidget* view, const std::function<void(QMouseEvent*)>& dragging,
                                        const std::function<void(QMouseEvent*)>& mouseUp) {
    if (!view || (!dragging && !mouseUp)) return;
    QEventLoop loop;
    TrackingFilter filter(view->window(), dragging, mouseUp, loop);
    qApp->installEventFilter(&filter);
    // Blocks here while events are still dispatched, so timers and repaints go on. Socket activity
    // is held back until the loop has ended.
    loop.exec(QEventLoop::ExcludeSocketNotifiers);
    qApp->removeEventFilter(&filter);
}

QColor GWOrangeColor() { return QColor::fromRgbF(1.0f, 197 / 255.f, 73 / 255.f, 1.0f); }
QColor GWDarkGrayColor() { return QColor::fromRgbF(37 / 255.f, 37 / 255.f, 37 / 255.f, 1.0f); }

QImage CreateARGBBitmapContextAlphaSkip(unsigned width, unsigned height, bool skipAlpha) {
    if (width == 0 || height == 0) return {};
    QImage img(int(width), int(height), skipAlpha ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared before anyone draws on it.
    img.fill(0);
    return img;
}

QString GWCommon::stringWithCorrectAppNameFromString(const QString& text) {
    QString s = text;
    return s.replace("Tamberlin", applicationName(), Qt::CaseInsensitive);
}

void GWCommon::fixZPosition(QWidget* view) {
    for (QObject* o : view->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->raise();
}

namespace {
// Writes origin, then size: a rectangle at (10, 20) of 300 by 200 becomes "{{10, 20}, {300,
// 200}}".
QString rectText(const QRect& r) { return QString("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }
}  // namespace

void GWCommon::setupSuperPopover(GWPopoverWindow* popover) {
    if (!popover) return;
    popover->setArrowWidth(18);
    popover->setArrowHeight(8);
    popover->setCornerRadius(3);
    popover->setBorderColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f));
    popover->setBorderWidth(1);
    // A clear fill asks for the blur of what lies behind, which this window cannot draw:
    // the popover keeps the opaque colour the setting gives otherwise.
    popover->setPopoverBackgroundColor(QColor::fromRgbF(29 / 255.f, 30 / 255.f, 36 / 255.f, 1.0f));
    // Six points below the outline, blurred over five.
    popover->setShadow({QPointF(0, -6), 5, 0});
    // The content fills the outline, and the arrow's tip is on the spot.
    popover->setViewMargin(0);
    popover->setDistance(0);
}

QString GWCommon::description(const QWidget* view) {
    const auto* gv = qobject_cast<const GWView*>(view);
    // A view that a layout places (a Qt layout or layout rules) keeps no frame of its own: the
    // platform's autoresizing mask is not translated then.
    const QWidget* parent = view->parentWidget();
    // A view without a parent never counts as laid out, so its TAMIC prints as 1. The parent's
    // layout lists only the widgets it manages itself, hence the index test.
    const bool laidOut = parent && ((parent->layout() && parent->layout()->indexOf(view) >= 0) || hasLayoutRules(view));
    QString text = QString("<%1: 0x%2>\nframe: %3, bounds: %4, wantsLayer: %5, TAMIC: %6, hidden: %7, alpha: %8")
                       .arg(view->metaObject()->className())
                       .arg(quintptr(view), 0, 16)
                       .arg(rectText(view->geometry()))
                       .arg(rectText(view->rect()))
                       .arg(gv ? 1 : 0)
                       .arg(laidOut ? 0 : 1)
                       .arg(view->isHidden() ? 1 : 0)
                       .arg(gv ? gv->alphaValue() : 1.0, 0, 'f', 6);
    // Each view class adds its own state after its superclass's.
    if (gv) text += QString("; UIE: %1 ").arg(gv->userInteractionEnabled() ? 1 : 0);
    if (const auto* button = qobject_cast<const GWTitledButton*>(view))
        text += QString("; title: %1, fontName: %2, fontSize: %3")
                    .arg(button->title(), button->fontName())
                    .arg(button->fontSize(), 0, 'f', 6);
    return text;
}

void GWCommon::invalidateCursorRectsWindow(QWidget* window, QWidget* view) {
    if (!window || !view || view->window() != window) return;
    view->unsetCursor();
    // The window keeps no cursor rectangles apart from its views' own cursors: discarding them
    // is each cursor view letting its cursor go, and every one sets it again, the view first.
    QList<QWidget*> others;
    // The search covers all depths below the window. Every cursor is cleared in this pass before
    // the next one sets any, so no view's new cursor is cleared again by a later step.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w != view && dynamic_cast<GWCursorRectsView*>(w)) {
            w->unsetCursor();
            others.push_back(w);
        }
    // GWCursorRectsView is no QObject, so the cast has to be dynamic_cast rather than
    // qobject_cast. A view that is not one keeps no cursor of its own and shows its parent's.
    if (auto* own = dynamic_cast<GWCursorRectsView*>(view)) own->resetCursorRects();
    for (QWidget* w : others) dynamic_cast<GWCursorRectsView*>(w)->resetCursorRects();
}

bool doesDescendFromClass(const QMetaObject& cls, const QMetaObject& ancestor) {
    // Classes are compared by the address of their meta-object, starting with cls itself. A class
    // without Q_OBJECT has no meta-object of its own and counts as its nearest superclass that has
    // one.
    for (const QMetaObject* m = &cls; m; m = m->superClass())
        if (m == &ancestor) return true;
    return false;
}

QObject* createObjectWithClassNamedNib(const QMetaObject& cls) {
    QObject* object = cls.newInstance();
    // Set-up runs only after construction has finished. The cast gives null both for a failed
    // creation and for an object that is no GWBasicView, and such results are returned without
    // set-up. The new object has no parent given here, so the caller takes charge of it.
    if (auto* view = qobject_cast<GWBasicView*>(object)) view->initialize();
    return object;
}

}  // namespace gw
