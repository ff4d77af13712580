#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/GWApp.h"
#include "app/GWSoundManager.h"
#include "platform/localization.h"
#include "platform/queue.h"
#include "platform/queue_wait_observer.h"
#include "ui/GWFonts.h"
#include "ui/GWUIImage.h"

namespace gw::uitest {
namespace {
bool storageWaitsAllowed = false;

// The entity storage's queue also carries whole-image writes: a GUI thread waiting on it stalls
// for seconds, so a screen that does fails its test.
void failStorageWaitsOnTheGUIThread(const SerialQueue& queue) {
    if (queue.name() == "Entities storage operation queue" && !storageWaitsAllowed)
        ADD_FAILURE() << "the GUI thread waited on the entity storage's queue";
}

// A photo converted for the screen on the GUI thread stalls it (a good part of a second at
// 2000 pixels a side); tests' own small images may be.
void failLargeConversionsOnTheGUIThread(int64_t pixels) {
    if (pixels > 256 * 256) ADD_FAILURE() << "the GUI thread converted an image of " << pixels << " pixels";
}

// Qt must exist before any test runs and must outlive all of them.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<QTemporaryDir>();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString dir = home_->path() + "/" + var;
            QDir().mkpath(dir);
            setenv(var, dir.toUtf8().constData(), 1);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "gw_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        gw::setLocalizationLanguage("en");
        // No sound reaches the desktop's player; a test that listens sets a recording one.
        GWSoundManager::sharedManager().setPlayer(nullptr);
        GWFonts::registerDisplayFonts();
        driver_ = std::make_unique<GWTestAnimationDriver>();
        setMainThreadWaitObserver(failStorageWaitsOnTheGUIThread);
        setGuiThreadConversionObserver(failLargeConversionsOnTheGUIThread);
    }
    void TearDown() override {
        setMainThreadWaitObserver(nullptr);
        setGuiThreadConversionObserver(nullptr);
        // The image manager's last answers may still hand objects to deleteLater, and an
        // object deleted so may hand on its own parts the same way.
        if (GWApp::existingInstance()) drainImageManager();
        // Fades a test left running end, and free themselves, before the application goes.
        driver_->advance(5000);
        for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        driver_.reset();
        app_.reset();
        home_.reset();
    }
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<GWTestAnimationDriver> driver_;
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return true;
}();
}  // namespace

GWTestAnimationDriver& clock() { return *GWTestAnimationDriver::current(); }

StorageWaitsAllowed::StorageWaitsAllowed() : was_(storageWaitsAllowed) { storageWaitsAllowed = true; }
StorageWaitsAllowed::~StorageWaitsAllowed() { storageWaitsAllowed = was_; }

bool advanceUntil(const std::function<bool()>& fn, qint64 limitMs) {
    for (qint64 t = 0; t < limitMs && !fn(); t += 16) advance(16);
    return fn();
}

QWidget* makeWindow(int width, int height) {
    auto* w = new QWidget;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->resize(width, height);
    w->show();
    return w;
}

QImage grabImage(QWidget* w) {
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    img.setDevicePixelRatio(1);
    return img;
}

void drainImageManager() {
    auto manager = GWApp::processManager();
    manager->cancelAll();
    manager->waitUntilIdle(std::chrono::minutes(6));
    QCoreApplication::processEvents();
}

bool paintsWithoutThePool(const std::function<void()>& paint) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->waitForDone();
    pool->setMaxThreadCount(1);
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, released = false, gaveUp = false, finished = false;
    pool->start([&] {
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        gaveUp = !cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        finished = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    paint();
    bool waited = false;
    {
        // The holder's last word is read through the mutex: the pool's own wait is in an
        // uninstrumented library, so ThreadSanitizer would not see it order the two.
        std::unique_lock lock(m);
        released = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finished; });
        waited = gaveUp;
    }
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    return !waited;
}

}  // namespace gw::uitest
