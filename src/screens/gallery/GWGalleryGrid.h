#pragma once
// The gallery's grid: its fixed flow layout, the grid view that makes items only for the
// visible part and reuses them, the item and its cell (original and enhanced thumbnail,
// placeholder and selection looks), the thin overlay scroller and the scroll view around it.
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/GWImageViews.h"
#include "ui/GWView.h"

namespace gw {

class GWGallerySlide;
class GWGalleryCollectionView;

// --- Layout

struct GWCollectionViewLayoutAttributes {
    int64_t index = 0;
    QRectF frame;  // in the grid's (y-down) coordinates
    int64_t zIndex = 0;
};

// Items 222 x 156, at least 20 apart, 20 from every edge. Like the platform's flow layout
// the spare width of a row is shared out between its gaps (20 is a minimum), so rows are
// justified and the last row keeps the same columns.
class GWGalleryFlowLayout {
public:
    static constexpr double kItemWidth = 222, kItemHeight = 156;
    static constexpr double kMinimumInteritemSpacing = 20, kMinimumLineSpacing = 20, kSectionInset = 20;

    QSizeF itemSize() const { return {kItemWidth, kItemHeight}; }
    // Lays out count items for a grid of that width.
    void prepareLayout(double width, int64_t count);
    int64_t columns() const { return columns_; }
    // The horizontal distance between neighbours of a row.
    double interitemSpacing() const { return spacing_; }
    QSizeF collectionViewContentSize() const;
    GWCollectionViewLayoutAttributes layoutAttributesForItem(int64_t index) const;
    // Every item whose frame meets the rectangle, in index order.
    std::vector<GWCollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const QRectF& rect) const;
    // The item under a point, or -1.
    int64_t indexAtPoint(QPointF point) const;

private:
    double width_ = 0;
    int64_t count_ = 0;
    int64_t columns_ = 1;
    double spacing_ = kMinimumInteritemSpacing;
};

// --- Scroll view and scroller

// The scroll view around the grid: scrolling can be switched off (during an export).
class GWScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit GWScrollView(QWidget* parent = nullptr);
    bool scrollingEnabled() const { return scrollingEnabled_; }
    void setScrollingEnabled(bool enabled);

protected:
    void wheelEvent(QWheelEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    bool scrollingEnabled_ = true;
};

// A thin scroller that floats over the content (it takes no room from the grid): it mirrors
// the scroll view's own vertical bar, which stays hidden.
class GWGlintwellScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit GWGlintwellScroller(QWidget* parent = nullptr);
    // Answers YES only for this exact class, not for subclasses.
    virtual bool isCompatibleWithOverlayScrollers() const;

    void setCornerRadius(double r) { cornerRadius_ = r, update(); }
    double cornerRadius() const { return cornerRadius_; }
    void setKnobColor(const QColor& c) { knobColor_ = c, update(); }
    QColor knobColor() const { return knobColor_; }
    void setScrollerWidth(double w);
    double scrollerWidth() const { return scrollerWidth_; }
    void setKnobSlotWidth(double w) { knobSlotWidth_ = w, update(); }
    double knobSlotWidth() const { return knobSlotWidth_; }
    // Becomes the vertical scroller of the scroll view, laid over its right edge.
    void attachTo(QScrollArea* scrollView);
    // The knob in the scroller's coordinates (empty when everything is visible).
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void place();
    double cornerRadius_ = 0;
    QColor knobColor_ = Qt::gray;
    double scrollerWidth_ = 4;
    double knobSlotWidth_ = 4;
    QPointer<QScrollArea> scrollView_;
    const QObject* watched_ = nullptr;
};

// --- Cell and item

class GWGallaryItemDelegate {
public:
    virtual ~GWGallaryItemDelegate() = default;
    virtual void doubleClickGallaryItem(GWGallerySlide* item) { (void)item; }
};

class GWPreviewCollectionViewCell : public GWView {
    Q_OBJECT
public:
    // The size every gallery thumbnail is fitted into and processed at.
    static constexpr double kThumbWidth = 198, kThumbHeight = 132;

    explicit GWPreviewCollectionViewCell(QWidget* parent = nullptr);
    void addSubviews() override;

    bool selected() const { return selected_; }
    void setSelected(bool selected);
    int64_t highlightState() const { return highlightState_; }
    void setHighlightState(int64_t state);
    bool shouldDrawDashedLineAroundCell() const { return shouldDrawDashedLineAroundCell_; }
    void setShouldDrawDashedLineAroundCell(bool on);
    const std::string& imagePath() const { return imagePath_; }
    bool hasImagePath() const { return hasPath_; }
    // A new path loads the original, then the enhanced thumbnail; nullptr clears both.
    void setImagePath(const std::string* path);
    void setImagePath(const std::string& path) { setImagePath(&path); }
    GWGallaryItemDelegate* delegate() const { return delegate_; }
    void setDelegate(GWGallaryItemDelegate* d) { delegate_ = d; }
    GWImageViewFit* originalPreview() const { return originalPreview_; }
    GWImageViewFit* processedPreview() const { return processedPreview_; }

    // The original thumbnail fitted into its view (the view's size without a thumbnail).
    QSizeF fitImageSize() const;
    // Where the photo lies inside the cell.
    QRectF imageFrame() const;

    void prepareForReuse();
    // A click reaches the cell; 2 or more clicks report a double click.
    void mouseDown(int clickCount, GWGallerySlide* item);

    // The answers of the two requests; ignored unless the cell still shows path.
    void didReceiveOriginalImage(const std::string& path, const QImage& original);
    void didReceiveImages(const std::string& path, const QImage& original, const QImage& processed);

    void reloadOriginalImage();
    // The size the thumbnails are asked for: the cell's in device pixels.
    Size thumbSizeInPixels() const;
    void reloadProcessedImage();

protected:
    void paintContents(QPainter& p) override;
    void layoutView() override;

private:
    bool selected_ = false;
    bool shouldDrawDashedLineAroundCell_ = false;
    bool hasPath_ = false;
    std::string imagePath_;
    int64_t highlightState_ = 0;
    GWGallaryItemDelegate* delegate_ = nullptr;
    GWImageViewFit* originalPreview_ = nullptr;
    GWImageViewFit* processedPreview_ = nullptr;
};

// The grid's item: a thin shell around its cell. The grid owns it.
class GWGallerySlide : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "GWGallerySlide";
    explicit GWGallerySlide(QWidget* gridView);
    ~GWGallerySlide() override;

    QWidget* view() const { return cell_; }
    GWPreviewCollectionViewCell* mainView() const { return cell_; }
    int64_t index() const { return index_; }
    void setIndex(int64_t index) { index_ = index; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    int64_t highlightState() const { return highlightState_; }
    void setHighlightState(int64_t state);
    std::string imagePath() const { return cell_ ? cell_->imagePath() : std::string(); }
    void setImagePath(const std::string& path) {
        if (cell_) cell_->setImagePath(path);
    }
    GWGallaryItemDelegate* delegate() const { return cell_ ? cell_->delegate() : nullptr; }
    void setDelegate(GWGallaryItemDelegate* d) {
        if (cell_) cell_->setDelegate(d);
    }
    QRectF imageFrame() const { return cell_ ? cell_->imageFrame() : QRectF(); }
    void prepareForReuse();

private:
    QPointer<GWPreviewCollectionViewCell> cell_;
    int64_t index_ = -1;
    bool selected_ = false;
    int64_t highlightState_ = 0;
};

// --- Grid

class GWGalleryCollectionViewDataSource {
public:
    virtual ~GWGalleryCollectionViewDataSource() = default;
    virtual int64_t numberOfItemsInCollectionView(GWGalleryCollectionView* grid) = 0;
    // An item from makeItemWithIdentifier, filled for the index.
    virtual GWGallerySlide* itemForRepresentedObjectAtIndex(GWGalleryCollectionView* grid, int64_t index) = 0;
};

class GWGalleryCollectionViewDelegate {
public:
    virtual ~GWGalleryCollectionViewDelegate() = default;
    virtual void didSelectItemsAtIndexPaths(GWGalleryCollectionView*, const std::set<int64_t>&) {}
    virtual void didDeselectItemsAtIndexPaths(GWGalleryCollectionView*, const std::set<int64_t>&) {}
};

enum class GWScrollPosition { NearestHorizontalEdge, NearestVerticalEdge };

class GWGalleryCollectionView : public QWidget {
    Q_OBJECT
public:
    explicit GWGalleryCollectionView(QWidget* parent = nullptr);
    ~GWGalleryCollectionView() override;

    void setDataSource(GWGalleryCollectionViewDataSource* d) { dataSource_ = d; }
    void setDelegate(GWGalleryCollectionViewDelegate* d) { delegate_ = d; }
    GWGalleryFlowLayout& collectionViewLayout() { return layout_; }
    // The grid takes the width of the scroll view's viewport and tiles as it scrolls.
    void attachToScrollView(QScrollArea* scrollView);
    QScrollArea* enclosingScrollView() const { return scrollView_; }

    // NO: clicks and drags inside the grid do nothing.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; }
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool on) { allowsEmptySelection_ = on; }

    void reloadData();
    // The items at these indexes go; the others keep their cells, pictures included, and
    // move up (the data source already holds the photos without them).
    void deleteItemsAtIndexPaths(const std::set<int64_t>& removed);
    int64_t numberOfItems() const { return count_; }
    // A reused item when one is free, else a new one.
    GWGallerySlide* makeItemWithIdentifier(const char* identifier, int64_t index);
    // The item shown for the index, or null when it is not on screen.
    GWGallerySlide* itemAtIndex(int64_t index) const;
    std::vector<GWGallerySlide*> visibleItems() const;
    std::set<int64_t> indexPathsForVisibleItems() const;

    const std::set<int64_t>& selectionIndexPaths() const { return selection_; }
    // Sets the selection without telling the delegate (as the platform does).
    void setSelectionIndexPaths(const std::set<int64_t>& selection);
    // Scrolls the union of the items' frames to the nearest top or bottom edge.
    void scrollToItemsAtIndexPaths(const std::set<int64_t>& indexes, GWScrollPosition position);

    // The visible cells in bottom-up coordinates, in reading order.
    std::vector<QRectF> cellRects() const;
    // An item's frame with y flipped to bottom-up coordinates of the grid; for no item, the
    // first place of the flow layout.
    QRectF cellRectForItem(const GWGallerySlide* item) const;
    // The ordering of cellRects: higher (larger bottom-up y) first, then further left.
    static bool isBeforeInReadingOrder(const QRectF& a, const QRectF& b);

    // The rubber band while dragging (empty otherwise), in the grid's coordinates.
    QRectF rubberBand() const { return band_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Makes items for the visible rectangle and returns the others to the pool.
    void tile();
    void relayout();
    QRectF visibleRect() const;
    void changeSelection(const std::set<int64_t>& selection, bool notify);
    void enqueueForReuse(GWGallerySlide* item);

    GWGalleryCollectionViewDataSource* dataSource_ = nullptr;
    GWGalleryCollectionViewDelegate* delegate_ = nullptr;
    GWGalleryFlowLayout layout_;
    QPointer<QScrollArea> scrollView_;
    const QObject* viewport_ = nullptr;
    bool enabled_ = true;
    bool allowsMultipleSelection_ = false;
    bool selectable_ = false;
    bool allowsEmptySelection_ = true;
    int64_t count_ = 0;
    std::map<int64_t, GWGallerySlide*> visible_;
    std::vector<GWGallerySlide*> pool_;
    std::set<int64_t> selection_;
    // Rubber band: where it started and the selection it adds to.
    bool banding_ = false;
    QPointF bandOrigin_;
    QRectF band_;
    std::set<int64_t> bandBase_;
    int64_t anchor_ = -1;
};

}  // namespace gw
