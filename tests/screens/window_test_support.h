#pragma once
// What the main window's tests share: a facade whose work is awaited before the test ends.
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>

#include "app/GWApp.h"
#include "platform/queue.h"
#include "screens/GWExportImageDatasource.h"
#include "screens/window/GWGlintwellWindowController.h"

namespace gw::windowtest {

// Waits until nothing the facade started still runs, and keeps it: as in the application, a
// facade is never released while a render that is finishing may hold its image manager.
inline void quiesce(const std::shared_ptr<GWApp>& app) {
    if (!app) return;
    auto& manager = *app->managers().processManager;
    manager.cancelAll();
    manager.waitUntilIdle(std::chrono::minutes(2));
    static auto* retired = new std::vector<std::shared_ptr<GWApp>>;
    retired->push_back(app);
    mainQueue().drain();
}

// The photos' checks asked for so far answer (they run off the GUI thread; the answers come
// through the main queue, bound to the event loop or drained here).
inline void answerFileChecks() {
    GWExportImageDatasource::waitForFileChecks(std::chrono::minutes(2));
    QCoreApplication::processEvents();
    mainQueue().drain();
    // The answer makes the end screen; the transition is set up two turns later, so that an
    // event from outside gets in between.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A drop as the window gets it, and the answer of its photos' check.
inline void dropAndCheck(GWGlintwellWindowController& controller, const std::vector<std::string>& paths) {
    controller.simulateDrop(paths);
    answerFileChecks();
}

}  // namespace gw::windowtest
