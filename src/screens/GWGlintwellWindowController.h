#pragma once
// The standalone application's main window controller: holds the photo list, decides which
// screen the window shows (mode 0 open, 1 single photo, 2 gallery), builds and swaps the
// screens, and receives everything that adds or removes photos: drops, open panels, files
// handed over by the application, deletions, Start Over and closing the window. Mode
// changes are immediate. Main thread only.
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
#include "screens/GWOpenViewController.h"
#include "screens/GWScreenProtocols.h"
#include "ui/GWTopBar.h"

namespace gw {

class GWAboutWindowController;
class GWGlintwellWindow;
class GWGlintwellWindowController;

class GWGlintwellWindowControllerDelegate {
public:
    virtual ~GWGlintwellWindowControllerDelegate() = default;
    virtual void glintwellWindowControllerWillCloseWindow(GWGlintwellWindowController* controller) = 0;
};

class GWGlintwellWindowController : public QObject,
                                    public GWGlintwellTopBarViewDelegate,
                                    public GWOpenViewControllerDelegate,
                                    public GWExportImageDatasourceDelegate,
                                    public GWOpenDragViewDelegate {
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
    QWidget* currentVC() const { return currentVC_; }
    GWOpenDragView* dragView() const { return dragView_; }
    GWExportImageDatasource* exportPathStorage() const { return exportPathStorage_.get(); }
    GWGlintwellTopBarView* titleBar();
    QMenu* titleBarMenu();
    GWAboutWindowController* aboutWindowController();

    std::vector<std::string> imagesPaths() const;
    std::vector<std::string> tempAnimationPaths() const;
    QSizeF firstImageSize() const;
    bool hasFiles() const { return !imagesPaths().empty(); }

    // Entry points of the application.
    void addFilesViaOpenPanel();
    void addImagesAtPaths(const std::vector<std::string>& paths);
    void simulateDrop(const std::vector<std::string>& paths) { processDraggedImagePaths(paths); }
    // Asked before the window closes and by the quit action; true: close.
    bool windowShouldClose();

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
    // Enables, hides and retitles the title-bar menu's items for the current state.
    void validateMenus();

    // Delegate callbacks.
    void didClickImportMoreButton(GWGlintwellTopBarView*) override { openFiles(); }
    void openViewControllerDidOpenPaths(GWOpenViewController* controller,
                                        const std::vector<std::string>& paths) override;
    void exportImagePathsDidChange(const GWPathList&) override { checkMode(); }
    void removeAllItemsInGalleryController() { startOver(); }
    void clickStartOverInGalleryController() { closeSessionsWithAlertShowQuitButton(false); }
    // The gallery keeps one photo: the single-photo screen shows it, then the gallery's
    // completion deletes the others.
    void galleryViewControllerDidLeaveASingleImageWithPath(const std::string& path, std::function<void()> completion);
    void openDragViewDidEnter(GWOpenDragView* view) override;
    void openDragViewDidMoveWhileDragging(GWOpenDragView* view, QPointF location) override;
    void openDragViewDidExit(GWOpenDragView* view) override;
    void openDragViewDidDrop(GWOpenDragView* view) override;

    // The mode machine.
    QWidget* viewControllerForMode(int64_t mode);
    QWidget* createSingleViewControllerWithPath(const std::string& path);
    bool updatePaths(const std::vector<std::string>& paths);
    void updatePathsAndChangeMode(const std::vector<std::string>& paths);
    void changeMode();
    void checkMode();
    void updateForCurrentMode();
    void updateForMode(int64_t mode, QWidget* vc, bool presentOnNextLoop);
    void presentViewController(QWidget* vc, bool presentOnNextLoop);
    void openFiles();
    void handleTransitionFromOpenViewWithPaths(const std::vector<std::string>& paths);
    void processDraggedImagePaths(const std::vector<std::string>& paths);
    void startOver();
    // Asks whether to start over (or quit); true: quit.
    bool closeSessionsWithAlertShowQuitButton(bool showQuitButton);

signals:
    // After every screen swap (tests and the program's end-to-end checks follow it).
    void screenPresented(int64_t mode);

private:
    void setCurrentVC(QWidget* vc);
    bool currentScreenIsProcessing() const;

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
};

}  // namespace gw
