/*
 * Runs the program's life from opening the window, through taking in files, to the cleanup at the
 * end. Opened files pass through a timed collector and reach the window controller as one batch,
 * and the controller is made by the factory when first needed. Closing the window and choosing to
 * exit both lead to the application's quit, whose aboutToQuit signal starts the cleanup. Flags
 * keep the cleanup and the termination notice to one run each, whichever path comes first.
 */
#include "ui/GWAppDelegate.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>

#include <chrono>
#include <iterator>
#include <sstream>
#include <utility>

#include "app/GWApp.h"
#include "app/GWEntitiesStorage.h"
#include "app/GWExportManager.h"
#include "app/GWGAHelper.h"
#include "app/GWObtainEntityOperation.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "platform/services/GWSPluginModeManager.h"
#include "platform/services/GWServicesNotifications.h"
#include "ui/GWAnimation.h"
#include "ui/GWServices.h"
#include "ui/services/GWQtPanelPresenter.h"

namespace gw {

namespace {
// The quit waits this long at most for the caches' cleanup, so that a normal quit never
// leaves the entity storage behind.
constexpr auto kQuitCleanupBound = std::chrono::milliseconds(5000);
}  // namespace

// ---- collector

GWFileTimedCollector::GWFileTimedCollector(double interval, Completion completion, QObject* parent)
    : QObject(parent), ti_(interval), completion_(std::move(completion)) {}

GWFileTimedCollector::~GWFileTimedCollector() {
    // Files still waiting are dropped here, not handed over.
    cancelDelayedCalls(this);
    completion_ = nullptr;
    ti_ = 0;
    files_.clear();
}

void GWFileTimedCollector::queueFiles(std::vector<std::string> files) {
    if (files_.empty()) files_ = std::move(files);
    else files_.insert(files_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    // Each new group restarts the wait: with an interval of 0.5 seconds, groups at 0 and 0.3 come
    // out together at 0.8.
    cancelDelayedCalls(this);
    performAfterDelay(this, int(ti_ * 1000), [this] { endQueue(); });
}

void GWFileTimedCollector::endQueue() {
    // The list is emptied before the completion runs, so files queued from inside it begin a new
    // batch.
    if (completion_) completion_(std::exchange(files_, {}));
}

// ---- version

GWAppVersion::GWAppVersion(const std::string& version) {
    std::vector<std::string> parts;
    std::stringstream in(version);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    // Anything but three parts leaves the fields at their initial values: "1.2" is ignored, while
    // "2.10.3b" gives 2, 10 and 3.
    if (parts.size() != 3) return;
    // Reads digits up to the first other character; a part that starts with none counts as 0.
    auto leadingNumber = [](const std::string& s) {
        int64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') break;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    major = leadingNumber(parts[0]);
    middle = leadingNumber(parts[1]);
    minor = leadingNumber(parts[2]);
}

// ---- delegate

void followApplicationActiveStateWithSharedEntityQueue(QObject* context) {
    // Only a GUI application has an active state, so under a plain core application nothing is
    // connected. The context object ends the connection when it goes away.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, context, [](Qt::ApplicationState state) {
            GWOperationQueue::sharedQueue()->setApplicationActive(state == Qt::ApplicationActive);
        });
}

GWAppDelegate::GWAppDelegate(ControllerFactory factory, QObject* parent) : QObject(parent), factory_(std::move(factory)) {
    GWApp::start();
    QPointer<GWAppDelegate> self(this);
    exitObserver_ = NotificationCenter::defaultCenter()
                        .addObserver(kGWExitAppClickedNotificationName, nullptr,
                                     [self](const Notification&) {
                                         if (self) self->exitApp(nullptr);
                                     })
                        .id;
    if (qApp) connect(qApp, &QCoreApplication::aboutToQuit, this, &GWAppDelegate::applicationWillTerminate);
    followApplicationActiveStateWithSharedEntityQueue(this);
}

GWAppDelegate::~GWAppDelegate() {
    // The observer goes before the controller, so that an exit notice cannot reach the delegate
    // while its controller is being torn down.
    NotificationCenter::defaultCenter().removeObserver(ObserverToken{exitObserver_});
    controller_.reset();
}

GWMainWindowControlling* GWAppDelegate::glintwellWindowController() {
    // Made on first use. Without a factory, or when it returns null, the result is null, so
    // callers check it; a later call tries again.
    if (!controller_ && factory_) controller_.reset(factory_(this));
    return controller_.get();
}

void GWAppDelegate::applicationWillFinishLaunching() {
    GWAbstractButton::setDefaultTextOffset({0, 2});
    GWGAHelper::sendInit();
}

bool GWAppDelegate::applicationOpenUntitledFile() {
    GWLOG(kGWLogLevelInfo, "applicationOpenUntitledFile:");
    showInitialWindow();
    return true;
}

void GWAppDelegate::showInitialWindow() {
    if (!GWApp::wasFirstLaunched()) GWApp::setWasFirstLaunched(true);
    showOpenWindow();
}

void GWAppDelegate::showOpenWindow() {
    // A minimized window counts as opened and stays minimized here; activateApplication() is the
    // one that restores it.
    if (isMainWindowOpened()) return;
    if (auto* c = glintwellWindowController()) c->showMainWindow();
}

void GWAppDelegate::activateApplication() {
    GWLOG(kGWLogLevelInfo, "activateApplication");
    auto* c = glintwellWindowController();
    if (!c) return;
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    if (QWidget* w = c->mainWindow(); w && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    c->showMainWindow();
}

void GWAppDelegate::openFiles(std::vector<std::string> files) {
    GWLOG(kGWLogLevelInfo, "application:openFiles:");
    if (!fileCollector_) {
        QPointer<GWAppDelegate> self(this);
        fileCollector_ = new GWFileTimedCollector(kFileCollectorInterval, [self](std::vector<std::string> batch) {
            if (!self) return;
            // This runs inside the collector's own endQueue(), so it is deleted later, not at
            // once. The pointer is cleared before the handover, so files arriving meanwhile get a
            // new collector.
            if (self->fileCollector_) self->fileCollector_->deleteLater();
            self->fileCollector_ = nullptr;
            self->continueAppOpenFiles(std::move(batch));
        }, this);
    }
    fileCollector_->queueFiles(std::move(files));
}

bool GWAppDelegate::isMainWindowOpened() const {
    // Looks at controller_ directly, since merely asking must not create a controller.
    QWidget* w = controller_ ? controller_->mainWindow() : nullptr;
    return w && (w->isVisible() || w->isMinimized());
}

void GWAppDelegate::continueAppOpenFiles(std::vector<std::string> files) {
    GWLOG(kGWLogLevelInfo, "continueAppOpenFiles: %zu paths", files.size());
    ++batches_;
    // Sent before the controller is looked up, so listeners hear of the batch even when there is
    // no window to take it.
    emit batchHandedOver(files);
    auto* c = glintwellWindowController();
    if (!c) return;
    auto& plugin = GWSPluginModeManager::sharedManager();
    // In plugin mode a photo collection that is not empty takes the place of the batch, whose
    // paths are then not used.
    if (plugin.isPluginMode() && !plugin.photoCollection().empty()) {
        c->showMainWindow();
        c->addImagesAtPaths(plugin.photoCollection());
        return;
    }
    // Must be read before showMainWindow(), which would make a newly shown window look as if it
    // had been open already.
    const bool opened = isMainWindowOpened();
    c->showMainWindow();
    if (opened) {
        // An open panel showing over the window is dismissed first; an export's save panel
        // stays, and the window holds the photos until that export is over.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w);
                dialog && dialog->isVisible() && dialog->objectName() == GWQtPanelPresenter::kOpenPanelObjectName)
                dialog->reject();
        c->simulateDrop(std::move(files));
        return;
    }
    QPointer<GWAppDelegate> self(this);
    // A window that was not open gets its files on a later turn of the event loop, after the
    // showing has returned. The delegate and controller are checked again because either may be
    // gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, files = std::move(files)] {
            if (self && self->controller_) self->controller_->simulateDrop(files);
        },
        Qt::QueuedConnection);
}

void GWAppDelegate::postWillTerminate() {
    // Posted once per run, whether the window closed or the quit item was chosen.
    if (willTerminatePosted_) return;
    // Set before posting, so an observer that leads back here does not cause a second notice.
    willTerminatePosted_ = true;
    NotificationCenter::defaultCenter().post(kGWApplicationWillTerminateNotification);
}

void GWAppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    // Set before the work begins, so a second call during the waits below returns at once.
    terminated_ = true;
    GWApp::clean();
    GWExportManager::cleanCache();
    // Nothing of the image manager may still run when the program's statics go away.
    auto& manager = *GWApp::processManager();
    // The bound applies to each of the two waits, so together they can take up to 10 seconds.
    bool done = manager.waitUntilIdle(kQuitCleanupBound);
    // Work that ended meanwhile may have stored entities: empty the storage once more.
    manager.cleanCache();
    // The wait stands to the left of &&, so it runs even if the first one timed out; done stays
    // true only if both ended in time.
    done = manager.waitUntilIdle(kQuitCleanupBound) && done;
    if (!done)
        GWLOG(kGWLogLevelError, "The caches' cleanup did not end within %lld ms", (long long)kQuitCleanupBound.count());
    // The process ends without waiting further: whatever still runs, its files go now.
    GWEntitiesStorage::sharedStorage()->removePrivateFolderNow();
    UserDefaults::standard().synchronize();  // settings still waiting for their queue
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    postWillTerminate();
}

void GWAppDelegate::addImages(QAction*) {
    if (auto* c = glintwellWindowController()) c->addFilesViaOpenPanel();
}

void GWAppDelegate::exitApp(QAction*) {
    auto* c = glintwellWindowController();
    // The window is asked before anything is touched, so a refusal leaves the program running with
    // its caches intact. Without a controller there is nothing to ask.
    if (c && !c->windowShouldClose()) return;
    GWApp::processManager()->cleanCache();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    // Hidden for the same reason as in glintwellWindowControllerWillCloseWindow(): the quit would
    // otherwise close the visible window and ask again.
    if (c && c->mainWindow()) c->mainWindow()->hide();
    QCoreApplication::quit();
}

void GWAppDelegate::glintwellWindowControllerWillCloseWindow(QObject*) {
    // The notice goes out here, ahead of the cleanup. The call at the end of
    // applicationWillTerminate() then finds the flag set and does nothing.
    postWillTerminate();
    // The toolkit's quit closes every visible window, and closing the main window asks its
    // question: the user has just answered it.
    if (auto* c = glintwellWindowController(); c && c->mainWindow()) c->mainWindow()->hide();
    QCoreApplication::quit();
}

}  // namespace gw
