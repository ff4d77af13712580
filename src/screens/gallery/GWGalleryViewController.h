#pragma once
// The gallery: the main window's screen for several photos. A scrolling grid of processed
// thumbnails with multiple selection, the quick preview of the selection (space, double
// click), removal (Delete, context menu), the export panel over the grid and a blur under
// it while an export runs. The main window controller is its data source and delegate.
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/GWSourceManager.h"
#include "screens/gallery/GWGalleryGrid.h"
#include "screens/GWQuickPreviewWindowController.h"
#include "screens/GWScreenProtocols.h"
#include "screens/export/GWExportViewController.h"

class QKeyEvent;

namespace gw {

class GWExportImageDatasource;
class GWExportManagable;
class GWGalleryViewController;

class GWGalleryControllerDatasource {
public:
    virtual ~GWGalleryControllerDatasource() = default;
    // The paths of every photo in the window; nullopt: not answered.
    virtual std::optional<GWPathList> imagesPaths() const { return std::nullopt; }
    // The photo list; it must outlive the completions the gallery hands the delegate.
    virtual GWExportImageDatasource* exportPathStorage() const { return nullptr; }
};

class GWGalleryControllerDelegate {
public:
    virtual ~GWGalleryControllerDelegate() = default;
    virtual void removeAllItemsInGalleryController(GWGalleryViewController*) {}
    virtual void clickStartOverInGalleryController(GWGalleryViewController*) {}
    // Whether the next call is answered.
    virtual bool answersDidLeaveASingleImage() const { return false; }
    // Only one photo is left: the delegate moves to the single-photo screen and runs the
    // completion when its transition ends. The completion holds nothing of the gallery.
    virtual void galleryViewControllerDidLeaveASingleImageWithPath(GWGalleryViewController*, const std::string& path,
                                                                   std::function<void()> animationCompletion) {
        (void)path;
        (void)animationCompletion;
    }
};

// What the gallery needs of the export panel it hosts over the grid.
class GWGalleryExportPanel {
public:
    virtual ~GWGalleryExportPanel() = default;
    virtual QWidget* view() = 0;
    // 0 begin, 1 in progress, 2 end.
    virtual uint64_t currentState() const = 0;
    virtual void updateWithExportState(uint64_t state) = 0;
    virtual void reload() = 0;
    virtual void exportPhotosToDisk(const std::vector<std::string>& paths) = 0;
    // The export menu's dimming overlay is showing.
    virtual bool isTransparentOverleyShowed() const { return false; }
    virtual GWAnimatableViews animatableViews() const { return {}; }
    virtual bool selectShareMenuItem(const GWExportMenuItem& item) {
        (void)item;
        return false;
    }
    virtual std::shared_ptr<GWExportManagable> exportManager() const { return nullptr; }
    virtual void setExportManager(std::shared_ptr<GWExportManagable> manager) { (void)manager; }
};
// Makes the panel for a gallery, which is its data source and delegate (the panel calls
// exportControllerPathsToShare and exportControllerDid*); pluginMode picks plug-in mode's.
// Without a factory the gallery hosts the standard export panel (GWExportViewController).
using GWGalleryExportPanelFactory =
    std::function<std::unique_ptr<GWGalleryExportPanel>(GWGalleryViewController* gallery, bool pluginMode)>;

// Hosts an export panel (GWExportViewController or a variant) as the gallery's panel; the
// gallery becomes the panel's data source and delegate, the adapter deletes the panel.
std::unique_ptr<GWGalleryExportPanel> makeGalleryExportPanel(GWGalleryViewController* gallery,
                                                             GWExportViewController* panel);

class GWGalleryViewController : public QObject,
                                public GWGalleryCollectionViewDataSource,
                                public GWGalleryCollectionViewDelegate,
                                public GWGallaryItemDelegate,
                                public GWQuickPreviewWindowControllerDelegate,
                                public GWExportMultiContainerAnimatable,
                                public GWGlintwellMenuProtocol,
                                public GWExportableController,
                                public GWExportControllerUpdatable,
                                public GWExportViewControllerDelegate,
                                public GWExportViewControllerDataSource {
    Q_OBJECT
public:
    static constexpr const char* kCollectionViewKey = "GWGalleryViewControllerCollectionViewKey";
    static constexpr const char* kBackgroundViewKey = "GWGalleryViewControllerBackgroundViewKey";
    static constexpr const char* kExportPhotosButtonKey = "GWGalleryViewControllerExportPhotosButtonKey";
    static constexpr double kTopDistance = 36;
    static constexpr double kCellInset = 12;

    explicit GWGalleryViewController(QObject* parent = nullptr);
    ~GWGalleryViewController() override;

    static void setExportPanelFactory(GWGalleryExportPanelFactory factory);

    QWidget* view() const { return view_; }
    bool isProcessing() const { return processing_; }
    void setDatasource(GWGalleryControllerDatasource* d) { datasource_ = d; }
    GWGalleryControllerDatasource* datasource() const { return datasource_; }
    void setDelegate(GWGalleryControllerDelegate* d) { delegate_ = d; }
    GWGalleryControllerDelegate* delegate() const { return delegate_; }
    std::optional<QRectF> lonelyCachedCellRect() const { return lonelyCachedCellRect_; }
    GWScrollView* scrollView() const { return scrollView_; }
    GWGalleryCollectionView* collectionView() const { return collectionView_; }
    GWView* backgroundView();
    QWidget* blurredView();
    GWQuickPreviewWindowController* quickPreviewController();
    // Null when no panel is made (none given).
    GWGalleryExportPanel* exportViewController();
    GWGlintwellScroller* scroller() const { return scroller_; }

    GWPathList paths() const;
    std::shared_ptr<GWExportManagable> exportManager() const;
    void setExportManager(std::shared_ptr<GWExportManagable> manager);

    // --- Called by the main window controller
    void update();
    void startOver();
    void prepareToStartOver(std::function<void()> completion);
    std::vector<QRectF> cellRects() const { return collectionView_->cellRects(); }
    void viewWillAppear();
    void viewWillDisappear();

    // --- Menu protocol, export state
    bool selectShareMenuItem(const GWExportMenuItem& item) override;
    bool isProcessingImages() const override { return processing_; }
    // Plug-in mode's panel answers the menu items.
    bool answersValidateMenuItem() const override;
    bool validateMenuItem(QAction* item) override;
    uint64_t exportState() const override;
    void willPrepareToHideWindow() override;

    // --- Export panel data source and delegate
    std::vector<std::string> exportControllerPathsToShare() override { return paths(); }
    void exportControllerDidStart();
    void exportControllerDidCancel();
    void exportControllerDidFinish();
    void exportControllerDidStart(GWExportViewController*) override { exportControllerDidStart(); }
    void exportControllerDidCancel(GWExportViewController*) override { exportControllerDidCancel(); }
    void exportControllerDidFinish(GWExportViewController*) override { exportControllerDidFinish(); }

    // --- Transitions
    GWAnimatableViews animatableViews() const override;
    std::vector<std::string> imagePaths() const override { return paths(); }
    double cellInset() const override { return kCellInset; }
    QSizeF cellSize() const override {
        return {GWPreviewCollectionViewCell::kThumbWidth, GWPreviewCollectionViewCell::kThumbHeight};
    }

    // --- Grid data source and delegate, items
    int64_t numberOfItemsInCollectionView(GWGalleryCollectionView* grid) override;
    GWGallerySlide* itemForRepresentedObjectAtIndex(GWGalleryCollectionView* grid, int64_t index) override;
    void didSelectItemsAtIndexPaths(GWGalleryCollectionView* grid, const std::set<int64_t>& indexes) override;
    void doubleClickGallaryItem(GWGallerySlide* item) override;

    // --- Quick preview
    void quickPreviewClickStartOverMenuItem(GWQuickPreviewWindowController*) override;
    void showQuickpreview();
    void hideQuickpreview();
    bool isQuickpreviewVisible() const;
    void validateQuickPreviewVisibility();

    // --- Keys, context menu, removal
    // YES: the key was taken (the event goes no further).
    bool handleKeyDownEvent(QKeyEvent* event);
    // Whether the key monitor takes a key of that receiver at all.
    bool isKeyOfGalleryWindow(const QObject* receiver, const QKeyEvent* event) const;
    // Keys the gallery passes on (arrows): they do not move the selection.
    void keyDown(QKeyEvent* event) { (void)event; }
    int numberOfItemsInMenu() const;
    // Fills the context menu's items for the current selection.
    void menuNeedsUpdate(QMenu* menu);
    QMenu* contextMenu() const { return contextMenu_; }
    void selectMenuExportImages();
    void selectMenuRemoveImages();
    void removeItemsAtIndexPaths(const std::set<int64_t>& indexes);
    GWPathList photoPathsAtIndexPaths(const std::set<int64_t>& indexes) const;

    // --- Blur during an export
    void showBlur();
    void hideBlur();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list as the grid last counted it: the cells of one layout read their paths from it
    // (a fresh copy of the whole list per cell made building a screen of cells slow).
    GWPathList gridPaths_;
    void awakeFromNib();
    void setupCollectionView();
    void createContextMenu();
    void configureExportViewController();
    void followExportState();
    void rankVisibleRequests();
    QRect screenRectForItemAtIndex(int64_t index) const;
    std::vector<std::string> selectedPaths() const;

    QPointer<GWView> view_;
    bool processing_ = false;
    GWGalleryControllerDatasource* datasource_ = nullptr;
    GWGalleryControllerDelegate* delegate_ = nullptr;
    std::optional<QRectF> lonelyCachedCellRect_;
    QPointer<GWScrollView> scrollView_;
    QPointer<GWGalleryCollectionView> collectionView_;
    QPointer<GWGlintwellScroller> scroller_;
    QPointer<GWView> backgroundView_;
    QPointer<QWidget> blurredView_;
    std::unique_ptr<GWQuickPreviewWindowController> quickPreviewController_;
    std::unique_ptr<GWGalleryExportPanel> exportViewController_;
    bool exportPanelMade_ = false;
    std::shared_ptr<GWExportManagable> exportManager_;
    QPointer<QMenu> contextMenu_;
    bool keyMonitorInstalled_ = false;
};

}  // namespace gw
