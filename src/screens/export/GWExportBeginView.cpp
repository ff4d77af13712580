/*
 * Shows an export button in the bottom right corner that springs open into a list of export types
 * above a dimmed background. The begin view owns the overlay and the menu, and the menu owns the
 * list and its rows. A choice travels from the list to the menu, which first switches itself shut
 * and then tells the begin view, which passes the type to its own delegate. While the menu
 * springs, the animation owns its geometry, so placing and resizing wait until it has finished.
 * Two filters on the application feed the menu from outside: one for presses elsewhere, one for
 * the Escape key.
 */
#include "screens/export/GWExportBeginView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/GWExportDatasource.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "screens/export/GWExportIcons.h"
#include "screens/export/GWExportShadowView.h"
#include "ui/GWCommon.h"
#include "ui/GWFonts.h"

namespace gw {
namespace {

constexpr double kLabelFadeSeconds = 0.25;
constexpr double kMenuCornerRadius = 23;
constexpr double kTranslucentAlpha = 0.3;
// Added around the menu in interactiveRegion(), so the region takes in the shadow too.
constexpr int kShadowMargin = 16;

// An item without a colour gets opaque black.
QColor colorOf(const std::optional<GWRGBAColor>& c) {
    return c ? QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha)) : QColor(Qt::black);
}

void setupMenuLabel(GWLabel* label, const QColor& color) {
    label->setTitleColor(color);
    label->setBackgroundColor(Qt::transparent);
    label->setLabelFont(GWFonts::kDisplayHeavy, 15);
    label->setSpacing(1);
    label->setAlignment(0);
    // Presses pass through the text to the view beneath, so the title does not block a click on
    // the menu.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

// ---- one row ----

void GWExportMenuItemView::initialize() {
    GWView::initialize();
    highlightedBackgroundColor_ = Qt::black;
    highlightedFontColor_ = Qt::white;
    setAttribute(Qt::WA_TransparentForMouseEvents);  // the list tracks the pointer
}

// The null checks let this run again without making a second icon or title.
void GWExportMenuItemView::addSubviews() {
    GWView::addSubviews();
    if (!imageView_) {
        imageView_ = GWBasicView::create<GWImageViewFit>(this);
        // At its size before the icon is set: the icon is scaled once, to 22 x 22.
        imageView_->resize(22, 22);
    }
    if (!titleLabel_) {
        titleLabel_ = GWBasicView::create<GWLabel>(this);
        setupMenuLabel(titleLabel_, Qt::black);
        titleLabel_->setImplicitAnimationsEnabled(false);
    }
}

void GWExportMenuItemView::resizeEvent(QResizeEvent* e) {
    GWView::resizeEvent(e);
    const int h = height();
    // The icon is centred vertically: a row 40 points high puts it at y = (40 - 22) / 2 = 9.
    imageView_->setGeometry(15, (h - 22) / 2, 22, 22);
    titleLabel_->setGeometry(int(kTitleTextOffset), 0, std::max(0, width() - int(kTitleTextOffset)), h);
}

// Must run while the row is unlit, because the background of the moment is stored as the normal
// one. The list does so by giving each new row its item straight after creating it.
void GWExportMenuItemView::setItem(const GWExportMenuItem& item) {
    item_ = item;
    titleLabel_->setTitle(QString::fromStdString(item.title).toUpper());
    normalFontColor_ = colorOf(item.color);
    titleLabel_->setTitleColor(normalFontColor_);
    normalBackgroundColor_ = backgroundColor();
    // Called directly rather than through setHighlighted(), which would return early on an
    // unchanged state and leave the icon unset.
    configHighlighted(highlighted_);
}

void GWExportMenuItemView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    configHighlighted(highlighted);
}

// Applies the look without comparing it to the present state. Text colour, background and icon
// change together, since a lit row uses a separate image.
void GWExportMenuItemView::configHighlighted(bool highlighted) {
    titleLabel_->setTitleColor(highlighted ? highlightedFontColor_ : normalFontColor_);
    setBackgroundColor(highlighted ? highlightedBackgroundColor_ : normalBackgroundColor_);
    layoutView();
    const std::string& name = highlighted ? item_.selectedImageName : item_.imageName;
    imageView_->setImage(GWExportIcons::imageNamed(QString::fromStdString(name)));
}

// ---- the rows ----

void GWExportMenuContentView::initialize() {
    GWRoundedView::initialize();
    setBackgroundColor(Qt::transparent);
    // Without mouse tracking Qt reports moves only while a button is held, and hovering would
    // light no row.
    setMouseTracking(true);
}

// Stores the items at once but builds the rows on the next turn of the event loop, so several
// calls in one turn cost one build with the latest items. Equal items are ignored if their rows
// exist or are already due.
void GWExportMenuContentView::setItems(const std::vector<GWExportMenuItem>& items) {
    if (items == items_ && (rowsPending_ || !itemViews_.isEmpty())) return;
    items_ = items;
    if (!rowsPending_) {
        rowsPending_ = true;
        QTimer::singleShot(0, this, [this] { buildPendingRows(); });
    }
    updateGeometry();
}

// Readers never see a list that is still due: the rows are built here if needed, and the timer
// then finds nothing left to do.
const QList<GWExportMenuItemView*>& GWExportMenuContentView::itemViews() const {
    buildPendingRows();
    return itemViews_;
}

void GWExportMenuContentView::buildPendingRows() const {
    if (!rowsPending_) return;
    // Cleared before building, so a call that comes back here during the build returns at once.
    rowsPending_ = false;
    const_cast<GWExportMenuContentView*>(this)->updateUIWithCurrentItems();
}

void GWExportMenuContentView::updateUIWithCurrentItems() {
    // Old rows leave the list immediately, but their deletion waits for the event loop, so a row
    // still handling an event is not destroyed under it.
    for (auto* row : itemViews_) row->deleteLater(), row->setParent(nullptr);
    itemViews_.clear();
    // The lit row was one of those just dropped, so the pointer must not outlive them.
    highlightedItemView_ = nullptr;
    for (const auto& item : items_) {
        auto* row = GWBasicView::create<GWExportMenuItemView>(this);
        row->setItem(item);
        row->show();
        itemViews_.append(row);
    }
    layoutRows();
    updateGeometry();
}

// Counts the items, not the row views, so the menu can measure its open size before any row is
// built.
QSize GWExportMenuContentView::sizeHint() const {
    return {int(kWidth), int(GWExportMenuItemView::kRowHeight * double(items_.size()))};
}

void GWExportMenuContentView::resizeEvent(QResizeEvent* e) {
    GWRoundedView::resizeEvent(e);
    layoutRows();
}

void GWExportMenuContentView::layoutRows() {
    const int h = int(GWExportMenuItemView::kRowHeight);
    for (int i = 0; i < itemViews_.size(); ++i) itemViews_[i]->setGeometry(0, i * h, width(), h);
}

// Takes a point in window coordinates and returns null when it lies on no row.
GWExportMenuItemView* GWExportMenuContentView::itemAtPoint(QPointF windowPoint) const {
    buildPendingRows();
    const QPointF p = mapFrom(window(), windowPoint);
    for (auto* row : itemViews_)
        if (QRectF(row->geometry()).contains(p)) return row;
    return nullptr;
}

void GWExportMenuContentView::highlightItemIfNeededAtPoint(QPointF windowPoint) {
    GWExportMenuItemView* row = itemAtPoint(windowPoint);
    // Moves within one row end here. Leaving the rows gives null, which differs from the lit row
    // and so clears it.
    if (row == highlightedItemView_) return;
    for (auto* r : itemViews_) r->setHighlighted(false);
    if (row) row->setHighlighted(true);
    highlightedItemView_ = row;
}

void GWExportMenuContentView::deselectAllItems() {
    for (auto* r : itemViews_) r->setHighlighted(false);
    highlightedItemView_ = nullptr;
}

// Lights the row at the point even if it was lit before, and returns null when there is none. It
// does not notify the delegate.
GWExportMenuItemView* GWExportMenuContentView::selectItemForLocationInWindow(QPointF windowPoint) {
    GWLOG(kGWLogLevelInfo, "select");
    deselectAllItems();
    GWExportMenuItemView* row = itemAtPoint(windowPoint);
    if (row) row->setHighlighted(true);
    // Kept as the lit row, so the pointer's next move un-lights it.
    highlightedItemView_ = row;
    return row;
}

void GWExportMenuContentView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return GWRoundedView::mousePressEvent(e);
    // Marks that the press began in the list; a release without it is left to the base class.
    tracking_ = true;
    highlightItemIfNeededAtPoint(mapTo(window(), e->position()));
}

void GWExportMenuContentView::mouseMoveEvent(QMouseEvent* e) {
    // Hovering and dragging both follow the pointer.
    highlightItemIfNeededAtPoint(mapTo(window(), e->position()));
}

// The row under the release counts, not the one under the press, so the user can slide to another
// row or cancel by letting go outside the rows.
void GWExportMenuContentView::mouseReleaseEvent(QMouseEvent* e) {
    if (!tracking_ || e->button() != Qt::LeftButton) return GWRoundedView::mouseReleaseEvent(e);
    tracking_ = false;
    highlightItemIfNeededAtPoint(mapTo(window(), e->position()));
    QPointer<GWExportMenuItemView> row = highlightedItemView_;
    if (!row) return;
    // Unlit before the delegate is told, so the list is already back to its resting look while the
    // choice is handled.
    row->setHighlighted(false);
    highlightedItemView_ = nullptr;
    if (auto* d = dynamic_cast<GWExportMenuContentViewDelegate*>(delegate_.data()))
        d->exportMenuContentViewDidSelectExportMenuItem(this, row->item());
}

void GWExportMenuContentView::leaveEvent(QEvent* e) {
    // During a drag the move events keep the highlight right, so leaving clears it only while
    // hovering.
    if (!tracking_) deselectAllItems();
    GWRoundedView::leaveEvent(e);
}

// ---- the menu ----

GWExportSpringMenu::~GWExportSpringMenu() { removeMonitor(); }

void GWExportSpringMenu::initialize() {
    GWSpringMenu::initialize();
    // The menu sits in the bottom right corner, and its click and size animations share one
    // anchor; onWillBeginExpanding() gives the spring the same one.
    clickParams().anchor = Point{1, 0};
    originalParams().anchor = Point{1, 0};
    setMouseMoveTrackEnabled(true);
    setupMonitor();
}

// Starts in the collapsed look: the CANCEL label and the content view have alpha 0. The list is a
// child of the content view, so fading that view fades all rows together.
void GWExportSpringMenu::addSubviews() {
    GWSpringMenu::addSubviews();
    if (!collapsedLabel_) {
        collapsedLabel_ = GWBasicView::create<GWLabel>(this);
        setupMenuLabel(collapsedLabel_, Qt::black);
    }
    if (!expandedLabel_) {
        expandedLabel_ = GWBasicView::create<GWLabel>(this);
        setupMenuLabel(expandedLabel_, QColor::fromRgbF(0.41f, 0.41f, 0.41f));
        expandedLabel_->setAlphaValue(0);
    }
    if (!contentView_) {
        contentView_ = GWBasicView::create<GWView>(this);
        contentView_->setBackgroundColor(Qt::transparent);
        contentView_->setAlphaValue(0);
    }
    if (!menuContentView_) {
        menuContentView_ = GWBasicView::create<GWExportMenuContentView>(contentView_);
        menuContentView_->setDelegate(this);
    }
}

// Open, the menu is as wide as the list and as high as the list plus the title bar. Closed, it
// fits the title: a text 60 points wide gives 60 + 2 * 26 = 112.
QSize GWExportSpringMenu::contentSizeForState(bool expanded) const {
    if (expanded) {
        const QSize list = menuContentView_->sizeHint();
        return {list.width(), list.height() + int(kCollapsedHeight)};
    }
    // With the title's 26-point margins on both sides: the title's own width would cut its
    // last 26 points off.
    return {collapsedLabel_->sizeHint().width() + int(2 * kTitleOffset), int(kCollapsedHeight)};
}

void GWExportSpringMenu::pinToSide(bool pinned) {
    pinned_ = pinned;
    layoutMenu();
}

void GWExportSpringMenu::resizeEvent(QResizeEvent* e) {
    GWSpringMenu::resizeEvent(e);
    layoutMenu();
}

// Runs on each resize and each step of the slide. The title bar stays at the bottom and the
// content fills what is above it, down to height 0 when the menu is closed.
void GWExportSpringMenu::layoutMenu() {
    if (!collapsedLabel_) return;
    const int w = width(), h = height(), bar = int(kCollapsedHeight);
    collapsedLabel_->setGeometry(int(kTitleOffset), h - bar, std::max(0, w - int(2 * kTitleOffset)), bar);
    expandedLabel_->setGeometry(int(kMenuTextOffset), h - bar, std::max(0, w - int(kMenuTextOffset)), bar);
    const int contentHeight = std::max(0, int(std::ceil(double(h) - kCollapsedHeight)));
    contentView_->setGeometry(0, 0, w, contentHeight);
    const QSize list = menuContentView_->sizeHint();
    // A running slide decides the list's x; otherwise it rests at the pinned offset from the right
    // edge or at 0.
    const double x = slideX_ ? *slideX_ : pinned_ ? double(w) - kContentOffset : 0.0;
    // The list is aligned to the bottom of the content, so a growing menu uncovers it from below.
    // With 100 points of content and a list of 160, y is -60 and the lowest 100 points show.
    menuContentView_->setGeometry(int(std::lround(x)), contentHeight - list.height(), list.width(), list.height());
    // The list's top corners follow the menu's.
    const double r = cornerRadius();
    menuContentView_->setRoundParams({kGWRectCornerTopLeft | kGWRectCornerTopRight, GWSMakeCornerRadii(r, r, 0, 0)});
}

void GWExportSpringMenu::switchControlsVisibility(bool expanding) {
    appear(!expanding, true, kLabelFadeSeconds, {collapsedLabel_});
    appear(expanding, true, kLabelFadeSeconds, {expandedLabel_});
}

// Springs the list sideways with the same bounciness and speed as the menu's size, so both move
// together. Each step stores the x and lays the menu out again.
void GWExportSpringMenu::slideListTo(double x) {
    if (slide_) slide_->stop();
    const double from = slideX_ ? *slideX_ : double(menuContentView_->x());
    const auto params = springParams().value_or(GWSpringSizeParams::defaultParams());
    QPointer<GWExportSpringMenu> self(this);
    auto* spring = new GWSpringAnimation({from}, {x}, params.bounciness, params.speed, [self](const auto& v) {
        if (!self) return;
        self->slideX_ = v[0];
        self->layoutMenu();
    }, this);
    spring->completion = [self](bool) {
        // With the slide's x gone, the next layout falls back to the pinned or unpinned place.
        if (self) self->slideX_.reset();
    };
    slide_ = spring;
    spring->start(QAbstractAnimation::DeleteWhenStopped);
}

// Prepares everything the opening needs: rows, label fade, size spring and list slide. The spring
// parameters must be set before slideListTo(), which reads its bounciness and speed from them.
void GWExportSpringMenu::onWillBeginExpanding() {
    menuContentView_->itemViews();  // the rows, if not built yet
    switchControlsVisibility(true);
    GWSpringSizeParams size = GWSpringSizeParams::defaultParams();
    size.originalSize = clickParams().originalSize;
    // Without a recorded click size, the spring starts from the present size.
    if (size.originalSize.width <= 0) size.originalSize = {double(width()), double(height())};
    const QSize target = contentSizeForState(true);
    size.targetSize = {double(target.width()), double(target.height())};
    size.anchor = Point{1, 0};
    setSpringParams(size);
    // Remembered so that collapsing can slide the list back to where it came from.
    contentInitialPosition_ = double(menuContentView_->x());
    slideX_ = contentInitialPosition_;
    slideListTo(0);
    appear(true, true, kLabelFadeSeconds, {contentView_});
}

// Ends the slide and unpins the list, which puts it at x = 0, the slide's own target, even if the
// spring had not quite settled.
void GWExportSpringMenu::onDidFinishExpanding() {
    if (slide_) slide_->stop();
    slideX_.reset();
    pinToSide(false);
    updateGeometry();
}

void GWExportSpringMenu::onWillBeginCollapsing() {
    // The window keeps its size while the menu springs shut.
    if (QWidget* w = window(); w && w != this) {
        lockedWindow_ = w;
        // Both limits are saved because setFixedSize() overwrites the minimum and the maximum;
        // onDidFinishCollapsing() puts them back.
        savedMinimumSize_ = w->minimumSize();
        savedMaximumSize_ = w->maximumSize();
        w->setFixedSize(w->size());
    }
    switchControlsVisibility(false);
    // The slide starts from where the list stands now, and ends at the position noted when the
    // menu opened.
    slideX_ = double(menuContentView_->x());
    slideListTo(contentInitialPosition_);
    appear(false, true, kLabelFadeSeconds, {contentView_});
}

void GWExportSpringMenu::onDidFinishCollapsing() {
    if (slide_) slide_->stop();
    slideX_.reset();
    pinToSide(true);
    updateGeometry();
    // Without this step the window would stay locked at the size it had when collapsing began.
    if (lockedWindow_) {
        lockedWindow_->setMinimumSize(savedMinimumSize_);
        lockedWindow_->setMaximumSize(savedMaximumSize_);
        lockedWindow_ = nullptr;
    }
}

// One handler serves both directions: a click on the closed menu opens it, and a click on the open
// one closes it with no export type chosen.
void GWExportSpringMenu::onClickReleased() { switchAndHandleMenu(kGWExportTypeNone); }

void GWExportSpringMenu::exportMenuContentViewDidSelectExportMenuItem(GWExportMenuContentView*,
                                                                       const GWExportMenuItem& item) {
    switchAndHandleMenu(item.type);
}

GWExportSpringMenuDelegate* GWExportSpringMenu::exportDelegate() const {
    return dynamic_cast<GWExportSpringMenuDelegate*>(delegateObject());
}

void GWExportSpringMenu::switchAndHandleMenu(uint64_t type) {
    // A row chosen while the menu still springs is dropped by the switch's refusal.
    QPointer<GWExportSpringMenu> self(this);
    // The delegate hears of a type only when the switch leaves the menu collapsed. Opening
    // therefore reports nothing, while CANCEL reports kGWExportTypeNone. The guarded pointer
    // covers a menu deleted before the callback runs.
    switchExpanded([self, type](bool expanded) {
        if (!self || expanded) return;
        if (auto* d = self->exportDelegate()) d->exportSpringMenuDidClickItemWithType(self, type);
    });
}

void GWExportSpringMenu::setupMonitor() {
    removeMonitor();
    // The filter sits on the application because a press outside the menu, perhaps in another
    // window, would not reach the menu's own handlers.
    qApp->installEventFilter(this);
    monitoring_ = true;
}

// Does nothing when no filter is installed, so both setupMonitor() and the destructor can call it
// freely.
void GWExportSpringMenu::removeMonitor() {
    if (!monitoring_) return;
    qApp->removeEventFilter(this);
    monitoring_ = false;
}

void GWExportSpringMenu::actualClickAnimation(const GWSpringSizeScaleParams& p) {
    GWSpringMenu::actualClickAnimation(p);
    // Only the closed menu scales its title and corners along with the press; when open, that
    // title is faded out.
    if (expanded()) return;
    collapsedLabel_->animateProportionallySizeScaleAndCentering(p);
    animateProportionallyCornersWithSizeScale(p);
}

// A press anywhere in the application outside the open menu, in any of its windows, closes
// it (reported as no target); the press itself goes on to its target.
bool GWExportSpringMenu::eventFilter(QObject* watched, QEvent* event) {
    // Qt hands a press to the window object as well as to the widget, so non-widgets are skipped.
    // Presses during the spring are ignored.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && expanded() && !animating()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton) {
            // Global coordinates are needed, as the pressed widget may belong to another window
            // and its local position would mean nothing here.
            const QPointF p = mapFromGlobal(me->globalPosition());
            if (!QRectF(rect()).contains(p)) onClickReleased();
        }
    }
    return GWSpringMenu::eventFilter(watched, event);
}

// ---- the begin view ----

GWExportBeginView::GWExportBeginView(uint64_t itemsCount, QWidget* parent) : GWView(parent), itemsCount_(itemsCount) {}

GWExportBeginView::~GWExportBeginView() {
    if (keyMonitor_) qApp->removeEventFilter(this);
}

// The base call has to leave the menu created, since the titles and items go straight into it.
// Placing comes last because the menu's size depends on its title.
void GWExportBeginView::initialize() {
    GWView::initialize();
    validateExportMenuTitles();
    exportMenu_->setItems(GWExportDatasource::exportItems());
    placeMenu();
}

void GWExportBeginView::addSubviews() {
    GWView::addSubviews();
    // Created before the menu so that it lies beneath it and dims only what is behind.
    if (!transparentOverlayView_) {
        transparentOverlayView_ = GWBasicView::create<GWView>(this);
        transparentOverlayView_->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
        transparentOverlayView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        transparentOverlayView_->hide();
    }
    if (!exportMenu_) {
        exportMenu_ = GWBasicView::create<GWExportSpringMenu>(this);
        exportMenu_->setDelegate(this);
        exportMenu_->setBackgroundColor(Qt::white);
        exportMenu_->setCornerRadius(kMenuCornerRadius);
        exportMenu_->setMouseEnteredOrExitedTrackEnabled(true);
        exportMenu_->show();
        GWExportShadowView::addStandardShadowToView(exportMenu_);
    }
}

// The count appears from two items up: 3 gives the key's form EXPORT 3 PHOTOS, while 0 or 1 gives
// plain EXPORT.
void GWExportBeginView::validateExportMenuTitles() {
    QString title = QString::fromStdString(localizedString("EXPORT"));
    if (itemsCount_ > 1)
        title = QString::fromStdString(localizedFormat("EXPORT %lu PHOTOS", {std::to_string(itemsCount_)}));
    exportMenu_->setCollapsedTitle(title);
    exportMenu_->setExpandedTitle("CANCEL");
    // The closed size follows the new title, but a running spring is left to set the size itself.
    if (!exportMenu_->animating()) exportMenu_->resize(exportMenu_->sizeHint());
    placeMenu();
}

void GWExportBeginView::resizeEvent(QResizeEvent* e) {
    GWView::resizeEvent(e);
    transparentOverlayView_->setGeometry(rect());
    placeMenu();
}

// The menu keeps its own size, 11 points from the right and bottom edges.
void GWExportBeginView::placeMenu() {
    // A running spring owns the geometry; springMenuDidFinishAnimating() places the menu
    // afterwards.
    if (!exportMenu_ || exportMenu_->animating()) return;
    const QSize s = exportMenu_->sizeHint();
    // In a view of 800 x 600, a menu of 150 x 46 lands at x = 800 - 11 - 150 = 639 and y = 600 -
    // 11 - 46 = 543.
    const QRect r(width() - int(kMenuMargin) - s.width(), height() - int(kMenuMargin) - s.height(), s.width(),
                  s.height());
    if (exportMenu_->geometry() != r) exportMenu_->setGeometry(r);
    emit interactiveRegionChanged();
}

// With the overlay up, the whole view takes part, so a press beside the open menu lands here.
// Otherwise the region is the menu with its shadow margin, leaving the rest to what lies below.
QRegion GWExportBeginView::interactiveRegion() const {
    // Asks for visibility relative to this view, so the answer holds even while the view itself is
    // hidden.
    if (transparentOverlayView_->isVisibleTo(this)) return QRegion(rect());
    return QRegion(exportMenu_->geometry().adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
}

void GWExportBeginView::switchExportMenu() { exportMenu_->switchExpanded(); }

// Escape is consumed only while the menu is open; otherwise it stays available to the rest of the
// window.
bool GWExportBeginView::onKeyEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && exportMenu_->expanded()) {
        switchExportMenu();
        return true;
    }
    return false;
}

void GWExportBeginView::setUserInteractionEnabled(bool enabled) {
    GWView::setUserInteractionEnabled(enabled);
    exportMenu_->setUserInteractionEnabled(enabled);
    // Disabling also closes an open menu. No callback is passed, so the delegate gets no report of
    // it.
    if (!enabled && exportMenu_->expanded()) exportMenu_->switchExpanded();
}

void GWExportBeginView::setExportControlsTranslucent(bool translucent) {
    exportMenu_->setAlphaValue(translucent ? kTranslucentAlpha : 1.0);
    exportMenu_->update();
}

// Passes kGWExportTypeNone on as well, so the delegate must expect a closing without a choice.
void GWExportBeginView::exportSpringMenuDidClickItemWithType(GWExportSpringMenu*, uint64_t type) {
    if (auto* d = dynamic_cast<GWExportBeginViewDelegate*>(delegate_.data()))
        d->exportBeginViewDidClickExportMenuItemOfType(this, type);
}

void GWExportBeginView::springMenuWillBeginAnimating(GWSpringMenu* menu) {
    // Shown while the menu opens and is open.
    transparentOverlayView_->setVisible(!menu->expanded());
    emit interactiveRegionChanged();
}

void GWExportBeginView::springMenuDidFinishAnimating(GWSpringMenu*) {
    exportMenu_->updateGeometry();
    QPointer<GWExportBeginView> self(this);
    // Queued so that placing happens after the menu's own finishing steps have returned; the view
    // may be gone by then, hence the guarded pointer.
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->placeMenu();
    }, Qt::QueuedConnection);
}

void GWExportBeginView::showEvent(QShowEvent* e) {
    GWView::showEvent(e);
    updateKeyMonitor();
}

void GWExportBeginView::hideEvent(QHideEvent* e) {
    GWView::hideEvent(e);
    updateKeyMonitor();
}

// Keeps the key filter installed just while the view is visible inside a parent. The flag mirrors
// the installation, so repeated show or hide events change nothing.
void GWExportBeginView::updateKeyMonitor() {
    const bool want = isVisible() && parentWidget();
    if (want == keyMonitor_) return;
    if (want) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
    keyMonitor_ = want;
}

bool GWExportBeginView::eventFilter(QObject* watched, QEvent* event) {
    // Sees keys sent to any widget of the same window, so Escape works wherever the focus is.
    // Returning true stops the key from reaching that widget.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isEventOfWindow(watched, this) &&
        onKeyEvent(static_cast<QKeyEvent*>(event)))
        return true;
    return GWView::eventFilter(watched, event);
}

}  // namespace gw
