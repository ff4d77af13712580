#pragma once
// The standalone application's delegate: starts the shared services, opens the main window,
// takes the files the program is asked to open (several arriving together are collected for
// 0.25 s into one batch) and runs the quit sequence (caches cleaned, the entity storage
// removed, awaited with a bound). The main window controller is reached through a small
// interface so that this layer does not depend on the screens.
#include <QAction>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gw {

// What the delegate needs of the main window controller.
class GWMainWindowControlling {
public:
    virtual ~GWMainWindowControlling() = default;
    virtual QWidget* mainWindow() const = 0;
    virtual void showMainWindow() = 0;
    virtual void addFilesViaOpenPanel() = 0;
    virtual void addImagesAtPaths(const std::vector<std::string>& paths) = 0;
    virtual void simulateDrop(std::vector<std::string> paths) = 0;
    virtual bool windowShouldClose() = 0;
};

// Told by the main window controller when its window may close.
class GWGlintwellWindowControllerDelegate {
public:
    virtual ~GWGlintwellWindowControllerDelegate() = default;
    virtual void glintwellWindowControllerWillCloseWindow(QObject* controller) = 0;
};

// Paths queued within the interval of each other are handed over together, after the
// interval has passed quietly (on the animation clock).
class GWFileTimedCollector : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::vector<std::string> files)>;
    GWFileTimedCollector(double interval, Completion completion, QObject* parent = nullptr);
    ~GWFileTimedCollector() override;
    void queueFiles(std::vector<std::string> files);
    void endQueue();
    const std::vector<std::string>& files() const { return files_; }

private:
    std::vector<std::string> files_;
    double ti_;
    Completion completion_;
};

// "major.middle.minor" of the version string; all 0 unless there are exactly three parts.
struct GWAppVersion {
    explicit GWAppVersion(const std::string& version);
    int64_t major = 0, middle = 0, minor = 0;
};

// The shared entity queue runs half as wide while another application is in front, for as
// long as context lives: every mode with a window (the application, the photo-library
// extension) follows the state this way.
void followApplicationActiveStateWithSharedEntityQueue(QObject* context);

class GWAppDelegate : public QObject, public GWGlintwellWindowControllerDelegate {
    Q_OBJECT
public:
    static constexpr double kFileCollectorInterval = 0.25;
    using ControllerFactory = std::function<GWMainWindowControlling*(GWAppDelegate* delegate)>;

    // The factory makes the main window controller on first use (the delegate owns it).
    explicit GWAppDelegate(ControllerFactory factory, QObject* parent = nullptr);
    ~GWAppDelegate() override;

    GWMainWindowControlling* glintwellWindowController();
    bool hasWindowController() const { return controller_ != nullptr; }

    void applicationWillFinishLaunching();
    bool applicationOpenUntitledFile();
    void showInitialWindow();
    void showOpenWindow();
    // A later start without files: the main window comes to the front.
    void activateApplication();
    // Files the program is asked to open (command line, a second start).
    void openFiles(std::vector<std::string> files);
    void continueAppOpenFiles(std::vector<std::string> files);
    bool isMainWindowOpened() const;
    // The quit sequence; runs once.
    void applicationWillTerminate();
    // The main menu's Open item: the open panel of the window.
    Q_INVOKABLE void addImages(QAction* sender = nullptr);
    // The quit item and "GWExitAppClickedNotificationName".
    Q_INVOKABLE void exitApp(QAction* sender = nullptr);
    void glintwellWindowControllerWillCloseWindow(QObject* controller) override;

    // Batches handed over so far (tests, the program's checks).
    int64_t batchesHandedOver() const { return batches_; }

signals:
    void batchHandedOver(const std::vector<std::string>& files);

private:
    void postWillTerminate();
    ControllerFactory factory_;
    std::unique_ptr<GWMainWindowControlling> controller_;
    QPointer<GWFileTimedCollector> fileCollector_;
    uint64_t exitObserver_ = 0;
    bool terminated_ = false;
    bool willTerminatePosted_ = false;
    int64_t batches_ = 0;
};

}  // namespace gw
