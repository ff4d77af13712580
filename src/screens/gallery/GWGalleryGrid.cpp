/*
 * Lays out, fills, paints and hit-tests a scrolling grid of photo thumbnails. The layout turns a
 * width and an item count into frames; the grid asks it which indexes the visible part covers,
 * gets items for them from the data source and pools those scrolled away for reuse. A cell given a
 * path requests its thumbnails in the background and accepts an answer only while it still shows
 * that path. Mouse input becomes sets of indexes that pass through one selection routine, which
 * updates the cells and tells the delegate. A custom scroller mirrors the scroll view's own bar.
 */
#include "screens/gallery/GWGalleryGrid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/GWApp.h"
#include "app/GWScreenRequests.h"
#include "image/GWImageUtils.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {

// ---- flow layout ----

void GWGalleryFlowLayout::prepareLayout(double width, int64_t count) {
    // Must run before the other layout methods are asked anything, and again whenever the width or
    // the count changes, since they all work from the values stored here.
    width_ = width;
    count_ = std::max<int64_t>(count, 0);
    const double usable = width - 2 * kSectionInset;
    // A row of n items has n - 1 gaps, so one gap is added to the usable width before dividing by
    // item plus gap. At least one column remains in a very narrow view, because the other methods
    // divide by this number.
    columns_ = std::max<int64_t>(1, int64_t(std::floor((usable + kMinimumInteritemSpacing) /
                                                       (kItemWidth + kMinimumInteritemSpacing))));
    // The width left over is shared among the gaps, so the first and last columns touch the
    // insets. A single column has no gap to share it, and the division would be by zero.
    spacing_ = columns_ > 1 ? std::max(kMinimumInteritemSpacing, (usable - double(columns_) * kItemWidth) /
                                                                     double(columns_ - 1))
                            : kMinimumInteritemSpacing;
}

QSizeF GWGalleryFlowLayout::collectionViewContentSize() const {
    // Rounds up, so a partly filled row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
    const int64_t rows = (count_ + columns_ - 1) / columns_;
    // Without rows only the two insets remain; the general formula would subtract a line spacing
    // for row -1.
    const double height = rows == 0 ? 2 * kSectionInset
                                    : 2 * kSectionInset + double(rows) * kItemHeight + double(rows - 1) * kMinimumLineSpacing;
    return {width_, height};
}

GWCollectionViewLayoutAttributes GWGalleryFlowLayout::layoutAttributesForItem(int64_t index) const {
    // Rows fill from left to right: with 3 columns, index 7 lies in row 2, column 1, both counted
    // from 0. The index is not checked here, so callers must keep it from 0 up to below the count.
    const int64_t row = index / columns_, column = index % columns_;
    const QRectF frame(kSectionInset + double(column) * (kItemWidth + spacing_),
                       kSectionInset + double(row) * (kItemHeight + kMinimumLineSpacing), kItemWidth, kItemHeight);
    // Later items lie above earlier ones.
    return {index, frame, index};
}

// Works out the rows the rectangle can touch and tests only their items, so the cost follows the
// size of the rectangle and not the count. The result is in rising index order.
std::vector<GWCollectionViewLayoutAttributes> GWGalleryFlowLayout::layoutAttributesForElementsInRect(
    const QRectF& rect) const {
    std::vector<GWCollectionViewLayoutAttributes> out;
    if (count_ == 0 || rect.isEmpty()) return out;
    const double rowPitch = kItemHeight + kMinimumLineSpacing;
    // A rectangle that starts in the top inset gives a negative row, hence the lower bound of 0. A
    // last row of -1 simply leaves the loop empty.
    const int64_t firstRow = std::max<int64_t>(0, int64_t(std::floor((rect.top() - kSectionInset) / rowPitch)));
    const int64_t lastRow = int64_t(std::floor((rect.bottom() - kSectionInset) / rowPitch));
    for (int64_t row = firstRow; row <= lastRow; ++row)
        for (int64_t column = 0; column < columns_; ++column) {
            const int64_t index = row * columns_ + column;
            // Indexes rise through both loops, so the first one past the count ends the whole
            // search.
            if (index >= count_) return out;
            auto attributes = layoutAttributesForItem(index);
            // The row range counts the spacing below a row as part of it, so a rectangle lying
            // only in a gap is sorted out here.
            if (attributes.frame.intersects(rect)) out.push_back(attributes);
        }
    return out;
}

int64_t GWGalleryFlowLayout::indexAtPoint(QPointF point) const {
    // An empty rectangle would find nothing, so a 1 x 1 one is used. It can also reach a
    // neighbouring item, so the frame is tested against the point itself. Gaps and insets give -1.
    for (const auto& a : layoutAttributesForElementsInRect(QRectF(point, QSizeF(1, 1))))
        if (a.frame.contains(point)) return a.index;
    return -1;
}

// ---- scroll view and scroller ----

GWScrollView::GWScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid sets its own size in relayout; a resizable widget would be stretched by the scroll
    // area instead.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QScrollArea { background: transparent; }");
}

void GWScrollView::setScrollingEnabled(bool enabled) {
    scrollingEnabled_ = enabled;
    // Turning the wheel off alone would still leave the bar to drag.
    verticalScrollBar()->setEnabled(enabled);
}

void GWScrollView::wheelEvent(QWheelEvent* e) {
    if (!scrollingEnabled_) {
        // An ignored event goes on to the parent widget.
        e->ignore();
        return;
    }
    QScrollArea::wheelEvent(e);
}

bool GWScrollView::viewportEvent(QEvent* e) {
    // Wheel events over the viewport come through here; answering true ends them before the base
    // class scrolls.
    if (!scrollingEnabled_ && e->type() == QEvent::Wheel) return true;
    return QScrollArea::viewportEvent(e);
}

GWGlintwellScroller::GWGlintwellScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Widgets have whole-pixel widths, so a fractional width is rounded up and the knob is not
    // cut.
    setFixedWidth(int(std::ceil(scrollerWidth_)));
}

bool GWGlintwellScroller::isCompatibleWithOverlayScrollers() const {
    // An exact match of the type: for an object of a subclass this answers false.
    return typeid(*this) == typeid(GWGlintwellScroller);
}

void GWGlintwellScroller::setScrollerWidth(double w) {
    scrollerWidth_ = w;
    setFixedWidth(int(std::ceil(w)));
    // The scroller hangs from the right edge, so a new width also moves its left side.
    place();
}

// Hides the scroll view's own bar but keeps it as the one that really scrolls; this scroller
// copies its range and exchanges values with it. Passing null only lets go of the current scroll
// view.
void GWGlintwellScroller::attachTo(QScrollArea* scrollView) {
    if (scrollView_) scrollView_->removeEventFilter(this);
    scrollView_ = scrollView;
    if (!scrollView) return;
    scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setParent(scrollView);
    QScrollBar* inner = scrollView->verticalScrollBar();
    auto syncRange = [this, inner] {
        setRange(inner->minimum(), inner->maximum());
        setPageStep(inner->pageStep());
        setSingleStep(inner->singleStep());
        // With nothing to scroll the scroller disappears altogether.
        setVisible(inner->maximum() > inner->minimum());
        place();
    };
    connect(inner, &QScrollBar::rangeChanged, this, syncRange);
    connect(inner, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    // The two connections do not chase each other, because a Qt slider emits valueChanged only
    // when its value really changes.
    connect(this, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    watched_ = scrollView;
    scrollView->installEventFilter(this);
    // The signal reports later changes only, so the present range is copied once by hand.
    syncRange();
    raise();
}

void GWGlintwellScroller::place() {
    if (!scrollView_) return;
    const int w = width();
    // Keeps 2 pixels from the right, top and bottom: in a view of 400 x 600, a scroller 8 wide
    // lies at x 390 and is 596 high.
    setGeometry(scrollView_->width() - w - 2, 2, w, std::max(0, scrollView_->height() - 4));
}

bool GWGlintwellScroller::eventFilter(QObject* watched, QEvent* e) {
    // Compared by address: the scroll view may be half destroyed when its last events come.
    if (watched == watched_ && e->type() == QEvent::Resize) place();
    return QScrollBar::eventFilter(watched, e);
}

// The knob takes the share of the track that the page has of the whole content. With a range of 0
// to 800, a page of 200 and a height of 200 it is 200 * 200 / 1000 = 40 high, and at value 400 it
// starts at (200 - 40) * 400 / 800 = 80. The answer is empty when there is nothing to scroll.
QRectF GWGlintwellScroller::knobRect() const {
    const double total = double(maximum() - minimum() + pageStep());
    if (maximum() <= minimum() || total <= 0) return {};
    const double h = height();
    // Very long content would shrink the knob to a sliver, so it keeps at least 20. The position
    // uses the height that is left, so the knob still ends at the bottom at the maximum value.
    const double knobH = std::max(20.0, h * double(pageStep()) / total);
    const double y = (h - knobH) * double(value() - minimum()) / double(maximum() - minimum());
    const double slot = std::min(knobSlotWidth_, double(width()));
    return QRectF((width() - slot) / 2, y, slot, knobH);
}

// The base class is not called, so no native track or arrows appear, just the knob.
void GWGlintwellScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF knob = knobRect();
    if (knob.isEmpty()) return;
    // Capped at half the width, where the ends become half circles.
    const double r = std::min(cornerRadius_, knob.width() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor_);
    p.drawRoundedRect(knob, r, r);
}

// ---- cell ----

namespace {
constexpr Size kThumbSize{GWPreviewCollectionViewCell::kThumbWidth, GWPreviewCollectionViewCell::kThumbHeight};
}  // namespace

GWPreviewCollectionViewCell::GWPreviewCollectionViewCell(QWidget* parent) : GWView(parent) {
    // The grid does the hit testing of its cells.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GWPreviewCollectionViewCell::addSubviews() {
    GWView::addSubviews();
    originalPreview_ = new GWImageViewFit(this);
    originalPreview_->initialize();
    // Made after the original's view, so as the later sibling it lies above it.
    processedPreview_ = new GWImageViewFit(this);
    processedPreview_->initialize();
    processedPreview_->setAlphaValue(0.4);
    processedPreview_->hide();
    for (QWidget* v : {static_cast<QWidget*>(originalPreview_), static_cast<QWidget*>(processedPreview_)})
        v->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutView();
}

void GWPreviewCollectionViewCell::layoutView() {
    GWView::layoutView();
    // Layout may be asked for before addSubviews has made the image views.
    if (!originalPreview_) return;
    // The thumbnail area: 198 x 132 centred in the item, 12 from its edges.
    const QRect area(int(std::round((width() - kThumbWidth) / 2)), int(std::round((height() - kThumbHeight) / 2)),
                     int(kThumbWidth), int(kThumbHeight));
    originalPreview_->setGeometry(area);
    processedPreview_->setGeometry(area);
}

void GWPreviewCollectionViewCell::setSelected(bool selected) {
    // The grid sets this on every visible item at each selection change, also for each move of a
    // rubber band, so unchanged cells must not repaint.
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void GWPreviewCollectionViewCell::setHighlightState(int64_t state) {
    // State 1 is painted like a selection; the other values leave the cell's look alone.
    if (state == highlightState_) return;
    highlightState_ = state;
    update();
}

void GWPreviewCollectionViewCell::setShouldDrawDashedLineAroundCell(bool on) {
    if (on == shouldDrawDashedLineAroundCell_) return;
    shouldDrawDashedLineAroundCell_ = on;
    update();
}

// Null means no photo at all and clears the cell. Giving the path already shown does nothing, so
// it does not serve to reload a thumbnail.
void GWPreviewCollectionViewCell::setImagePath(const std::string* path) {
    if (!path && !hasPath_) return;
    if (path && hasPath_ && *path == imagePath_) return;
    hasPath_ = path != nullptr;
    // Must be stored before the reloads, which queue their requests for this path and whose
    // answers are compared with it.
    imagePath_ = path ? *path : std::string();
    if (path) {
        reloadOriginalImage();
        reloadProcessedImage();
    } else {
        originalPreview_->setImage({});
        processedPreview_->setImage({});
        processedPreview_->hide();
    }
}

// The GUI thread looks at memory only: the requests run on the screens' request queue, the
// answers are turned into interface images where they arrive and reach the cell on the main
// queue, which applies them only while it still shows their path.
// Thumbnails are asked for in device pixels: at 2x a cell shows twice the points' detail.
Size GWPreviewCollectionViewCell::thumbSizeInPixels() const {
    // At a ratio of 1.5, 198 x 132 points become 297 x 198 pixels. Rounding keeps the numbers
    // whole, so the cache check and the requests ask for the same size.
    const double dpr = devicePixelRatioF();
    return {std::round(kThumbSize.width * dpr), std::round(kThumbSize.height * dpr)};
}

void GWPreviewCollectionViewCell::reloadOriginalImage() {
    if (!hasPath_) return;
    auto manager = GWApp::instance()->managers().processManager;
    const Size thumbSize = thumbSizeInPixels();
    // The dashed outline marks a photo whose preview is not in memory yet; the first image to
    // arrive takes it away again.
    setShouldDrawDashedLineAroundCell(!manager->isOriginalPreviewCachedForPath(imagePath_, thumbSize));
    auto deliver = onGuiThread(this, [this](const std::string& p, const QImage& original) { didReceiveOriginalImage(p, original); });
    std::weak_ptr<GWIManager> weakManager = manager;
    // The epoch is read now, on queueing, and compared when the request runs. A request from an
    // earlier epoch returns without any work.
    screenRequestsQueue().async([deliver, weakManager, path = imagePath_, epoch = screenRequestsEpoch(), thumbSize] {
        auto manager = weakManager.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        manager->getOriginalPreviewForSourcePath(path, thumbSize, [deliver](const std::string& p, const DisplayImage& image) {
            // A failed read delivers nothing, so the cell stays as it is.
            if (image) deliver(p, uiImageFromDisplayImage(image));
        });
    });
}

// Asks for the original and the processed thumbnail together. It first raises the priority of work
// already waiting for this path, then queues a task that cancels that work and makes the cell's
// own request.
void GWPreviewCollectionViewCell::reloadProcessedImage() {
    if (!hasPath_) return;
    auto manager = GWApp::instance()->managers().processManager;
    // The photo's queued request ranks first at once; it is replaced by the cell's own when
    // the request queue comes to it.
    auto deliver = onGuiThread(this, [this](const std::string& p, const QImage& original, const QImage& processed) {
        didReceiveImages(p, original, processed);
    });
    std::weak_ptr<GWIManager> weakManager = manager;
    GWIManager::iManagerQueue().async([weakManager, path = imagePath_] {
        if (auto manager = weakManager.lock()) manager->updatePrioritiesWithSourcePath(path);
    });
    screenRequestsQueue().async([deliver, weakManager, path = imagePath_, epoch = screenRequestsEpoch(),
                                 thumbSize = thumbSizeInPixels()] {
        auto manager = weakManager.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        // Cancelled just before the new request for the same path and size, so the two do not both
        // run.
        manager->cancelProcessingWithPath(path, thumbSize);
        obtainOrigAndProcImage(manager, path, thumbSize,
                               [deliver](const std::string& p, const DisplayImage& original, const DisplayImage& processed) {
                                   // Only the original is required; without a processed image the
                                   // cell shows the original alone.
                                   if (original) deliver(p, uiImageFromDisplayImage(original), uiImageFromDisplayImage(processed));
                               });
    });
}

void GWPreviewCollectionViewCell::didReceiveOriginalImage(const std::string& path, const QImage& original) {
    // The cell may have been reused for another photo since the request, and an answer for the old
    // path must not appear on it.
    if (!hasPath_ || path != imagePath_ || original.isNull()) return;
    setShouldDrawDashedLineAroundCell(false);
    originalPreview_->setImage(original);
    update();
}

void GWPreviewCollectionViewCell::didReceiveImages(const std::string& path, const QImage& original,
                                                   const QImage& processed) {
    if (!hasPath_ || path != imagePath_ || original.isNull()) return;
    originalPreview_->setImage(original);
    processedPreview_->setImage(processed);
    setShouldDrawDashedLineAroundCell(false);
    // The enhanced thumbnail covers the original once it is there.
    processedPreview_->setAlphaValue(1);
    processedPreview_->setVisible(!processed.isNull());
    update();
}

// The size the image takes up within the preview, or the whole thumbnail area while there is no
// image. The frame in paintContents is built around it, so it follows the photo's shape.
QSizeF GWPreviewCollectionViewCell::fitImageSize() const {
    const QSizeF bounds = originalPreview_ ? QSizeF(originalPreview_->size()) : QSizeF(kThumbWidth, kThumbHeight);
    const QImage& image = originalPreview_ ? originalPreview_->image() : QImage();
    if (image.isNull()) return bounds;
    const Size fit = imageSize({double(image.width()), double(image.height())}, {bounds.width(), bounds.height()});
    return {fit.width, fit.height};
}

QRectF GWPreviewCollectionViewCell::imageFrame() const {
    const QSizeF s = fitImageSize();
    return QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void GWPreviewCollectionViewCell::prepareForReuse() {
    // Emptied directly, because setImagePath returns early for a cell that has no path.
    originalPreview_->setImage({});
    processedPreview_->setImage({});
    // With the path forgotten, answers still on their way are turned down when they arrive.
    setImagePath(nullptr);
    setSelected(false);
    setHighlightState(0);
}

void GWPreviewCollectionViewCell::mouseDown(int clickCount, GWGallerySlide* item) {
    // A single press does nothing here, as selecting is the grid's business; a count of 2 or more
    // opens the item through the delegate.
    if (clickCount >= 2 && delegate_) delegate_->doubleClickGallaryItem(item);
}

// The image views are children and paint over this, so only a border of 8 points around the image
// remains visible. For a full 198 x 132 thumbnail the frame is 214 x 148.
void GWPreviewCollectionViewCell::paintContents(QPainter& p) {
    const QSizeF fit = fitImageSize();
    const QSizeF frameSize(fit.width() + 16, fit.height() + 16);
    const QRectF rect((width() - frameSize.width()) / 2, (height() - frameSize.height()) / 2, frameSize.width(),
                      frameSize.height());
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    // A selected or highlighted cell gets the solid frame even while its preview is missing; the
    // dashed one is drawn only without either.
    if (selected_ || highlightState_ == 1) {
        p.fillPath(path, Qt::white);
    } else if (shouldDrawDashedLineAroundCell_) {
        QPen pen(Qt::white, 1);
        pen.setDashPattern({4, 3});
        pen.setDashOffset(0);
        p.setPen(pen);
        // Half a point in, so the 1-point line lands on whole pixels.
        QPainterPath inner;
        inner.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.drawPath(inner);
    }
}

// ---- item ----

GWGallerySlide::GWGallerySlide(QWidget* gridView) : QObject(gridView) {
    // The item is a plain object and not a widget, so its cell is created on the grid and the
    // item's destructor has to see to its deletion.
    cell_ = GWBasicView::create<GWPreviewCollectionViewCell>(gridView);
    cell_->resize(int(GWGalleryFlowLayout::kItemWidth), int(GWGalleryFlowLayout::kItemHeight));
}

GWGallerySlide::~GWGallerySlide() {
    if (cell_) cell_->deleteLater();
}

void GWGallerySlide::setSelected(bool selected) {
    // Kept on the item as well as passed to the cell, so the item can be asked without its view.
    selected_ = selected;
    if (cell_) cell_->setSelected(selected);
}

void GWGallerySlide::setHighlightState(int64_t state) {
    highlightState_ = state;
    if (cell_) cell_->setHighlightState(state);
}

void GWGallerySlide::prepareForReuse() {
    selected_ = false;
    highlightState_ = 0;
    // No position in the grid until the item is handed out again.
    index_ = -1;
    if (cell_) cell_->prepareForReuse();
}

// ---- grid ----

GWGalleryCollectionView::GWGalleryCollectionView(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, which is all the rubber band
    // needs.
    setMouseTracking(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

GWGalleryCollectionView::~GWGalleryCollectionView() = default;

// The scroll area takes ownership of the grid. Scrolling only calls tile, as the frames stay put,
// while a change of the viewport's size needs a full relayout.
void GWGalleryCollectionView::attachToScrollView(QScrollArea* scrollView) {
    scrollView_ = scrollView;
    scrollView->setWidget(this);
    scrollView->viewport()->installEventFilter(this);
    viewport_ = scrollView->viewport();
    connect(scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { tile(); });
    relayout();
}

bool GWGalleryCollectionView::eventFilter(QObject* watched, QEvent* e) {
    // A new width can change the number of columns and the gaps, and so every frame.
    if (watched == viewport_ && e->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, e);
}

void GWGalleryCollectionView::setEnabled(bool enabled) {
    enabled_ = enabled;
    // A drag under way ends here and its band disappears; what it had selected stays selected.
    if (!enabled && banding_) {
        banding_ = false;
        band_ = {};
        update();
    }
}

QRectF GWGalleryCollectionView::visibleRect() const {
    // Outside a scroll view the whole grid counts as visible, so tile asks for all items.
    if (!scrollView_) return rect();
    const QWidget* vp = scrollView_->viewport();
    // The viewport's corner in the grid's coordinates: scrolled down by 300, it is (0, 300).
    return QRectF(mapFrom(vp, QPoint(0, 0)), QSizeF(vp->size())).intersected(rect());
}

// The order matters: the frames depend on the prepared layout, and tile depends on the grid's new
// size, since visibleRect is cut to it.
void GWGalleryCollectionView::relayout() {
    const double width = scrollView_ ? scrollView_->viewport()->width() : this->width();
    layout_.prepareLayout(width, count_);
    const QSizeF content = layout_.collectionViewContentSize();
    // A short or empty grid still fills the viewport, so the space below the last row takes mouse
    // presses too.
    const double minHeight = scrollView_ ? scrollView_->viewport()->height() : 0;
    resize(int(std::round(width)), int(std::ceil(std::max(content.height(), minHeight))));
    // Frames change with the width: every item is placed anew.
    for (auto& [index, item] : visible_) item->view()->setGeometry(layout_.layoutAttributesForItem(index).frame.toRect());
    tile();
}

void GWGalleryCollectionView::reloadData() {
    // All items go back to the pool, so the data source fills each one again. The map must be
    // empty before relayout, which would otherwise place items whose index may now lie past the
    // count.
    for (auto& [index, item] : visible_) enqueueForReuse(item);
    visible_.clear();
    count_ = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfItemsInCollectionView(this)) : 0;
    // Selected indexes past the new count are dropped, without a word to the delegate.
    std::set<int64_t> kept;
    for (int64_t i : selection_)
        if (i < count_) kept.insert(i);
    selection_ = kept;
    relayout();
}

// The data source must have removed its entries before this call, because the new count is read
// from it. Remaining visible items keep their cells and images and are only renumbered and moved.
void GWGalleryCollectionView::deleteItemsAtIndexPaths(const std::set<int64_t>& removed) {
    auto movedTo = [&removed](int64_t index) {
        // Moves an index down by the number of removed ones before it: with 2 and 5 removed, 3
        // becomes 2 and 7 becomes 5.
        return index - int64_t(std::distance(removed.begin(), removed.lower_bound(index)));
    };
    std::map<int64_t, GWGallerySlide*> kept;
    for (auto& [index, item] : visible_) {
        if (removed.count(index)) {
            enqueueForReuse(item);
            continue;
        }
        item->setIndex(movedTo(index));
        kept[movedTo(index)] = item;
    }
    visible_ = std::move(kept);
    std::set<int64_t> selection;
    // The selection follows its photos to their new indexes; the delegate is not told.
    for (int64_t i : selection_)
        if (!removed.count(i)) selection.insert(movedTo(i));
    selection_ = std::move(selection);
    count_ = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfItemsInCollectionView(this)) : 0;
    relayout();
}

// The cell is emptied and hidden but not deleted, so scrolling back and forth needs no new
// widgets.
void GWGalleryCollectionView::enqueueForReuse(GWGallerySlide* item) {
    item->prepareForReuse();
    item->view()->hide();
    pool_.push_back(item);
}

GWGallerySlide* GWGalleryCollectionView::makeItemWithIdentifier(const char* identifier, int64_t index) {
    (void)identifier;  // one kind of item
    GWGallerySlide* item = nullptr;
    // A pooled item comes back empty, without image or selection; a new one is made only when the
    // pool has run out.
    if (!pool_.empty()) {
        item = pool_.back();
        pool_.pop_back();
    } else {
        item = new GWGallerySlide(this);
    }
    item->setIndex(index);
    return item;
}

// Brings the items into line with the visible part of the grid. Items that left it are pooled
// first, so they can serve the newly visible indexes in the same pass.
void GWGalleryCollectionView::tile() {
    if (!dataSource_) return;
    const QRectF visible = visibleRect();
    std::set<int64_t> wanted;
    for (const auto& a : layout_.layoutAttributesForElementsInRect(visible)) wanted.insert(a.index);
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        enqueueForReuse(it->second);
        it = visible_.erase(it);
    }
    bool added = false;
    for (int64_t index : wanted) {
        if (visible_.count(index)) continue;
        GWGallerySlide* item = dataSource_->itemForRepresentedObjectAtIndex(this, index);
        // An index for which the data source gives no item stays unfilled and is asked for again
        // at the next tile.
        if (!item) continue;
        item->setIndex(index);
        item->setSelected(selection_.count(index) > 0);
        item->view()->setGeometry(layout_.layoutAttributesForItem(index).frame.toRect());
        item->view()->show();
        visible_[index] = item;
        added = true;
    }
    // z-index = index: later items lie above earlier ones.
    if (added)
        for (auto& [index, item] : visible_) item->view()->raise();
}

// Null for an index scrolled out of view, even though it exists, so callers have to check.
GWGallerySlide* GWGalleryCollectionView::itemAtIndex(int64_t index) const {
    auto it = visible_.find(index);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<GWGallerySlide*> GWGalleryCollectionView::visibleItems() const {
    std::vector<GWGallerySlide*> out;
    for (auto& [index, item] : visible_) out.push_back(item);
    return out;
}

std::set<int64_t> GWGalleryCollectionView::indexPathsForVisibleItems() const {
    std::set<int64_t> out;
    for (auto& [index, item] : visible_) out.insert(index);
    return out;
}

void GWGalleryCollectionView::setSelectionIndexPaths(const std::set<int64_t>& selection) {
    // A selection set from code is not reported to the delegate; one made with the mouse is.
    changeSelection(selection, false);
}

void GWGalleryCollectionView::changeSelection(const std::set<int64_t>& wanted, bool notify) {
    std::set<int64_t> selection;
    // Indexes outside the grid are dropped silently.
    for (int64_t i : wanted)
        if (i >= 0 && i < count_) selection.insert(i);
    // Only differences are reported: going from {1, 2} to {2, 3} removes 1 and adds 3.
    std::set<int64_t> added, removed;
    std::set_difference(selection.begin(), selection.end(), selection_.begin(), selection_.end(),
                        std::inserter(added, added.end()));
    std::set_difference(selection_.begin(), selection_.end(), selection.begin(), selection.end(),
                        std::inserter(removed, removed.end()));
    // Stored before the delegate is called, so a delegate that asks for the selection sees the new
    // one.
    selection_ = selection;
    for (auto& [index, item] : visible_) item->setSelected(selection_.count(index) > 0);
    if (!notify || !delegate_) return;
    if (!removed.empty()) delegate_->didDeselectItemsAtIndexPaths(this, removed);
    if (!added.empty()) delegate_->didSelectItemsAtIndexPaths(this, added);
}

// Scrolls no further than needed and ignores the wanted position. If the items' common rectangle
// starts above the view, its top is aligned; otherwise, if it ends at 900 and the view at 700, the
// bar moves on by 200.
void GWGalleryCollectionView::scrollToItemsAtIndexPaths(const std::set<int64_t>& indexes, GWScrollPosition) {
    if (!scrollView_ || indexes.empty()) return;
    QRectF united;
    for (int64_t i : indexes)
        if (i >= 0 && i < count_) united = united.united(layout_.layoutAttributesForItem(i).frame);
    if (united.isEmpty()) return;
    const QRectF visible = visibleRect();
    QScrollBar* bar = scrollView_->verticalScrollBar();
    if (united.top() < visible.top()) bar->setValue(int(std::floor(united.top())));
    else if (united.bottom() > visible.bottom())
        bar->setValue(bar->value() + int(std::ceil(united.bottom() - visible.bottom())));
}

// Meant for rectangles from cellRectForItem, whose y counts from the bottom: the greater y is the
// higher row and comes first, then the smaller x.
bool GWGalleryCollectionView::isBeforeInReadingOrder(const QRectF& a, const QRectF& b) {
    // A strict order: equal rectangles are not before each other.
    if (a.y() != b.y()) return a.y() > b.y();
    return a.x() < b.x();
}

std::vector<QRectF> GWGalleryCollectionView::cellRects() const {
    std::vector<QRectF> rects;
    // Only cells in view have an item, so rows scrolled away are missing from the result.
    for (auto& [index, item] : visible_) rects.push_back(cellRectForItem(item));
    std::sort(rects.begin(), rects.end(), isBeforeInReadingOrder);
    return rects;
}

QRectF GWGalleryCollectionView::cellRectForItem(const GWGallerySlide* item) const {
    if (!item) return QRectF(QPointF(0, 0), layout_.itemSize());
    const QRectF frame = item->view()->geometry();
    // Flips y to count from the bottom edge: in a grid 1000 high, a frame at y 12 with height 156
    // gets 1000 - 12 - 156 = 832.
    return QRectF(frame.x(), double(height()) - frame.y() - frame.height(), frame.width(), frame.height());
}

void GWGalleryCollectionView::paintEvent(QPaintEvent*) {
    // The band is painted on the grid itself, and the cells are its children, so they cover the
    // band where it crosses them.
    if (band_.isEmpty()) return;
    QPainter p(this);
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRect(band_.adjusted(0.5, 0.5, -0.5, -0.5));
}

void GWGalleryCollectionView::mousePressEvent(QMouseEvent* e) {
    if (!enabled_ || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPointF at = e->position();
    const int64_t index = layout_.indexAtPoint(at);
    const bool toggle = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    if (index >= 0) {
        // The cell hears of the press even in a grid that allows no selecting.
        if (auto* item = itemAtIndex(index)) item->mainView()->mouseDown(1, item);
        if (!selectable_) return;
        std::set<int64_t> next = selection_;
        if (toggle && allowsMultipleSelection_) {
            if (next.count(index)) {
                // The last selected item cannot be toggled off where an empty selection is not
                // allowed.
                if (next.size() > 1 || allowsEmptySelection_) next.erase(index);
            } else {
                next.insert(index);
            }
            anchor_ = index;
        } else if (extend && allowsMultipleSelection_ && anchor_ >= 0) {
            // The range replaces the selection, and the anchor stays: from anchor 3, a press on 6
            // selects 3 to 6 and a following one on 1 selects 1 to 3.
            next.clear();
            for (int64_t i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i) next.insert(i);
        } else {
            // A plain press, and also one with a modifier where only one item may be selected or
            // no anchor exists yet.
            next = {index};
            anchor_ = index;
        }
        changeSelection(next, true);
        return;
    }
    if (!selectable_) return;
    // On empty space: a rubber band starts; without a modifier it replaces the selection.
    bandBase_ = (toggle || extend) ? selection_ : std::set<int64_t>{};
    // Where an empty selection is not allowed, an unmodified press on empty space keeps the
    // present one.
    if (allowsEmptySelection_ || !bandBase_.empty()) changeSelection(bandBase_, true);
    banding_ = allowsMultipleSelection_;
    bandOrigin_ = at;
    band_ = {};
}

void GWGalleryCollectionView::mouseMoveEvent(QMouseEvent* e) {
    if (!enabled_ || !banding_) return;
    // The grid keeps the mouse while the button is down, so the band follows it outside.
    const QPointF at = e->position();
    band_ = QRectF(bandOrigin_, at).normalized().intersected(rect());
    // Built from the base at each move, so items the band no longer touches fall out again.
    std::set<int64_t> next = bandBase_;
    for (const auto& a : layout_.layoutAttributesForElementsInRect(band_)) next.insert(a.index);
    changeSelection(next, true);
    // The band's origin is in grid coordinates, so it stays with its photos while the view scrolls
    // along.
    if (scrollView_) scrollView_->ensureVisible(int(at.x()), int(at.y()), 0, 0);
    update();
}

void GWGalleryCollectionView::mouseReleaseEvent(QMouseEvent*) {
    // The moves have already applied the selection, so only the band is left to clear away.
    if (!banding_) return;
    banding_ = false;
    band_ = {};
    update();
}

// Qt sends this in place of the second press, so a double click neither changes the selection
// twice nor starts a band. Index -1, for empty space, finds no item.
void GWGalleryCollectionView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!enabled_ || e->button() != Qt::LeftButton) return;
    const int64_t index = layout_.indexAtPoint(e->position());
    if (auto* item = itemAtIndex(index)) item->mainView()->mouseDown(2, item);
}

}  // namespace gw
