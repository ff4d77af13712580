#pragma once
// Widget tests run offscreen with a stepped animation clock and a temporary home.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>

#include "ui/GWAnimation.h"

namespace gw::uitest {

// The clock every test of the program advances.
GWTestAnimationDriver& clock();
// Advances the clock by ms (in 16 ms frames).
inline void advance(qint64 ms) { clock().advance(ms); }
// The GUI thread never waits on the entity storage's queue: a test fails when it does. Test code
// that reads the storage on purpose (to check what a screen stored) holds one of these.
class StorageWaitsAllowed {
public:
    StorageWaitsAllowed();
    ~StorageWaitsAllowed();
    StorageWaitsAllowed(const StorageWaitsAllowed&) = delete;
    StorageWaitsAllowed& operator=(const StorageWaitsAllowed&) = delete;

private:
    bool was_;
};
// Runs the clock until fn() holds or limitMs passes; answers fn().
bool advanceUntil(const std::function<bool()>& fn, qint64 limitMs = 10000);
// A shown top-level widget of the given size on a white background.
QWidget* makeWindow(int width, int height);
// The widget's pixels at 1x.
QImage grabImage(QWidget* w);
// The toolkit's raster engine hands a large fill to its global thread pool and waits for it; on
// a busy machine the pool's threads may not run for tens of milliseconds, and the window stalls.
// Runs paint with that pool cut to one thread, held by a task of the test's until paint returns
// (within a bound): answers whether paint finished without waiting for the pool.
bool paintsWithoutThePool(const std::function<void()>& paint);
// Lets the shared image manager finish what the tests started, so no worker outlives the
// test program's statics (the program's end does it too, when the manager was made).
void drainImageManager();

}  // namespace gw::uitest
