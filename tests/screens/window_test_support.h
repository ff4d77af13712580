#pragma once
// What the main window's tests share: a facade whose work is awaited before the test ends.
#include <chrono>
#include <memory>
#include <vector>

#include "app/GWApp.h"
#include "platform/queue.h"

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

}  // namespace gw::windowtest
