// A later start's hand-over of a great many paths to the running window, over a private session
// bus: the longest stall of the GUI event loop from the call until the window took the paths, and
// from then until the alert about the missing ones is up and closed. Goal: no stall over 50 ms.
// The GUI thread's stack during a stall over 50 ms is printed with it.
//
//   dbus-run-session -- bench_handover [PATH_COUNT]   (default 200000; run under nice -n 10)
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/GWPanels.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "ui/GWAppDelegate.h"
#include "ui/GWAppInstance.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/services/GWQtPanelPresenter.h"
#include "bench_heartbeat.h"
#include "bench_home.h"

using namespace gw;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const std::filesystem::path home = gwbench::makePrivateHome("gw-bench-handover");
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    GWFonts::registerDisplayFonts();
    bindMainQueueToEventLoop();
    setPanelPresenter(std::make_shared<GWQtPanelPresenter>());

    std::unique_ptr<GWAppInstance> instance;
    if (GWAppInstance::claimOrHandOver({}, &instance) != GWAppInstance::Start::First) {
        std::fprintf(stderr, "no session bus of its own: run under dbus-run-session\n");
        return 1;
    }
    GWAppDelegate delegate([](GWAppDelegate* d) {
        auto* controller = new GWGlintwellWindowController();
        controller->setDelegate(d);
        return controller;
    });
    instance->setHandlers([&delegate](std::vector<std::string> paths) { delegate.openFiles(std::move(paths)); },
                          [&delegate] { delegate.activateApplication(); });
    std::atomic<bool> taken{false};
    QObject::connect(&delegate, &GWAppDelegate::batchHandedOver, [&] { taken = true; });
    delegate.applicationOpenUntitledFile();
    bench::runFor(1.0);

    // The alert is answered as a user would, once it is up.
    QString alertText;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertText = box->text() + " / " + box->informativeText();
            box->accept();
        }
    });
    answer.start(5);

    std::vector<std::string> paths;
    paths.reserve(size_t(count));
    for (int i = 0; i < count; ++i) paths.push_back((home / "missing" / (std::to_string(i) + ".jpg")).string());
    bench::Heartbeat heart;
    heart.start();
    std::atomic<bool> answered{false};
    std::thread later([&] {
        GWAppInstance::handOverBeforeStart(paths);
        answered = true;
    });
    const bool reached = bench::runUntil([&] { return taken.load(); }, 600);
    const double toWindow = heart.stop();
    heart.start();
    const bool alerted = bench::runUntil([&] { return !alertText.isEmpty(); }, 600);
    bench::runFor(1.0);
    const double toAlert = heart.stop();
    later.join();

    std::printf("\n| measure | value |\n|---|---|\n");
    std::printf("| stall, hand-over of %d paths until the window took them%s | %.1f ms |\n", count,
                reached ? "" : " (not taken)", toWindow);
    std::printf("| stall, then until the alert about the missing ones was up and answered%s | %.1f ms |\n",
                alerted ? "" : " (no alert)", toAlert);
    std::printf("\nalert: %.300s\ngoal: no stall over 50 ms\n", alertText.toUtf8().constData());
    answer.stop();
    instance.reset();
    delegate.applicationWillTerminate();
    setPanelPresenter(nullptr);
    unbindMainQueue();
    std::filesystem::remove_all(home);
    return reached && alerted ? 0 : 1;
}
