#pragma once
// The standalone application's main window controller: holds the photo list, decides which
// screen the window shows (mode 0 open, 1 single photo, 2 gallery), builds and swaps the
// screens, and receives everything that adds or removes photos: drops, open panels, files
// handed over by the application, deletions, Start Over and closing the window. Changes
// between the open screen, the single photo and the gallery are animated by a transition
// helper; the mode is set when the transition completes. Main thread only.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/GWExportImageDatasource.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/open/GWOpenViewController.h"
#include "screens/GWScreenProtocols.h"
#include "screens/transitions/GWExportAnimationHelper.h"
#include "ui/GWAppDelegate.h"
#include "ui/GWTopBar.h"

namespace gw {

class GWAboutWindowController;
class GWGlintwellWindow;
class GWGlintwellWindowController;
class GWPluginController;

class GWGlintwellWindowController : public QObject,
                                    public GWGlintwellTopBarViewDelegate,
                                    public GWOpenViewControllerDelegate,
                                    public GWExportImageDatasourceDelegate,
                                    public GWOpenDragViewDelegate,
                                    public GWGalleryControllerDelegate,
                                    public GWMainWindowControlling,
                                    public GWExportWindowControllable {
    Q_OBJECT
public:
    // Builds the window at the open screen (mode 0).
    explicit GWGlintwellWindowController(QObject* parent = nullptr);
    ~GWGlintwellWindowController() override;

    // Held weakly: a QObject that also derives from GWGlintwellWindowControllerDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    GWGlintwellWindow* window() const { return window_; }
    void showWindow();
    int64_t currentMode() const { return currentMode_; }
    QWidget* currentVC() const override { return currentVC_; }
    GWOpenDragView* dragView() const { return dragView_; }
    GWExportImageDatasource* exportPathStorage() const { return exportPathStorage_.get(); }
    GWGlintwellTopBarView* titleBar();
    QMenu* titleBarMenu();
    GWAboutWindowController* aboutWindowController();

    std::vector<std::string> imagesPaths() const;
    std::vector<std::string> tempAnimationPaths() const override;
    QSizeF firstImageSize() const override;
    bool hasFiles() const { return !imagesPaths().empty(); }

    // Entry points of the application.
    QWidget* mainWindow() const override;
    void showMainWindow() override { showWindow(); }
    void addFilesViaOpenPanel() override;
    void addImagesAtPaths(const std::vector<std::string>& paths) override;
    void simulateDrop(std::vector<std::string> paths) override { processDraggedImagePaths(std::move(paths)); }
    // Asked before the window closes and by the quit action; true: close.
    bool windowShouldClose() override;
    // Where a sheet of the window (a window-modal dialog) goes, from the rectangle it would
    // take (the window's coordinates, y down): below the title bar, and on the open screen
    // below its top inset too.
    QRectF window(QWidget* window, QWidget* sheet, const QRectF& rect) const;

    // Menu actions (each takes the sending item).
    Q_INVOKABLE void onOpenFilesMenuItem(QAction* item = nullptr);
    Q_INVOKABLE void onStartOverMenuItem(QAction* item = nullptr);
    Q_INVOKABLE void onHelpMenuItem(QAction* item = nullptr);
    Q_INVOKABLE void showAbout(QAction* item = nullptr);
    Q_INVOKABLE void onTellFriendItem(QAction* item = nullptr);
    Q_INVOKABLE void onEnableDisableSoundItem(QAction* item = nullptr);
    Q_INVOKABLE void onShareMenuItem(QAction* item = nullptr);
    Q_INVOKABLE void installPlugins(QAction* item = nullptr);
    Q_INVOKABLE void applyPlugin(QAction* item = nullptr);
    Q_INVOKABLE void cancelPlugin(QAction* item = nullptr);
    // The File menu's Close: the window closes as by its close button.
    Q_INVOKABLE void performClose(QAction* item = nullptr);
    // Enables, hides and retitles the title-bar menu's items for the current state.
    void validateMenus();
    // In plug-in mode the current screen answers when it validates items, else the menu
    // controller with the photos and whether the screen is processing.
    bool validateMenuItem(QAction* item);

    // Delegate callbacks.
    void didClickImportMoreButton(GWGlintwellTopBarView*) override { openFiles(); }
    void openViewControllerDidOpenPaths(GWOpenViewController* controller,
                                        const std::vector<std::string>& paths) override;
    void openViewControllerDidChooseFiles(GWOpenViewController* controller,
                                          const std::vector<std::string>& paths) override;
    void exportImagePathsDidChange(const GWPathList&) override { checkMode(); }
    void removeAllItemsInGalleryController(GWGalleryViewController*) override { startOver(); }
    void clickStartOverInGalleryController(GWGalleryViewController*) override {
        closeSessionsWithAlertShowQuitButton(false);
    }
    // The gallery keeps one photo: the single-photo screen shows it, then the gallery's
    // completion deletes the others.
    bool answersDidLeaveASingleImage() const override { return true; }
    void galleryViewControllerDidLeaveASingleImageWithPath(GWGalleryViewController* gallery, const std::string& path,
                                                           std::function<void()> completion) override;
    // The gallery on screen (mode 2), else null.
    GWGalleryViewController* galleryViewController() const;
    // Made with the gallery's screen: the gallery's data source is this controller's photo list.
    GWGalleryControllerDatasource* galleryDatasource() { return &galleryDatasource_; }
    // Plug-in mode's controller, made on first use.
    std::shared_ptr<GWPluginController> pluginController();
    void openDragViewDidEnter(GWOpenDragView* view) override;
    void openDragViewDidMoveWhileDragging(GWOpenDragView* view, QPointF location) override;
    void openDragViewDidExit(GWOpenDragView* view) override;
    void openDragViewDidDrop(GWOpenDragView* view) override;

    // The mode machine.
    QWidget* viewControllerForMode(int64_t mode) override;
    QWidget* createSingleViewControllerWithPath(const std::string& path);
    // Checks the paths off the GUI thread and takes the valid ones as the check answers: then
    // follows the first batch (accepted false: none was valid), later batches join on their own.
    void updatePaths(std::vector<std::string> paths, std::function<void(bool accepted)> then);
    // The open screen tells that photos are being checked (the indeterminate progress over it)
    // from kCheckProgressDelayMs into a check until its first photos are taken or none passed.
    static constexpr int kCheckProgressDelayMs = 400;
    void showCheckInProgress(QWidget* openScreen, bool shown);
    // Takes paths that passed the check; false when there are none.
    bool takeValidatedPaths(const std::vector<std::string>& valid);
    // A later batch of a check still going on.
    void takeLaterValidatedPaths(const std::vector<std::string>& valid);
    void updatePathsAndChangeMode(std::vector<std::string> paths);
    void changeMode();
    void checkMode();
    void updateForCurrentMode();
    void updateForMode(int64_t mode, QWidget* vc, bool presentOnNextLoop);
    void presentViewController(QWidget* vc, bool presentOnNextLoop);
    void openFiles();
    void handleTransitionFromOpenViewWithPaths(std::vector<std::string> paths);
    // The photos were taken in the open screen: the window goes on to them (accepted false: none).
    void transitFromOpenScreen(bool accepted);
    void processDraggedImagePaths(std::vector<std::string> paths);
    void startOver();
    void finishStartOver();
    // Asks whether to start over (or quit); true: quit.
    bool closeSessionsWithAlertShowQuitButton(bool showQuitButton);

    // Transitions.
    GWExportAnimationHelper* animationHelper() const { return animationHelper_; }
    void transitFrom(int64_t from, int64_t to, std::function<void(QWidget* endVC)> completion = {});
    void transitSingleToMultiMode();
    QWidget* contentContainer() const override;
    QObject* screenForView(QWidget* view) const override;
    void discardScreen(QWidget* view) override;

protected:
    // Places the window's sheets as they are shown.
    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    // After every screen swap (tests and the program's end-to-end checks follow it).
    void screenPresented(int64_t mode);

private:
    // The gallery reads the photo list through this (its imagesPaths answers an optional).
    class GalleryDatasource : public GWGalleryControllerDatasource {
    public:
        explicit GalleryDatasource(GWGlintwellWindowController* owner) : owner_(owner) {}
        std::optional<GWPathList> imagesPaths() const override { return owner_->imagesPaths(); }
        GWExportImageDatasource* exportPathStorage() const override { return owner_->exportPathStorage(); }

    private:
        GWGlintwellWindowController* owner_;
    };

    void setCurrentVC(QWidget* vc);
    GWGalleryViewController* galleryForView(QWidget* view) const;
    // Lets the helper go (deleteLater: its transition may still be cleaning up).
    void dropAnimationHelper();
    // A change of mode while a transition runs: the running one is abandoned and the current
    // screen shown again in the window of its mode.
    void abandonTransition();
    // Whether a transition's completion still belongs to the helper in charge.
    bool isCurrentHelper(const GWExportAnimationHelper* helper) const {
        return helper && helper == animationHelper_;
    }
    // What the current screen's interfaces live on: the gallery for its view, else the screen.
    QObject* currentScreenController() const;
    bool currentScreenIsProcessing() const;
    bool currentScreenIsExporting() const;

    QPointer<QObject> delegate_;
    GWGlintwellWindow* window_ = nullptr;
    GWOpenDragView* dragView_ = nullptr;
    int64_t currentMode_ = GWExportViewMode_Open;
    std::unique_ptr<GWExportImageDatasource> exportPathStorage_;
    QPointer<QMenu> titleBarMenu_;
    QPointer<GWGlintwellTopBarView> titleBar_;
    QPointer<QWidget> currentVC_;
    QPointer<GWAboutWindowController> aboutWindowController_;
    std::unique_ptr<GWDragViewAssistant> dragViewAssistant_;
    GalleryDatasource galleryDatasource_{this};
    std::shared_ptr<GWPluginController> pluginController_;
    QPointer<GWExportAnimationHelper> animationHelper_;
    // The open panel's photos were taken; the pause before the window leaves the open screen runs.
    bool openPanelPause_ = false;
    // Counts the lists emptied by Start Over: a check asked for before one hands nothing more over.
    uint64_t startOvers_ = 0;
    // Photos handed over while the gallery exports (or an export's save panel is open): they
    // join once the export is over, so the export's overlay covers the photos it took and its
    // count stays theirs.
    std::vector<std::string> heldPaths_;
    ObserverToken exportStateObserver_;
};

}  // namespace gw
