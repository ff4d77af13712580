#include "ui/GWMainQueueBinding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <utility>

#include "platform/handoff_marks.h"
#include "platform/queue.h"

namespace gw {

void bindMainQueueToEventLoop() {
    mainQueue().setExecutor([](Clock::duration delay, Block block) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        // Posting is thread-safe; the timer itself must be made on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job = HandedOverCopy(std::pair(ms, std::move(block)))]() mutable {
                auto& [wait, work] = job.take();  // Qt's event queue is not seen by the sanitizer
                if (wait <= 0) {
                    runLoggingExceptions(work, MainQueue::kName);
                    return;
                }
                QTimer::singleShot(static_cast<int>(wait), QCoreApplication::instance(),
                                   [work = std::move(work)] { runLoggingExceptions(work, MainQueue::kName); });
            },
            Qt::QueuedConnection);
    });
}

void unbindMainQueue() { mainQueue().setExecutor(nullptr); }

}  // namespace gw
