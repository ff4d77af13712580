#include "ui/GWMainQueueBinding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <latch>
#include <memory>
#include <utility>

#include "platform/handoff_marks.h"
#include "platform/queue.h"

namespace gw {

namespace {

// A block in Qt's event queue, which the sanitizer does not see: the run takes over what the
// poster wrote, and hands back what it wrote itself, since Qt frees the block on whichever
// thread drops the last reference, the poster's or the GUI thread's.
class PostedBlock {
public:
    explicit PostedBlock(Block block) : job_(std::move(block)) {}
    PostedBlock(PostedBlock&&) noexcept = default;
    PostedBlock(const PostedBlock&) = delete;
    PostedBlock& operator=(const PostedBlock&) = delete;
    ~PostedBlock() { takeOver(&job_); }

    void operator()() {
        struct EndRun {
            const HandedOverCopy<Block>& job;
            ~EndRun() { job.endRun(); }
        } endRun{job_};
        job_.take()();
    }

private:
    HandedOverCopy<Block> job_;
};

}  // namespace

void postToGuiThread(Block block) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !block) return;
    QMetaObject::invokeMethod(app, PostedBlock(std::move(block)), Qt::QueuedConnection);
}

void keepToolkitPoolAtGuiPriority() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    // Each task waits for all to have started, so every thread of the pool is made now. (Not
    // waited for with waitForDone, which ends the pool's threads.)
    const int threads = pool->maxThreadCount();
    auto started = std::make_shared<std::latch>(threads);
    for (int i = 0; i < threads; ++i) pool->start([started] { started->arrive_and_wait(); });
    started->wait();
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
