/*
 * Runs a screen with a grid of photos, an export panel over it and a preview window for the
 * selection. The datasource's path list is the reference: the grid keeps a copy from its last
 * count, while selection and removal fetch a fresh list and index into it. Clicks arrive through
 * signals and grid callbacks, keys through an application-wide event filter that viewWillAppear
 * installs and viewWillDisappear removes. The panel reports start, cancel and finish of an export,
 * and the grid is blurred and disabled or given back accordingly. Removal takes one of three
 * routes, depending on whether none, one or several photos remain.
 */
#include "screens/gallery/GWGalleryViewController.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/GWApp.h"
#include "app/GWGlintwellHelpers.h"
#include "screens/GWExportImageDatasource.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "ui/GWCommon.h"
#include "ui/GWPaintBands.h"
#include "ui/GWServices.h"
#include "ui/GWUIImage.h"

namespace gw {

namespace {

// A function-local static is built on first use, so a factory can be set at any point of start-up
// without depending on the order in which globals are initialised.
GWGalleryExportPanelFactory& panelFactory() {
    static GWGalleryExportPanelFactory factory;
    return factory;
}

constexpr uint64_t kExportStateBegin = 0;
constexpr uint64_t kExportStateInProgress = 1;

constexpr double kGridBlurRadius = 10;  // points, on a screen of any pixel density
constexpr double kGridDimming = 0.4;    // the black over the blurred grid

// The blur laid over the grid during an export: a snapshot of the grid, blurred once on a
// worker and dimmed, so that the export's texts stand on calm ground whatever photos lie under
// them. Until the blur comes the grid shows dimmed.
class GWGalleryBlurView : public QWidget {
public:
    explicit GWGalleryBlurView(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);  // it takes the clicks meant for the grid
    }
    // Drops the old picture at once, so a second export does not show the first one's grid while
    // its own blur is being computed.
    void setSnapshot(const QPixmap& snapshot) {
        blurred_ = QImage();
        // Each request carries its number. If snapshot 2 is set while the blur of snapshot 1 is
        // still running, the late result finds generation_ at 2, not 1, and is dropped.
        const uint64_t generation = ++generation_;
        // The pixmap is turned into a QImage before it is handed over, because a QPixmap belongs
        // to the GUI thread. At a pixel ratio of 2 the radius passed is 20 pixels.
        auto show = onGuiThreadWithUIImages(this, [this, generation](const QImage& blurred) {
            if (generation != generation_) return;  // a later snapshot is on its way
            blurred_ = blurred;
            update();
        });
        // The blur's radius is in points: as far on a denser screen.
        show(UIImageBlur{snapshot.toImage(), kGridBlurRadius * snapshot.devicePixelRatio()});
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        // The picture's target is the whole widget and not the band, so its scale and position
        // stay the same from band to band. The black fills just the band: at 0.4 it leaves 60
        // percent of the brightness, so a channel of 200 comes out as 120.
        paintInBands(p, e->rect(), devicePixelRatioF(), [&](const QRect& band) {
            if (!blurred_.isNull()) p.drawImage(QRectF(rect()), blurred_);
            p.fillRect(band, QColor::fromRgbF(0, 0, 0, kGridDimming));
        });
    }

private:
    QImage blurred_;
    uint64_t generation_ = 0;
};

// An export panel (the standard one or a variant of it), hosted as the gallery's panel.
class GWGalleryStandardExportPanel : public GWGalleryExportPanel {
public:
    GWGalleryStandardExportPanel(GWGalleryViewController* gallery, GWExportViewController* panel) : panel_(panel) {
        panel_->setDelegate(gallery);
        panel_->setDataSource(gallery);
    }
    // The widget is also a child of the gallery's view once it is embedded, so it may already have
    // been deleted with that view; the pointer is then null and nothing is left to do.
    ~GWGalleryStandardExportPanel() override {
        if (panel_) panel_->deleteLater();
    }
    QWidget* view() override { return panel_; }
    // A panel that is gone reads as being at its beginning, so prepareToStartOver does not wait
    // for a fade and the import button is not held back.
    uint64_t currentState() const override { return panel_ ? panel_->currentState() : kExportStateBegin; }
    void updateWithExportState(uint64_t state) override {
        if (panel_) panel_->updateWithExportState(state);
    }
    void reload() override {
        if (panel_) panel_->reload();
    }
    void exportPhotosToDisk(const std::vector<std::string>& paths) override {
        if (panel_) panel_->exportPhotosToDisk(paths);
    }
    bool isTransparentOverleyShowed() const override { return panel_ && panel_->isTransparentOverleyShowed(); }
    GWAnimatableViews animatableViews() const override { return panel_ ? panel_->animatableViews() : GWAnimatableViews{}; }
    bool selectShareMenuItem(const GWExportMenuItem& item) override { return panel_ && panel_->selectShareMenuItem(item); }
    std::shared_ptr<GWExportManagable> exportManager() const override {
        return panel_ ? panel_->exportManager() : nullptr;
    }
    void setExportManager(std::shared_ptr<GWExportManagable> manager) override {
        if (panel_) panel_->setExportManager(std::move(manager));
    }

private:
    // Does not keep the widget alive: it turns null when Qt deletes the panel with its parent,
    // which is why the calls above test it first.
    QPointer<GWExportViewController> panel_;
};

}  // namespace

// A null panel gives a null adapter, which exportViewController() then hands out as "no panel";
// its callers test for that.
std::unique_ptr<GWGalleryExportPanel> makeGalleryExportPanel(GWGalleryViewController* gallery,
                                                             GWExportViewController* panel) {
    if (!panel) return nullptr;
    return std::make_unique<GWGalleryStandardExportPanel>(gallery, panel);
}

// The view starts without a parent at a provisional size, from which the first grid geometry is
// worked out: 760 high less the 36 of the title bar leaves 724. Later sizes arrive through
// eventFilter. No datasource is set yet, so the first load of the grid finds an empty list.
GWGalleryViewController::GWGalleryViewController(QObject* parent) : QObject(parent) {
    view_ = GWBasicView::create<GWView>(nullptr);
    view_->resize(1008, 760);
    scrollView_ = new GWScrollView(view_);
    collectionView_ = new GWGalleryCollectionView();
    awakeFromNib();
}

// Takes things down from the outside in: first the key filter and the preview window, then the
// panel, and the view with its children last. The view pointer is tested because a parent widget
// may have deleted the view already.
GWGalleryViewController::~GWGalleryViewController() {
    viewWillDisappear();
    // The other screens rank one photo at a time.
    GWApp::processManager()->setFirstPriorityProcessOperationsCount(1);
    quickPreviewController_.reset();
    exportViewController_.reset();
    // Off screen the blur has no parent to take it along.
    if (blurredView_ && !blurredView_->parent()) delete blurredView_.data();
    if (view_) {
        view_->removeEventFilter(this);
        delete view_.data();
    }
}

// Takes effect for galleries built afterwards. An existing gallery has already made its panel in
// its constructor and does not ask again.
void GWGalleryViewController::setExportPanelFactory(GWGalleryExportPanelFactory factory) {
    panelFactory() = std::move(factory);
}

// ---- set-up ----

void GWGalleryViewController::awakeFromNib() {
    GWView* background = backgroundView();
    background->setParent(view_);
    background->lower();
    embedInContainer(background);
    setupCollectionView();
    createContextMenu();
    collectionView_->reloadData();
    configureExportViewController();
}

GWView* GWGalleryViewController::backgroundView() {
    if (!backgroundView_) {
        backgroundView_ = GWBasicView::create<GWView>(view_);
        backgroundView_->setBackgroundColor(QColor(45, 45, 45));
    }
    return backgroundView_;
}

void GWGalleryViewController::setupCollectionView() {
    // Room for the title bar above the grid.
    scrollView_->setGeometry(0, int(kTopDistance), view_->width(), view_->height() - int(kTopDistance));
    // Separate from the application-wide key filter: this one is in place from construction, so
    // the grid follows the view's size even before viewWillAppear.
    view_->installEventFilter(this);
    collectionView_->setDataSource(this);
    collectionView_->setDelegate(this);
    collectionView_->attachToScrollView(scrollView_);
    collectionView_->setAllowsMultipleSelection(true);
    collectionView_->setSelectable(true);
    collectionView_->setAllowsEmptySelection(true);
    scroller_ = new GWGlintwellScroller();
    scroller_->setCornerRadius(5);
    scroller_->setKnobColor(QColor(57, 62, 68));
    scroller_->setScrollerWidth(4);
    scroller_->setKnobSlotWidth(4);
    scroller_->attachTo(scrollView_);
}

void GWGalleryViewController::createContextMenu() {
    contextMenu_ = new QMenu(collectionView_);
    collectionView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is refilled at each request, so its count matches the selection at that moment.
    // While an export runs the grid is disabled and no menu opens.
    QObject::connect(collectionView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!collectionView_->isEnabled()) return;
        // As on the desktop: the photo under the pointer becomes the selection, unless it is in it.
        const int64_t index = collectionView_->collectionViewLayout().indexAtPoint(at);
        // With photos 1 and 2 selected, a right click on 2 keeps both, while one on 5 makes the
        // selection just 5. A click on no photo fails the range check and leaves the selection
        // alone.
        if (index >= 0 && index < collectionView_->numberOfItems() &&
            !collectionView_->selectionIndexPaths().count(index)) {
            collectionView_->setSelectionIndexPaths({index});
            // Calls the gallery's own selection handler directly, so that an open quick preview
            // changes to the photo just clicked.
            didSelectItemsAtIndexPaths(collectionView_, {index});
        }
        menuNeedsUpdate(contextMenu_);
        // In plug-in mode the menu has no items, and an empty one is not shown.
        if (!contextMenu_->isEmpty()) contextMenu_->popup(collectionView_->mapToGlobal(at));
    });
}

// The panel fills the whole view, title bar strip included, and is set to its beginning before it
// is first shown.
void GWGalleryViewController::configureExportViewController() {
    GWGalleryExportPanel* panel = exportViewController();
    if (!panel) return;
    panel->updateWithExportState(kExportStateBegin);
    QWidget* v = panel->view();
    v->setParent(view_);
    embedInContainer(v);
    v->setGeometry(view_->rect());
    v->show();
    v->raise();
}

GWGalleryExportPanel* GWGalleryViewController::exportViewController() {
    // The flag, not the pointer, records that the panel was asked for, so a factory that answers
    // null is not asked again. It is set before the factory runs: a factory that calls back into
    // this method gets null instead of recursing.
    if (!exportPanelMade_) {
        exportPanelMade_ = true;
        if (panelFactory()) exportViewController_ = panelFactory()(this, GWApp::isPluginMode());
        else exportViewController_ = makeGalleryExportPanel(this, GWExportViewController::create(nullptr));
        if (exportViewController_ && exportManager_) exportViewController_->setExportManager(exportManager_);
    }
    return exportViewController_.get();
}

QWidget* GWGalleryViewController::blurredView() {
    if (!blurredView_) blurredView_ = new GWGalleryBlurView();
    return blurredView_;
}

// Creates the controller on first use. Code that merely asks about the preview reads
// quickPreviewController_ directly, so that asking does not create one.
GWQuickPreviewWindowController* GWGalleryViewController::quickPreviewController() {
    if (!quickPreviewController_) {
        quickPreviewController_ = std::make_unique<GWQuickPreviewWindowController>(view_ ? view_->window() : nullptr);
        quickPreviewController_->setDelegate(this);
    }
    return quickPreviewController_.get();
}

// Serves two installations, on the view and on the application. With both in place a resize of the
// view passes through twice, which is harmless because the same geometry and queue size are set
// again. Returning true for a key stops it before its receiver sees it.
bool GWGalleryViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && scrollView_) {
        // The grid sits below the title bar.
        scrollView_->setGeometry(0, int(kTopDistance), view_->width(), std::max(0, view_->height() - int(kTopDistance)));
        rankVisibleRequests();
    }
    if (keyMonitorInstalled_ && event->type() == QEvent::KeyPress && collectionView_ && collectionView_->isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isKeyOfGalleryWindow(watched, key) && handleKeyDownEvent(key)) return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- paths, manager ----

GWPathList GWGalleryViewController::paths() const {
    if (!datasource_) return {};
    return datasource_->imagesPaths().value_or(GWPathList{});
}

std::shared_ptr<GWExportManagable> GWGalleryViewController::exportManager() const {
    // Once there is a panel its answer counts, even a null one; the gallery's own copy serves only
    // while there is none.
    if (exportViewController_) return exportViewController_->exportManager();
    return exportManager_;
}

void GWGalleryViewController::setExportManager(std::shared_ptr<GWExportManagable> manager) {
    exportManager_ = manager;
    if (exportViewController_) exportViewController_->setExportManager(std::move(manager));
}

uint64_t GWGalleryViewController::exportState() const {
    return exportViewController_ ? exportViewController_->currentState() : kExportStateBegin;
}

// ---- main window controller ----

void GWGalleryViewController::rankVisibleRequests() {
    // Every new request goes to the head of the processing queue; with room at the head for
    // a whole screen of cells, the requests of the cells on screen (the latest) all run
    // before the photos still queued, and a scroll brings the new screen's ahead of them.
    // Set before the cells ask, from the size of the screen: its rows, and one cut in two.
    const QSize area = scrollView_->size();  // the bars float: the viewport fills it
    // A scratch layout, used only to learn how many columns fit this width. With 4 columns, a
    // height of 700 and a row pitch of 200, ceil(3.5) + 1 gives 5 rows and so 20 requests. The
    // lower bound of 1 covers a grid with no width or height yet.
    GWGalleryFlowLayout layout;
    layout.prepareLayout(area.width(), 1);
    const double rowPitch = GWGalleryFlowLayout::kItemHeight + GWGalleryFlowLayout::kMinimumLineSpacing;
    const auto rows = int64_t(std::ceil(area.height() / rowPitch)) + 1;
    GWApp::processManager()->setFirstPriorityProcessOperationsCount(std::max<int64_t>(1, layout.columns() * rows));
}

// The queue's head is sized before the reload because the reload is what makes the cells ask for
// their pictures.
void GWGalleryViewController::update() {
    rankVisibleRequests();
    collectionView_->reloadData();
    if (auto* panel = exportViewController()) panel->reload();
}

// Only passes the wish on: the gallery removes nothing itself, and without a delegate nothing
// happens.
void GWGalleryViewController::startOver() {
    if (delegate_) delegate_->removeAllItemsInGalleryController(this);
}

// Clears the screen before the photos are dropped, then calls the completion: at once if no export
// is in progress, otherwise after the panel has faded out for 200 ms. It uses the panel only if
// one exists and does not create it.
void GWGalleryViewController::prepareToStartOver(std::function<void()> completion) {
    if (scroller_) {
        scroller_->hide();
        scroller_->deleteLater();
        scroller_ = nullptr;
    }
    if (isQuickpreviewVisible()) hideQuickpreview();
    GWGalleryExportPanel* panel = exportViewController_.get();
    if (!panel || panel->currentState() != kExportStateInProgress || !panel->view()) {
        if (completion) completion();
        return;
    }
    QWidget* v = panel->view();
    auto* effect = new QGraphicsOpacityEffect(v);
    v->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", v);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QPointer<QWidget> weakView(v);
    // The gallery is the connection's context, so the completion does not run if the gallery is
    // destroyed during the fade. The panel is watched separately, as it may go first.
    QObject::connect(fade, &QPropertyAnimation::finished, this, [weakView, completion] {
        if (weakView) {
            weakView->hide();
            // Taken out of the view, the panel is no longer deleted with it; its adapter still
            // deletes it.
            weakView->setParent(nullptr);
        }
        if (completion) completion();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The flag keeps installing and removing in pairs, so repeated calls, and the extra
// viewWillDisappear from the destructor, do nothing more.
void GWGalleryViewController::viewWillAppear() {
    if (keyMonitorInstalled_) return;
    qApp->installEventFilter(this);
    keyMonitorInstalled_ = true;
}

void GWGalleryViewController::viewWillDisappear() {
    // Closes the window directly instead of through hideQuickpreview, which would need a target
    // rectangle in a grid that is leaving the screen.
    if (quickPreviewController_ && isQuickpreviewVisible()) quickPreviewController_->window()->close();
    if (!keyMonitorInstalled_) return;
    qApp->removeEventFilter(this);
    keyMonitorInstalled_ = false;
}

bool GWGalleryViewController::selectShareMenuItem(const GWExportMenuItem& item) {
    return exportViewController_ && exportViewController_->selectShareMenuItem(item);
}

void GWGalleryViewController::willPrepareToHideWindow() {
    if (isQuickpreviewVisible()) hideQuickpreview();
}

// ---- export panel ----

void GWGalleryViewController::followExportState() {
    // The main window's import-more button works only while the panel is at its beginning.
    if (auto* window = view_ ? qobject_cast<GWGlintwellWindow*>(view_->window()) : nullptr)
        window->setImportMoreButtonEnabled(exportState() == kExportStateBegin);
}

// The button's state is read from the panel and not from processing_: after a finished export the
// panel can stand at its end state, which is not its beginning, although nothing is running any
// more.
void GWGalleryViewController::exportControllerDidStart() {
    processing_ = true;
    showBlur();
    followExportState();
}

void GWGalleryViewController::exportControllerDidCancel() {
    processing_ = false;
    hideBlur();
    followExportState();
}

void GWGalleryViewController::exportControllerDidFinish() {
    processing_ = false;
    hideBlur();
    followExportState();
}

void GWGalleryViewController::showBlur() {
    if (isQuickpreviewVisible()) hideQuickpreview();
    // Disabling the grid does more than stop clicks: eventFilter and the context menu both test
    // it, so keys and menu rest during an export as well.
    collectionView_->setEnabled(false);
    scrollView_->setScrollingEnabled(false);
    auto* blur = static_cast<GWGalleryBlurView*>(blurredView());
    // On the gallery's own background: the blurred grid is one opaque picture, which hides
    // the sharp grid under it up to the cells' edges.
    blur->setSnapshot(grabInBands(scrollView_->viewport(), backgroundView()->backgroundColor()));
    // A child of the scroll view and not of its viewport, so the blur does not move with the
    // content. As the export panel is a sibling of the scroll view, raised above it, raising the
    // blur here does not cover the panel.
    blur->setParent(scrollView_);
    embedInContainer(blur);
    blur->setGeometry(scrollView_->rect());
    blur->show();
    blur->raise();
}

// Undoes showBlur. The blur view is kept for the next export, without a parent, which leaves its
// deletion to the gallery's destructor.
void GWGalleryViewController::hideBlur() {
    collectionView_->setEnabled(true);
    scrollView_->setScrollingEnabled(true);
    if (blurredView_) {
        removeAllConstraints(blurredView_);
        blurredView_->hide();
        blurredView_->setParent(nullptr);
    }
}

// The button's place goes to a spring menu found inside the view. If there is none, the panel's
// own entries are merged in, and they replace an entry above that has the same key.
GWAnimatableViews GWGalleryViewController::animatableViews() const {
    GWAnimatableViews views;
    views[kCollectionViewKey] = collectionView_.data();
    views[kBackgroundViewKey] = backgroundView_.data();
    QWidget* button = view_ ? findFirstChildWithType<GWExportSpringMenu>(view_) : nullptr;
    if (button) {
        views[kExportPhotosButtonKey] = button;
    } else if (exportViewController_) {
        for (const auto& [key, v] : exportViewController_->animatableViews()) views[key] = v;
    }
    return views;
}

// ---- grid ----

int64_t GWGalleryViewController::numberOfItemsInCollectionView(GWGalleryCollectionView*) {
    // Copied once per count, so that the cells built after it read from one consistent list even
    // if the datasource changes in between.
    gridPaths_ = paths();
    return int64_t(gridPaths_.size());
}

GWGallerySlide* GWGalleryViewController::itemForRepresentedObjectAtIndex(GWGalleryCollectionView* grid, int64_t index) {
    // An index past the copy means that the copy may be stale, so it is refreshed once; an index
    // that is still out of range gives no item.
    if (index >= int64_t(gridPaths_.size())) gridPaths_ = paths();  // asked before any count
    if (index < 0 || index >= int64_t(gridPaths_.size())) return nullptr;
    GWGallerySlide* item = grid->makeItemWithIdentifier(GWGallerySlide::kIdentifier, index);
    item->setImagePath(gridPaths_[size_t(index)]);
    item->setDelegate(this);
    return item;
}

// Reads the grid's whole selection instead of the set passed in. An empty selection leaves the
// open preview as it is.
void GWGalleryViewController::didSelectItemsAtIndexPaths(GWGalleryCollectionView*, const std::set<int64_t>&) {
    if (!isQuickpreviewVisible()) return;
    const auto selected = selectedPaths();
    if (!selected.empty()) quickPreviewController_->changeImagePaths(selected);
}

void GWGalleryViewController::doubleClickGallaryItem(GWGallerySlide*) {
    if (!isQuickpreviewVisible()) showQuickpreview();
}

std::vector<std::string> GWGalleryViewController::selectedPaths() const {
    return photoPathsAtIndexPaths(collectionView_->selectionIndexPaths());
}

// A std::set runs in ascending order, so the paths come in grid order whatever order the photos
// were picked in. Indexes outside the list are skipped: {0, 2, 9} over 5 photos gives two paths.
GWPathList GWGalleryViewController::photoPathsAtIndexPaths(const std::set<int64_t>& indexes) const {
    const GWPathList all = paths();
    GWPathList out;
    for (int64_t i : indexes)
        if (i >= 0 && i < int64_t(all.size())) out.push_back(all[size_t(i)]);
    return out;
}

// ---- quick preview ----

QRect GWGalleryViewController::screenRectForItemAtIndex(int64_t index) const {
    GWGallerySlide* item = collectionView_->itemAtIndex(index);
    if (!item || !item->view()) {
        // Off screen: the middle of the grid.
        const QPoint centre = scrollView_->mapToGlobal(scrollView_->rect().center());
        // Half of 198 by 132 is 99 by 66, so the rectangle is centred: around (500, 400) it starts
        // at (401, 334).
        return QRect(centre - QPoint(99, 66), QSize(198, 132));
    }
    // The picture's frame within the cell, not the cell itself, so the preview grows out of the
    // photo and shrinks back onto it.
    const QRectF frame = item->imageFrame();
    return QRect(item->view()->mapToGlobal(frame.topLeft().toPoint()), frame.size().toSize());
}

void GWGalleryViewController::showQuickpreview() {
    const std::set<int64_t> selection = collectionView_->selectionIndexPaths();
    const auto selected = photoPathsAtIndexPaths(selection);
    if (selected.empty()) return;
    GWQuickPreviewWindowController* preview = quickPreviewController();
    preview->setImagePaths(selected);
    // The paths are in grid order, so position 0 is the lowest selected photo, the one whose
    // rectangle is used below.
    preview->setSelectedIdx(0);
    collectionView_->scrollToItemsAtIndexPaths(selection, GWScrollPosition::NearestHorizontalEdge);
    const int64_t first = *selection.begin();
    QPointer<GWGalleryViewController> self(this);
    // Waits for the next turn of the event loop, so the rectangle is measured after the scroll has
    // been asked for. The preview controller may be gone by then and is tested again.
    QTimer::singleShot(0, this, [self, first] {
        if (!self || !self->quickPreviewController_) return;
        self->quickPreviewController_->showFromRect(self->screenRectForItemAtIndex(first),
                                                    self->view_ ? self->view_->window() : nullptr);
    });
}

// Shrinks the preview towards the photo it shows now, which may differ from the one it opened on
// after stepping with the arrows. A path no longer in the list gives -1, for which there is no
// cell to aim at.
void GWGalleryViewController::hideQuickpreview() {
    if (!quickPreviewController_) return;
    const std::string shown = quickPreviewController_->selectedPath();
    const GWPathList all = paths();
    auto it = std::find(all.begin(), all.end(), shown);
    const int64_t index = it == all.end() ? -1 : int64_t(it - all.begin());
    quickPreviewController_->hideToRect(screenRectForItemAtIndex(index));
}

bool GWGalleryViewController::isQuickpreviewVisible() const {
    return quickPreviewController_ && quickPreviewController_->window() && quickPreviewController_->window()->isVisible();
}

void GWGalleryViewController::validateQuickPreviewVisibility() {
    if (!isQuickpreviewVisible()) return;
    const auto selected = selectedPaths();
    const auto& shownList = quickPreviewController_->imagePaths();
    // Compared as sets, so a mere difference in order does not disturb the preview.
    const std::set<std::string> a(selected.begin(), selected.end()), b(shownList.begin(), shownList.end());
    if (a == b) return;
    if (selected.empty() || paths().size() < 2) {
        hideQuickpreview();
        return;
    }
    // Remembered before the list is replaced, so the same photo stays in view if it is still
    // selected. If C was shown and the selection is now A and C, the index becomes 1; if C is
    // gone, it becomes 0.
    const std::string shown = quickPreviewController_->selectedPath();
    quickPreviewController_->changeImagePaths(selected);
    auto it = std::find(selected.begin(), selected.end(), shown);
    quickPreviewController_->setSelectedIdx(it == selected.end() ? 0 : int64_t(it - selected.begin()));
}

void GWGalleryViewController::quickPreviewClickStartOverMenuItem(GWQuickPreviewWindowController*) {
    if (delegate_) delegate_->clickStartOverInGalleryController(this);
}

// ---- keys ----

// Keys typed into the gallery's window; the quick preview, which the gallery steps and
// toggles, adds the space bar and the left and right arrows.
bool GWGalleryViewController::isKeyOfGalleryWindow(const QObject* receiver, const QKeyEvent* event) const {
    if (view_ && isEventOfWindow(receiver, view_)) return true;
    const bool previewKey = event->key() == Qt::Key_Space || event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    return previewKey && quickPreviewController_ && quickPreviewController_->window() &&
           isEventOfWindow(receiver, quickPreviewController_->window());
}

bool GWGalleryViewController::handleKeyDownEvent(QKeyEvent* event) {
    // While the menu's overlay or a file panel is up, keys are left to it; otherwise Delete or
    // space meant for it would act on the grid.
    if (exportViewController_ && exportViewController_->isTransparentOverleyShowed()) return false;
    if (GWGlintwellHelpers::isOpenPanelShowed() || GWGlintwellHelpers::isSavePanelShowed()) return false;
    switch (event->key()) {
        case Qt::Key_Space:
            // The key is swallowed while the preview is changing size, so a second press does not
            // toggle it halfway.
            if (quickPreviewController_ && quickPreviewController_->animatesResize()) return true;
            if (isQuickpreviewVisible()) hideQuickpreview();
            else showQuickpreview();
            return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            // With nothing selected the key is taken but does nothing, unlike the menu's delete
            // item, which then stands for all photos.
            if (!GWApp::isPluginMode() && !collectionView_->selectionIndexPaths().empty())
                removeItemsAtIndexPaths(collectionView_->selectionIndexPaths());
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
            // Arrows step through the preview only when it has at least two photos to step
            // between. In the other cases the key is still taken, so it does not reach the grid.
            if (isQuickpreviewVisible() && collectionView_->selectionIndexPaths().size() >= 2) {
                if (event->key() == Qt::Key_Left) quickPreviewController_->showPrevImage();
                else quickPreviewController_->showNextImage();
            } else {
                keyDown(event);
            }
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            keyDown(event);
            return true;
        default:
            return false;
    }
}

// ---- context menu ----

int GWGalleryViewController::numberOfItemsInMenu() const { return GWApp::isPluginMode() ? 0 : 2; }

void GWGalleryViewController::menuNeedsUpdate(QMenu* menu) {
    // Clearing also deletes the menu's old actions, and their connections go with them.
    menu->clear();
    const size_t selected = collectionView_->selectionIndexPaths().size();
    const QString count =
        selected == 0 ? GWSLocalization::localizedStringForKey("All") : QString::number(qulonglong(selected));
    const int n = numberOfItemsInMenu();
    for (int i = 0; i < n; ++i) {
        const QString format =
            GWSLocalization::localizedStringForKey(i == 0 ? "Export %@ images ..." : "Delete %@ images ...");
        // The count is put in after the lookup, so a translation may place it anywhere in its
        // text. With 3 photos selected, "Export %@ images ..." becomes "Export 3 images ...".
        QAction* action = menu->addAction(QString(format).replace("%@", count));
        if (i == 0) QObject::connect(action, &QAction::triggered, this, [this] { selectMenuExportImages(); });
        else QObject::connect(action, &QAction::triggered, this, [this] { selectMenuRemoveImages(); });
    }
}

// Nothing selected means the whole list, matching the "All" in the menu text; an empty gallery
// starts no export.
void GWGalleryViewController::selectMenuExportImages() {
    auto chosen = selectedPaths();
    if (chosen.empty()) chosen = paths();
    if (chosen.empty()) return;
    if (auto* panel = exportViewController()) panel->exportPhotosToDisk(chosen);
}

void GWGalleryViewController::selectMenuRemoveImages() {
    const auto selection = collectionView_->selectionIndexPaths();
    if (!selection.empty()) {
        removeItemsAtIndexPaths(selection);
        return;
    }
    // Nothing selected: every photo goes, as when every photo is selected.
    startOver();
}

// ---- removal ----

void GWGalleryViewController::removeItemsAtIndexPaths(const std::set<int64_t>& indexes) {
    const GWPathList all = paths();
    if (indexes.size() == all.size()) {
        startOver();
        return;
    }
    const GWPathList removed = photoPathsAtIndexPaths(indexes);
    std::optional<std::string> remaining;
    // With 5 photos and 4 removed, the loop finds the one index not in the set. Its cell rectangle
    // is saved while the grid still has its old layout, for use through lonelyCachedCellRect().
    if (all.size() - indexes.size() == 1) {
        for (int64_t i = 0; i < int64_t(all.size()); ++i) {
            if (indexes.count(i)) continue;
            lonelyCachedCellRect_ = collectionView_->cellRectForItem(collectionView_->itemAtIndex(i));
            remaining = all[size_t(i)];
            break;
        }
    }
    if (remaining && delegate_ && delegate_->answersDidLeaveASingleImage()) {
        GWExportImageDatasource* storage = datasource_ ? datasource_->exportPathStorage() : nullptr;
        if (storage) storage->saveTempPath(remaining);
        // The gallery may be gone when the transition ends: the completion holds only what
        // it needs, by value.
        std::shared_ptr<GWSourceManager> sources = GWApp::sourceManager();
        // The photos are deleted in the completion and not here, so they stay in the source until
        // the delegate has finished its transition.
        delegate_->galleryViewControllerDidLeaveASingleImageWithPath(this, *remaining, [sources, removed, storage] {
            sources->deleteImagesWithPaths(removed);
            if (storage) storage->clearTempPaths();
        });
        validateQuickPreviewVisibility();
        return;
    }
    GWApp::sourceManager()->deleteImagesWithPaths(removed);
    // The selection loses the removed items; the later ones move up.
    std::set<int64_t> kept;
    // Each kept index drops by the number of removed indexes below it. With {1, 3} removed, a
    // selected 4 has two below it and becomes 2, while a selected 0 stays 0.
    for (int64_t i : collectionView_->selectionIndexPaths()) {
        if (indexes.count(i)) continue;
        const auto below = int64_t(std::distance(indexes.begin(), indexes.lower_bound(i)));
        kept.insert(i - below);
    }
    collectionView_->deleteItemsAtIndexPaths(indexes);
    // Set after the deletion, because the kept indexes are already in the new numbering.
    collectionView_->setSelectionIndexPaths(kept);
    if (auto* panel = exportViewController()) panel->reload();
    validateQuickPreviewVisibility();
}

namespace {
// The kind of panel is told by its widget's type, so null comes back for the standard panel as
// well as for no panel.
GWPluginExportViewController* pluginPanelOf(GWGalleryExportPanel* panel) {
    return panel ? qobject_cast<GWPluginExportViewController*>(panel->view()) : nullptr;
}
}  // namespace

// Reads the panel without creating one. With any other panel the answer is no, and
// validateMenuItem then refuses as well.
bool GWGalleryViewController::answersValidateMenuItem() const { return pluginPanelOf(exportViewController_.get()); }

bool GWGalleryViewController::validateMenuItem(QAction* item) {
    auto* panel = pluginPanelOf(exportViewController_.get());
    return panel && panel->validateMenuItem(item);
}

}  // namespace gw
