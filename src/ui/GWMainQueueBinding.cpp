#include "ui/GWMainQueueBinding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <utility>

#include "platform/handoff_marks.h"
#include "platform/queue.h"

namespace gw {

void postToGuiThread(Block block) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !block) return;
    QMetaObject::invokeMethod(
        app,
        [job = HandedOverCopy(std::move(block))]() mutable {
            job.take()();  // Qt's event queue is not seen by the sanitizer
        },
        Qt::QueuedConnection);
}

void bindMainQueueToEventLoop() {
    mainQueue().setExecutor([](Clock::duration delay, Block block) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        // Posting is thread-safe; the timer itself must be made on the GUI thread.
        postToGuiThread([ms, work = std::move(block)] {
            if (ms <= 0) {
                runLoggingExceptions(work, MainQueue::kName);
                return;
            }
            QTimer::singleShot(static_cast<int>(ms), QCoreApplication::instance(),
                               [work] { runLoggingExceptions(work, MainQueue::kName); });
        });
    });
}

void unbindMainQueue() { mainQueue().setExecutor(nullptr); }

}  // namespace gw
