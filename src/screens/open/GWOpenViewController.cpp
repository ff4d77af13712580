/*
 * Runs the open screen, where a file panel and a drag over the window both end in the same
 * springing area and blurred preview. A preview URL passes from the controller through GWOpenView
 * and GWOpenSpringView to GWBlurredMovableImageView, which loads it and calls back so that it
 * fades in; pointer positions take the same path and become a drift. Files from the panel go to
 * the delegate, return through didCheckChosenFiles and only then leave as opened paths.
 * GWOpenDragView reports drags to a delegate of its own, and its URL list is emptied once an exit
 * or a drop has been reported.
 */
#include "screens/open/GWOpenViewController.h"

#include <QDragEnterEvent>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <cmath>

#include "app/GWApp.h"
#include "app/GWGlintwellHelpers.h"
#include "screens/window/GWGlintwellWindow.h"
#include "ui/GWCommon.h"
#include "ui/GWFonts.h"
#include "ui/GWLocalPaths.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {

namespace {
// Posted by the export panel after each state change; the user info is the state.
constexpr const char* kExportStateChanged = "GWExportStateChangedNotificationName";

constexpr QSize kOpenButtonSize{172, 44};
constexpr double kDimmedOpenButtonAlpha = 0.3;  // the open button under a drag

// The photo icon of the drop area: a framed landscape drawn in white.
class GWOpenIconView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset keeps the frame's 3 px pen, half of which falls outside the rectangle, from
        // being clipped at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.setPen(QPen(QColor(255, 255, 255, 220), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 6, 6);
        QPainterPath hills;
        hills.moveTo(r.left() + 4, r.bottom() - 4);
        hills.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.45);
        hills.lineTo(r.left() + r.width() * 0.6, r.top() + r.height() * 0.7);
        hills.lineTo(r.left() + r.width() * 0.75, r.top() + r.height() * 0.55);
        hills.lineTo(r.right() - 4, r.bottom() - 4);
        hills.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawPath(hills);
        // Both radii come from the width, so the disc stays round in a widget that is not square:
        // at 64 x 52 the inset width is 58 and the radius 4.64.
        p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.28), r.width() * 0.08,
                      r.width() * 0.08);
    }
};

// Draws the drop area with everything in it scaled about its layer's anchor (the children
// are widgets of their own and cannot take the layer's scale one by one), at the layer's
// opacity. Room is kept for the spring's overshoot.
class GWLayerScaleEffect : public QGraphicsEffect {
public:
    static constexpr double kRoom = 1.3;
    GWLayerScaleEffect(GWView* view, QObject* parent) : QGraphicsEffect(parent), view_(view) {}
    // Grows the rectangle evenly about its centre: 400 x 200 becomes 520 x 260, 60 more on the
    // left and right and 30 more above and below. A scale beyond kRoom would be cut off at this
    // edge.
    QRectF boundingRectFor(const QRectF& rect) const override {
        QRectF r(0, 0, rect.width() * kRoom, rect.height() * kRoom);
        r.moveCenter(rect.center());
        return r;
    }

protected:
    // Reads the view's layer afresh at each repaint, so an animation has only to change the layer
    // and ask for a repaint. The layer's opacity multiplies the painter's own, which is put back
    // at the end.
    void draw(QPainter* painter) override {
        const GWLayerState& layer = view_->layer();
        const double opacity = painter->opacity();
        painter->setOpacity(opacity * layer.opacity);
        // Always through a picture of the source: drawn straight onto the window, a child's own
        // effect (the open button's shadow) would start a second painter on the same device.
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (layer.scale == QPointF(1, 1)) {
            painter->drawPixmap(offset, pixmap);
        } else {
            // The anchor in the view's own coordinates. With the layer's origin at the view's
            // position, an anchor of (0.5, 0.5) and a size of 400 x 200 it is (200, 100), the
            // point that stays still while the rest scales.
            const QPointF anchor = layer.origin() - QPointF(view_->pos()) +
                                   QPointF(layer.anchor.x() * layer.size.width(), layer.anchor.y() * layer.size.height());
            const QTransform transform = painter->worldTransform();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->translate(anchor);
            painter->scale(layer.scale.x(), layer.scale.y());
            painter->translate(-anchor);
            painter->drawPixmap(offset, pixmap);
            painter->setWorldTransform(transform);
        }
        painter->setOpacity(opacity);
    }

private:
    GWView* view_;
};

GWLocalizedTextField* makeLabel(QWidget* parent, const QString& key, double size, int alpha) {
    auto* label = new GWLocalizedTextField(parent);
    label->setStringValue(GWSLocalization::localizedStringForKey(key));
    label->setFont(GWFonts::font(GWFonts::kDisplayHeavy, size));
    label->setAlignment(Qt::AlignCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 255, 255, alpha));
    label->setPalette(pal);
    return label;
}
}  // namespace

// ---- blurred preview

void GWBlurredMovableImageView::initialize() {
    GWImageViewFill::initialize();
    imageScale_ = 1.5;
}

// The drift is proportional to the distance from the centre. With imageScale 1.5 the factor is
// 1/3, so in 900 x 600 bounds the centre gives (0, 0) and the bottom right corner (150, 100).
// Rounding keeps the picture on whole units.
QPointF GWBlurredMovableImageView::driftForPoint(QPointF point, QSizeF bounds, double imageScale) {
    const double f = (imageScale - 1) / 1.5;
    return {std::round((point.x() - bounds.width() * 0.5) * f), std::round((point.y() - bounds.height() * 0.5) * f)};
}

QRectF GWBlurredMovableImageView::imageRect(QSizeF bounds) const {
    // Filled, enlarged about the centre, then moved by the drift.
    const QRectF fill = GWImageViewFill::imageRect(bounds);
    const QPointF c = fill.center();
    // Enlarging leaves the overhang that the drift uses up. A 900 x 600 fill becomes 1350 x 900,
    // which is 225 and 150 over on each side, so the largest drift for a point inside those
    // bounds, (150, 100), still uncovers no edge.
    QRectF r(0, 0, fill.width() * imageScale_, fill.height() * imageScale_);
    r.moveCenter(c + offset_);
    return r;
}

void GWBlurredMovableImageView::updateContents(const QImage& image) {
    setImage(image);
    // Each new picture starts centred and stays so until the next moveContents. The signal comes
    // last, so its receivers find the new picture and offset in place.
    offset_ = {};
    update();
    emit contentsUpdated();
}

void GWBlurredMovableImageView::setImageURL(const QUrl& url, std::function<void()> completion) {
    // The generation is left alone here, so a load of this URL that is still under way will be
    // shown when it arrives.
    if (url == imageURL_) {
        offset_ = {};
        update();
        if (completion) completion();
        return;
    }
    imageURL_ = url;
    // Raised before the check for an empty URL, so that clearing the preview also makes an older
    // load's answer stale. Without it a late picture would reappear in the cleared view.
    const uint64_t generation = ++loadGeneration_;
    if (url.isEmpty()) {
        updateContents(QImage());
        if (completion) completion();
        return;
    }
    GWApp::instance()->cacheBlurredThumbnailForPath(
        localPathFromURL(url),
        // Converted on a worker like every screen's image, in whatever depth and profile the
        // preview has (16 bits when it was made from an opened photo's decoded image).
        onGuiThreadWithUIImages(this, [this, generation, completion](const std::string&, const QImage& image) {
            // Only the latest request shows; a gone view drops the answer.
            if (loadGeneration_ != generation) return;
            updateContents(image);
            if (completion) completion();
        }));
}

void GWBlurredMovableImageView::moveContents(QPointF point) {
    offset_ = driftForPoint(point, size(), imageScale_);
    update();
}

// ---- drop area

void GWOpenSpringView::initialize() {
    GWRoundedView::initialize();
    backgroundView_ = GWBasicView::create<GWView>(this);
    backgroundView_->setBackgroundColor(QColor::fromRgbF(45 / 255.0, 45 / 255.0, 45 / 255.0, 1));
    blurredView_ = GWBasicView::create<GWBlurredMovableImageView>(this);
    // The preview starts transparent rather than hidden, because animateBlurredImage only fades a
    // view that is visible and sets the alpha at once otherwise.
    blurredView_->setAlphaValue(0);
    embedInContainer(backgroundView_);
    embedInContainer(blurredView_);
    backgroundView_->lower();
    blurredView_->stackUnder(backgroundView_);
    // The raise comes last, so the preview ends up above the plain background and covers it as it
    // fades in.
    blurredView_->raise();
    popScale_ = 1.1;
}

void GWOpenSpringView::layoutView() {
    GWRoundedView::layoutView();
    backgroundView_->setGeometry(rect());
    blurredView_->setGeometry(rect());
    // The bar has to stay above the background and the preview, which fill the whole area.
    if (titleBarView_) titleBarView_->raise();
}

void GWOpenSpringView::setImageURL(const QUrl& url) {
    QPointer<GWOpenSpringView> self(this);
    blurredView_->setImageURL(url, [self] {
        if (self) self->animateBlurredImage(true);
    });
}

// The preview keeps its picture and URL while it fades out, so asking for the same file again
// needs no new load.
void GWOpenSpringView::popOut() {
    animatePop(false);
    animateBlurredImage(false);
}

void GWOpenSpringView::animatePop(bool up) {
    poppedUp_ = up;
    // Another effect (a fade of the whole area) may have taken the place of the scale's.
    if (!dynamic_cast<GWLayerScaleEffect*>(graphicsEffect())) setGraphicsEffect(new GWLayerScaleEffect(this, this));
    animateSpringScaleWithParams(GWSpringScaleParams::paramsWithScale(up ? popScale_ : 1.0, 5, 5));
}

void GWOpenSpringView::animateBlurredImage(bool show) {
    const double target = show ? 1 : 0;
    if (!blurredView_->window() || !blurredView_->isVisible()) {
        blurredView_->setAlphaValue(target);
        return;
    }
    // A view already at the target alpha is left alone, so repeated requests for the same state do
    // not restart the fade.
    if (blurredView_->alphaValue() == target) return;
    appear(show, true, 0.25, {blurredView_});
}

void GWOpenSpringView::moveContents(QPointF point) {
    const QPointF local = blurredView_->mapFrom(this, point);
    // Takes the point back to the unscaled size: with popScale_ at 1.1, (440, 220) becomes (400,
    // 200). The divisor is the full pop scale, not the scale the spring has reached.
    blurredView_->moveContents(local / popScale_);
}

// ---- open view

void GWOpenView::addSubviews() {
    GWView::addSubviews();
    springView_ = GWBasicView::create<GWOpenSpringView>(this);
    springView_->setRoundParams({kGWRectCornerAll, GWSMakeCornerRadii(6, 6, 6, 6)});
    // The controls and the title bar container are children of the spring view, not of this view,
    // so they are drawn through its effect and scale with it.
    controlsContainer_ = GWBasicView::create<GWView>(springView_);
    controlsContainer_->setUserInteractionEnabled(true);
    dragPhotoLabel_ = makeLabel(controlsContainer_, QStringLiteral("DRAG PHOTOS HERE"), 20, 255);
    imageView_ = new GWOpenIconView(controlsContainer_);
    orLabel_ = makeLabel(controlsContainer_, QStringLiteral("OR"), 13, 140);
    openButton_ = GWBasicView::create<GWRoundedSpringButton>(controlsContainer_);
    titleBarContainer_ = new QWidget(springView_);
    springView_->setTitleBarView(titleBarContainer_);
    configureOpenButton();
}

void GWOpenView::configureOpenButton() {
    openButton_->setTitle(GWSLocalization::localizedStringForKey(QStringLiteral("IMPORT")));
    openButton_->setBackgroundColor(Qt::white);
    openButton_->setFontColor(Qt::black);
    openButton_->setFontSize(15);
    openButton_->setKerning(1.5);
    // Through the layer, so the button's fades keep it.
    openButton_->setLayerShadow(GWLayerShadow{QColor::fromRgbF(0, 0, 0, 0.5), {0, 4}, 10});
}

void GWOpenView::layoutView() {
    GWView::layoutView();
    const int m = kSpringMargin;
    const QRect area = rect().adjusted(m, m, -m, -m);
    // Set only when the frame differs, so a repeated layout at the same size does not touch the
    // area's geometry.
    if (springView_->layerFrame().size() != QSizeF(area.size()) || springView_->layerFrame().topLeft() != area.topLeft())
        springView_->setGeometry(area);
    const int bar = GWGlintwellTopBarView::kHeight;
    titleBarContainer_->setGeometry(0, 0, area.width(), bar);
    controlsContainer_->setGeometry(0, bar, area.width(), area.height() - bar);
    const int w = controlsContainer_->width(), h = controlsContainer_->height();
    // Centres a block 230 high, of which the controls take the upper 192. In a container 630 high
    // top is 200: the icon starts at 200, the drag label at 270, orLabel at 310 and the button at
    // 348, ending at 392.
    const int top = (h - 230) / 2;
    imageView_->setGeometry((w - 64) / 2, top, 64, 52);
    dragPhotoLabel_->setGeometry(0, top + 70, w, 28);
    orLabel_->setGeometry(0, top + 110, w, 20);
    openButton_->setGeometry((w - kOpenButtonSize.width()) / 2, top + 148, kOpenButtonSize.width(),
                             kOpenButtonSize.height());
    titleBarContainer_->raise();
}

void GWOpenView::setTitleBarView(QWidget* view) {
    if (view == titleBarView_) return;
    replaceEmbeddedView(titleBarView_, view, titleBarContainer_);
    titleBarView_ = view;
}

void GWOpenView::setBlurImageURL(const QUrl& url) {
    // Without a preview an empty URL does nothing, so it does not drop an area that the file panel
    // popped up.
    if (url.isEmpty() && !hasBlurImage_) return;
    blurImageURL_ = url;
    hasBlurImage_ = !url.isEmpty();
    animateBlurImage();
}

// Area, preview and button change together: with a preview the button is dimmed and ignores
// hovering, without one both are restored. The preview itself fades in later, when its load
// answers.
void GWOpenView::animateBlurImage() {
    if (hasBlurImage_) {
        springView_->setImageURL(blurImageURL_);
        springView_->popUp();
        openButton_->setHoverEnabled(false);
        fadeViews(kDimmedOpenButtonAlpha, true, 0.25, {openButton_});
    } else {
        springView_->popOut();
        openButton_->setHoverEnabled(true);
        fadeViews(1.0, true, 0.25, {openButton_});
    }
}

namespace {
constexpr int kControlsFadeMs = 250;  // the platform animator's duration
// Marks the fade among a control's children, so that the next call can find it and stop it.
constexpr const char* kControlsFadeName = "gw.controlsFade";
}  // namespace

// Reads the effect's present opacity, so during a fade it returns a value in between. A null
// control counts as opaque.
double GWOpenView::controlAlpha(const QWidget* control) {
    const auto* effect = control ? qobject_cast<const QGraphicsOpacityEffect*>(control->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

void GWOpenView::changeControlsVisibility(bool visible) {
    const double target = visible ? 1.0 : 0.0;
    for (QWidget* control : {static_cast<QWidget*>(dragPhotoLabel_), imageView_, static_cast<QWidget*>(orLabel_)}) {
        if (!control) continue;
        // Labels and the icon have no layer of their own: an opacity effect fades them, and
        // goes once they are opaque again.
        if (auto* running = control->findChild<QPropertyAnimation*>(kControlsFadeName, Qt::FindDirectChildrenOnly))
            delete running;
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
        if (!effect) {
            // No effect means the control is already opaque, so there is nothing to fade in.
            if (visible) continue;
            effect = new QGraphicsOpacityEffect(control);
            // Qt creates this effect at opacity 0.7, so without this line the control would jump
            // before it starts to fade.
            effect->setOpacity(1.0);
            control->setGraphicsEffect(effect);
        }
        auto* fade = new QPropertyAnimation(effect, "opacity", control);
        fade->setObjectName(kControlsFadeName);
        fade->setDuration(kControlsFadeMs);
        fade->setEasingCurve(easeInEaseOut());
        // No start value is set, so the fade begins at the present opacity: a fade-out reversed at
        // 0.4 goes from 0.4 back to 1.
        fade->setEndValue(target);
        // Only a fade-in ends by removing the effect. After a fade-out the effect stays at 0,
        // since it alone keeps the control unseen.
        if (visible) {
            QPointer<QWidget> weak(control);
            connect(fade, &QPropertyAnimation::finished, control, [weak] {
                if (weak) weak->setGraphicsEffect(nullptr);
            });
        }
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void GWOpenView::animateImportButton(bool show) {
    // fadeViews counts in seconds and the animation above in milliseconds: 250 / 1000.0 is 0.25.
    if (show) fadeViews(1.0, true, kControlsFadeMs / 1000.0, {openButton_});
}

void GWOpenView::setDragLocation(QPointF location) {
    if (location == dragLocation_) return;
    dragLocation_ = location;
    springView_->moveContents(location);
}

// ---- controller

GWOpenViewController::GWOpenViewController(QWidget* parent) : QWidget(parent) {
    mainView_ = GWBasicView::create<GWOpenView>(this);
    embedInContainer(mainView_);
    mainView_->openButton()->setTarget(this);
    mainView_->openButton()->setAction([this] { loadDocument(); });
}

void GWOpenViewController::showAndHandleChooseFilesPanel() {
    mainView_->springView()->popUp();
    // The panel's answer may come after the controller is gone, so the handler holds it weakly.
    QPointer<GWOpenViewController> self(this);
    GWGlintwellHelpers::showAndHandleChooseFilesPanelHandler([self](std::optional<std::vector<std::string>> chosen) {
        if (!self) return;
        // Checked off the GUI thread; the drop area stays up meanwhile.
        if (auto* d = dynamic_cast<GWOpenViewControllerDelegate*>(self->delegate_.data()))
            d->openViewControllerDidChooseFiles(self, chosen.value_or(std::vector<std::string>{}));
        else
            self->didCheckChosenFiles({});
    });
}

// Ends what showAndHandleChooseFilesPanel began, so a delegate has to call it even when nothing
// was chosen or valid; otherwise the area stays up.
void GWOpenViewController::didCheckChosenFiles(const std::vector<std::string>& valid) {
    if (valid.empty()) {
        // Popped out directly, because the panel raises the area without setting a preview and an
        // empty preview URL could then be ignored.
        mainView_->springView()->popOut();
        return;
    }
    // The title bar is taken out and the preview and its flag are set before the paths are handed
    // on, so a delegate that asks for animatableViews during that call gets the final state.
    insertTitleBarView(nullptr);
    updateBlurredImageWithURL(urlFromLocalPath(valid.front()));
    needToShowBlurred_ = true;
    onDidOpenFiles(valid);
}

void GWOpenViewController::onDidOpenFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (auto* d = dynamic_cast<GWOpenViewControllerDelegate*>(delegate_.data()))
        d->openViewControllerDidOpenPaths(this, paths);
}

QMargins GWOpenViewController::contentsEdgeInset() const {
    // This frame is relative to the main view while the size is the window's, so the margins are
    // right when the main view fills the window. An area at (14, 14) of 772 x 572 in an 800 x 600
    // window gives 14 on each side.
    const QRect f = mainView_->springView()->geometry();
    const QWidget* content = window();
    const QSize bounds = content ? content->size() : size();
    // y-down: the top inset is the drop area's top.
    return {f.x(), f.y(), bounds.width() - (f.x() + f.width()), bounds.height() - (f.y() + f.height())};
}

GWAnimatableViews GWOpenViewController::animatableViews() const {
    GWAnimatableViews views;
    auto* spring = mainView_->springView();
    views[kGWOpenViewControllerExportButtonKey] = mainView_->openButton();
    views[kGWOpenViewControllerBackgroundViewKey] = spring->backgroundView();
    views[kGWOpenViewControllerBlurredBackgroundViewKey] = spring->blurredView();
    views[kGWOpenViewControllerControlsViewKey] = mainView_->controlsContainer();
    // The key is left out when there is no title bar, as after insertTitleBarView(nullptr), so
    // callers must look it up before using it.
    if (mainView_->titleBarView()) views[kGWOpenViewControllerTitleBarKey] = mainView_->titleBarView();
    views[kGWOpenViewControllerSpringViewKey] = spring;
    views[kGWOpenViewControllerBlurIsShownKey] = GWAnimatableEntry::boolean(needToShowBlurred_);
    return views;
}

// Keeps the order and any duplicates and drops URLs that are not local files, so the result can be
// shorter than the input or empty.
std::vector<std::string> GWOpenViewController::pathsFromURLs(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const auto& u : urls)
        if (u.isLocalFile()) paths.push_back(localPathFromURL(u));
    return paths;
}

// ---- drop target

GWOpenDragView::GWOpenDragView(QWidget* parent) : GWBasicView(parent) { setAcceptDrops(true); }

void GWOpenDragView::dragEnterEvent(QDragEnterEvent* e) {
    if (!draggingEnabled_) {
        e->ignore();
        return;
    }
    // The list found here serves the whole drag: the moves, the exit and the drop all work from
    // it.
    urls_ = validURLs(e->mimeData());
    if (!urls_.isEmpty())
        if (auto* d = delegateObject()) d->openDragViewDidEnter(this);
    // Accepted even with nothing openable, so that the moves keep coming.
    e->accept();
    e->setDropAction(currentDraggingOperation());
}

void GWOpenDragView::dragMoveEvent(QDragMoveEvent* e) {
    if (!draggingEnabled_) {
        e->ignore();
        return;
    }
    // Moves are reported even when the drag holds nothing openable, so a delegate must not take a
    // move as proof that openDragViewDidEnter was called.
    if (auto* d = delegateObject()) d->openDragViewDidMoveWhileDragging(this, e->position());
    if (urls_.isEmpty()) e->ignore();
    else e->acceptProposedAction(), e->setDropAction(Qt::CopyAction);
}

void GWOpenDragView::dragLeaveEvent(QDragLeaveEvent*) { draggingExited(); }

void GWOpenDragView::draggingExited() {
    // The delegate is called before the list is cleared, so it can still read URLs() for the drag
    // that is ending.
    if (auto* d = delegateObject()) d->openDragViewDidExit(this);
    urls_.clear();
}

void GWOpenDragView::dropEvent(QDropEvent* e) {
    if (!draggingEnabled_) {
        e->ignore();
        return;
    }
    // Reads the data again when no usable list was kept from the enter event, for example when
    // dropping was still off at that time.
    if (urls_.isEmpty()) urls_ = validURLs(e->mimeData());
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (auto* d = delegateObject()) d->openDragViewDidDrop(this);
    // A drop is not followed by a leave event, so the list is cleared here. A delegate that needs
    // the URLs later has to copy them during its call.
    urls_.clear();
}

// ---- drop assistant

GWDragViewAssistant::GWDragViewAssistant(GWOpenDragView* dragView) : dragView_(dragView) {
    // Without a view nothing is observed and observer_ stays empty, which the destructor checks
    // for.
    if (!dragView) return;
    observer_ = NotificationCenter::defaultCenter().addObserver(
        kExportStateChanged, nullptr, [this](const Notification& n) { onExportStateChanged(n.userInfo.toInt()); });
}

GWDragViewAssistant::~GWDragViewAssistant() {
    // The observer's callback holds a plain pointer to this object, so it must be removed before
    // the object goes.
    if (observer_) NotificationCenter::defaultCenter().removeObserver(observer_);
}

void GWDragViewAssistant::onExportStateChanged(int64_t state) {
    // Only state 0 turns dropping on; any other value, 1 as well as -1, turns it off. The view is
    // held weakly and may already be gone.
    if (dragView_) dragView_->setDraggingEnabled(state == 0);
}

}  // namespace gw
