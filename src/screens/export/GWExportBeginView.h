#pragma once
// The export panel's begin state: a white pill in the lower right corner ("EXPORT" or
// "EXPORT n PHOTOS") that springs open upwards into the list of export targets, titled
// "CANCEL", and reports the target chosen once it has sprung shut.
#include <QPointer>

#include <optional>
#include <vector>

#include "app/GWExportMenuItem.h"
#include "ui/GWImageViews.h"
#include "ui/GWLabel.h"
#include "ui/GWSpringButton.h"

namespace gw {

// The value the menu reports when it was closed without choosing a target.
inline constexpr uint64_t kGWExportTypeNone = 9;

// A begin view whose controls can be dimmed while the photo is being processed.
class GWExportViewControlsTranslucent {
public:
    virtual ~GWExportViewControlsTranslucent() = default;
    virtual void setExportControlsTranslucent(bool translucent) = 0;
};

class GWExportMenuItemView : public GWView {
    Q_OBJECT
public:
    static constexpr double kTitleTextOffset = 47;
    static constexpr double kRowHeight = 44;
    using GWView::GWView;
    void initialize() override;
    void addSubviews() override;

    const GWExportMenuItem& item() const { return item_; }
    void setItem(const GWExportMenuItem& item);
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    GWLabel* titleLabel() const { return titleLabel_; }
    GWImageViewFill* imageView() const { return imageView_; }
    QColor highlightedBackgroundColor() const { return highlightedBackgroundColor_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void configHighlighted(bool highlighted);
    GWExportMenuItem item_;
    bool highlighted_ = false;
    GWImageViewFill* imageView_ = nullptr;
    GWLabel* titleLabel_ = nullptr;
    QColor normalBackgroundColor_, normalFontColor_;
    QColor highlightedBackgroundColor_ = Qt::black, highlightedFontColor_ = Qt::white;
};

class GWExportMenuContentView;
class GWExportMenuContentViewDelegate {
public:
    virtual ~GWExportMenuContentViewDelegate() = default;
    virtual void exportMenuContentViewDidSelectExportMenuItem(GWExportMenuContentView*, const GWExportMenuItem&) {}
};

// The rows of the export menu: hover highlights the row under the pointer; a press and
// release over a row selects it.
class GWExportMenuContentView : public GWRoundedView {
    Q_OBJECT
public:
    static constexpr double kWidth = 250;
    using GWRoundedView::GWRoundedView;
    void initialize() override;

    // The delegate is held weakly: a QObject that also derives from the delegate class.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    const std::vector<GWExportMenuItem>& items() const { return items_; }
    // A different list rebuilds the rows. They show only once the menu springs open: they
    // are built after the current event (the first paint of the screen that holds the menu)
    // or at once when something asks for them.
    void setItems(const std::vector<GWExportMenuItem>& items);
    const QList<GWExportMenuItemView*>& itemViews() const;
    GWExportMenuItemView* highlightedItemView() const { return highlightedItemView_; }
    QSize sizeHint() const override;
    bool mouseDownCanMoveWindow() const override { return false; }

    // Points in the window's coordinates.
    void highlightItemIfNeededAtPoint(QPointF windowPoint);
    GWExportMenuItemView* itemAtPoint(QPointF windowPoint) const;
    void deselectAllItems();
    // Highlights the row at the point alone and answers it (null: no row there, none lit).
    GWExportMenuItemView* selectItemForLocationInWindow(QPointF windowPoint);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void updateUIWithCurrentItems();
    void buildPendingRows() const;
    void layoutRows();
    std::vector<GWExportMenuItem> items_;
    mutable bool rowsPending_ = false;
    QList<GWExportMenuItemView*> itemViews_;
    QPointer<GWExportMenuItemView> highlightedItemView_;
    QPointer<QObject> delegate_;
    bool tracking_ = false;
};

class GWExportSpringMenu;
class GWExportSpringMenuDelegate : public GWSpringMenuDelegate {
public:
    virtual void exportSpringMenuDidClickItemWithType(GWExportSpringMenu*, uint64_t /*type*/) {}
};

class GWExportSpringMenu : public GWSpringMenu, public GWExportMenuContentViewDelegate {
    Q_OBJECT
public:
    static constexpr double kCollapsedHeight = 44;
    static constexpr double kTitleOffset = 26;
    static constexpr double kMenuTextOffset = GWExportMenuItemView::kTitleTextOffset;
    static constexpr double kContentOffset = 10;

    using GWSpringMenu::GWSpringMenu;
    ~GWExportSpringMenu() override;
    void initialize() override;
    void addSubviews() override;

    GWLabel* collapsedLabel() const { return collapsedLabel_; }
    GWLabel* expandedLabel() const { return expandedLabel_; }
    GWView* contentView() const { return contentView_; }
    GWExportMenuContentView* menuContentView() const { return menuContentView_; }
    QString collapsedTitle() const { return collapsedLabel_->title(); }
    void setCollapsedTitle(const QString& key) { collapsedLabel_->setTitle(key); }
    QString expandedTitle() const { return expandedLabel_->title(); }
    void setExpandedTitle(const QString& key) { expandedLabel_->setTitle(key); }
    void setItems(const std::vector<GWExportMenuItem>& items) { menuContentView_->setItems(items); }

    QSize contentSizeForState(bool expanded) const;
    QSize sizeHint() const override { return contentSizeForState(expanded()); }
    // The list waits beyond the right edge (YES) or sits in the content view (NO).
    void pinToSide(bool pinned);
    bool pinnedToSide() const { return pinned_; }
    // Springs open or shut; once shut, the delegate hears the type.
    void switchAndHandleMenu(uint64_t type);
    void onClickReleased() override;
    void exportMenuContentViewDidSelectExportMenuItem(GWExportMenuContentView*, const GWExportMenuItem& item) override;

protected:
    void onWillBeginExpanding() override;
    void onWillBeginCollapsing() override;
    void onDidFinishExpanding() override;
    void onDidFinishCollapsing() override;
    // The title and the rounded corners spring with the pill's press.
    void actualClickAnimation(const GWSpringSizeScaleParams& p) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutMenu();
    void switchControlsVisibility(bool expanding);
    void slideListTo(double x);
    void setupMonitor();
    void removeMonitor();
    GWExportSpringMenuDelegate* exportDelegate() const;

    GWLabel* collapsedLabel_ = nullptr;
    GWLabel* expandedLabel_ = nullptr;
    GWView* contentView_ = nullptr;
    GWExportMenuContentView* menuContentView_ = nullptr;
    bool pinned_ = true;
    std::optional<double> slideX_;  // the list's x while it slides
    double contentInitialPosition_ = 0;
    QPointer<GWSpringAnimation> slide_;
    bool monitoring_ = false;
    QPointer<QWidget> lockedWindow_;  // kept from resizing while the menu collapses
    QSize savedMinimumSize_, savedMaximumSize_;
};

class GWExportBeginView;
class GWExportBeginViewDelegate {
public:
    virtual ~GWExportBeginViewDelegate() = default;
    virtual void exportBeginViewDidClickExportMenuItemOfType(GWExportBeginView*, uint64_t /*type*/) {}
};

class GWExportBeginView : public GWView, public GWExportSpringMenuDelegate, public GWExportViewControlsTranslucent {
    Q_OBJECT
public:
    static constexpr double kMenuMargin = 11;
    explicit GWExportBeginView(uint64_t itemsCount = 0, QWidget* parent = nullptr);
    ~GWExportBeginView() override;
    void initialize() override;
    void addSubviews() override;

    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    uint64_t itemsCount() const { return itemsCount_; }
    GWExportSpringMenu* exportMenu() const { return exportMenu_; }
    GWView* transparentOverlayView() const { return transparentOverlayView_; }

    void validateExportMenuTitles();
    void switchExportMenu();
    // Escape while the menu is open closes it and is consumed; every other key passes.
    bool onKeyEvent(QKeyEvent* event);
    void setUserInteractionEnabled(bool enabled) override;
    void setExportControlsTranslucent(bool translucent) override;
    // Only the menu takes the pointer while it is shut; open, the whole view does.
    QRegion interactiveRegion() const;

    void exportSpringMenuDidClickItemWithType(GWExportSpringMenu*, uint64_t type) override;
    void springMenuWillBeginAnimating(GWSpringMenu*) override;
    void springMenuDidFinishAnimating(GWSpringMenu*) override;

signals:
    void interactiveRegionChanged();

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void placeMenu();
    void updateKeyMonitor();
    uint64_t itemsCount_ = 0;
    GWExportSpringMenu* exportMenu_ = nullptr;
    GWView* transparentOverlayView_ = nullptr;
    QPointer<QObject> delegate_;
    bool keyMonitor_ = false;
};

}  // namespace gw
