#include "ui/GWMainQueueBinding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>

#include "platform/queue.h"

namespace gw {

void bindMainQueueToEventLoop() {
    mainQueue().setExecutor([](Clock::duration delay, Block block) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        // Posting is thread-safe; the timer itself must be made on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ms, block = std::move(block)]() mutable {
                if (ms <= 0) {
                    runLoggingExceptions(block, MainQueue::kName);
                    return;
                }
                QTimer::singleShot(static_cast<int>(ms), QCoreApplication::instance(),
                                   [block = std::move(block)] { runLoggingExceptions(block, MainQueue::kName); });
            },
            Qt::QueuedConnection);
    });
}

void unbindMainQueue() { mainQueue().setExecutor(nullptr); }

}  // namespace gw
