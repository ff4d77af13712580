/*
 * Runs blocks in three places: on a serial queue's own thread, on the program's main thread, and
 * on a shared pool ordered by priority. A serial queue's worker moves due timers into its task
 * list, takes tasks from the front and runs them with the mutex released. While a block runs, a
 * thread-local frame names its queue and links to the frame of the caller waiting for it, which is
 * how sync detects a wait that could never end. The main queue keeps its blocks until an executor
 * is installed to take them, or until the main thread drains them itself. Exceptions from blocks
 * are logged, except that sync rethrows them to its caller and one form of async reports them to a
 * callback.
 */
#include "platform/queue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/queue_wait_observer.h"
#include "platform/thread_priority.h"

namespace gw {

namespace detail {
// A thread that runs a sync block carries the frame of the thread waiting for it, so a sync
// call can see the whole chain of queues that would wait on each other.
struct SyncFrame {
    // Frames live on the stacks of the threads running the blocks. The link stays valid because
    // the waiting caller is held inside sync until the block has finished.
    const SerialQueue* queue;
    const SyncFrame* waitingCaller;
};
}  // namespace detail

namespace {

// Null on a thread that is not running a serial queue's block, the main thread included.
thread_local const detail::SyncFrame* tlsFrame = nullptr;

// On Linux the thread that started the program has the process's id.
thread_local const bool tlsOnMainThread = gettid() == getpid();

}  // namespace

void runLoggingExceptions(const Block& block, const std::string& queueName) {
    try {
        block();
    } catch (const std::exception& e) {
        GWLOG(kGWLogLevelError, "Block on queue \"%s\" threw: %s", queueName.c_str(), e.what());
    } catch (...) {
        GWLOG(kGWLogLevelError, "Block on queue \"%s\" threw a non-standard exception", queueName.c_str());
    }
}

// ---- SerialQueue

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), worker_([this] { run(); }) {}

// Tasks already queued still run before the join returns, as the worker looks at the stop flag
// only when its list is empty. Timers not yet due are dropped.
SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SerialQueue::async(Block block) {
    {
        std::lock_guard lock(mutex_);
        // Nobody waits for this block, so its chain of frames starts afresh.
        tasks_.push_back(Task{std::move(block), nullptr});
    }
    wake_.notify_all();
}

void SerialQueue::async(Block block, std::function<void(const GWError&)> failed) {
    async([this, block = std::move(block), failed = std::move(failed)] {
        std::optional<GWError> error;
        try {
            block();
        } catch (...) {
            error = errorFromException(std::current_exception(), kGWOperationErrorDomain);
        }
        if (!error) return;
        GWLOG(kGWLogLevelError, "Block on queue \"%s\" failed: %s", name_.c_str(), error->description.c_str());
        // The callback runs on this queue's thread, right after the failed block; whatever it
        // throws is logged and goes no further.
        if (failed) runLoggingExceptions([&] { failed(*error); }, name_);
    });
}

namespace {
std::atomic<MainThreadWaitObserver> mainThreadWaitObserver{nullptr};
}  // namespace

void setMainThreadWaitObserver(MainThreadWaitObserver observer) { mainThreadWaitObserver.store(observer); }

void SerialQueue::sync(const Block& block) {
    if (auto observer = mainThreadWaitObserver.load(); observer && mainQueue().isCurrent()) observer(*this);
    // If a block on A syncs onto B and that block syncs onto A, the frame for B leads to the one
    // for A and the check fires, where otherwise both threads would wait forever. Comparing only
    // with the current queue would miss this.
    for (const detail::SyncFrame* f = tlsFrame; f; f = f->waitingCaller)
        GW_REQUIRE(f->queue != this, "sync onto a serial queue from a block that queue is waiting for");
    // The waiter owns this state; the queue notifies while holding the lock, so the waiter
    // cannot return and destroy it before the queue is done touching it.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    // Catches the exception itself, so the worker's logging never sees it and the caller gets it
    // instead.
    Block wrapped = [&] {
        std::exception_ptr e;
        try {
            block();
        } catch (...) {
            e = std::current_exception();
        }
        std::lock_guard lock(m);
        error = e;
        done = true;
        cv.notify_all();
    };
    {
        std::lock_guard lock(mutex_);
        // Passing the caller's frame joins the two chains, and the task takes its turn behind
        // those already queued.
        tasks_.push_back(Task{std::move(wrapped), tlsFrame});
    }
    wake_.notify_all();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void SerialQueue::after(Clock::duration delay, Block block) {
    {
        std::lock_guard lock(mutex_);
        // A negative delay counts as zero. Timers with the same due time keep the order in which
        // they were added.
        timers_.emplace(Clock::now() + std::max(delay, Clock::duration::zero()), std::move(block));
    }
    wake_.notify_all();
}

bool SerialQueue::isCurrent() const { return current() == this; }

const SerialQueue* SerialQueue::current() { return tlsFrame ? tlsFrame->queue : nullptr; }

std::string SerialQueue::currentName() {
    if (const SerialQueue* q = current()) return q->name();
    return mainQueue().isCurrent() ? MainQueue::kName : "";
}

void SerialQueue::run() {
    // Linux allows 15 characters in a thread name and rejects longer ones outright, hence the cut.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    // The queues read, check and decode: they yield to the GUI thread.
    lowerCurrentThreadPriority();
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        // Due timers go behind the tasks already waiting, in order of due time.
        while (!timers_.empty() && timers_.begin()->first <= now) {
            tasks_.push_back(Task{std::move(timers_.begin()->second), nullptr});
            timers_.erase(timers_.begin());
        }
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            // The block runs unlocked, so it may add work to this same queue.
            lock.unlock();
            runTask(task);
            lock.lock();
            continue;
        }
        if (stopping_) break;
        // With no timer there is nothing to wake up for but a notification. Otherwise the wait
        // ends at the earliest due time, and a newly added earlier timer notifies, so that the
        // time is worked out again.
        if (timers_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, timers_.begin()->first);
    }
}

void SerialQueue::runTask(Task& task) {
    // The frame must outlive the block and be unhooked before it goes out of scope, or the thread
    // would keep a dangling pointer.
    const detail::SyncFrame frame{this, task.waitingCaller};
    tlsFrame = &frame;
    runLoggingExceptions(task.block, name_);
    tlsFrame = nullptr;
}

// ---- MainQueue

MainQueue& mainQueue() {
    // Never destroyed: workers may still hand blocks to it while the program exits.
    static MainQueue* queue = new MainQueue;
    return *queue;
}

namespace {
Block loggedMainBlock(Block block) {
    return [b = std::move(block)] { runLoggingExceptions(b, MainQueue::kName); };
}
}  // namespace

void MainQueue::async(Block block) { after(Clock::duration::zero(), std::move(block)); }

void MainQueue::after(Clock::duration delay, Block block) {
    delay = std::max(delay, Clock::duration::zero());
    Executor executor;
    {
        std::lock_guard lock(mutex_);
        if (!executor_) {
            blocks_.emplace(Clock::now() + delay, std::move(block));
            wake_.notify_all();
            return;
        }
        // Copied under the lock and called outside it, so the executor is free to use this queue
        // again.
        executor = executor_;
    }
    executor(delay, loggedMainBlock(std::move(block)));
}

bool MainQueue::isCurrent() const { return tlsOnMainThread; }

void MainQueue::setExecutor(Executor executor) {
    std::multimap<Clock::time_point, Block> waiting;
    {
        std::lock_guard lock(mutex_);
        executor_ = executor;
        // An empty executor leaves the blocks where they are, so the loop below has nothing to
        // hand over and never calls it.
        if (executor_) waiting.swap(blocks_);
    }
    const auto now = Clock::now();
    // Hands over the time still left: a block due in 30 ms gets 30 ms, one already overdue gets
    // zero.
    for (auto& [due, block] : waiting)
        executor(std::max(due - now, Clock::duration::zero()), loggedMainBlock(std::move(block)));
}

size_t MainQueue::drain() {
    GW_REQUIRE(isCurrent(), "the main queue is drained on the main thread");
    size_t count = 0;
    for (;;) {
        // One block is taken per locking, so a block can queue another, and that one runs in this
        // same call if it is due by then.
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty() || blocks_.begin()->first > Clock::now()) return count;
            block = std::move(blocks_.begin()->second);
            blocks_.erase(blocks_.begin());
        }
        runLoggingExceptions(block, kName);
        ++count;
    }
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, Clock::duration timeout) {
    GW_REQUIRE(isCurrent(), "the main queue is run on the main thread");
    const auto deadline = Clock::now() + timeout;
    // The predicate may turn true on another thread without waking us: look again often.
    const auto pollInterval = std::chrono::milliseconds(2);
    // Blocks and predicate come before the deadline test, so even a zero timeout drains once and
    // checks once.
    for (;;) {
        drain();
        if (predicate()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        auto until = std::min(deadline, now + pollInterval);
        std::unique_lock lock(mutex_);
        // Covers a block added since the drain: if it is already due, the wait ends at once.
        if (!blocks_.empty()) until = std::min(until, blocks_.begin()->first);
        wake_.wait_until(lock, until);
    }
}

// ---- Global concurrent queues

namespace {

// A fixed pool that takes the highest priority first, FIFO within a priority. Static
// destruction runs what is still queued and joins the threads.
class GlobalPool {
public:
    GlobalPool() {
        // At least two threads, so one long block does not hold up all the others.
        const size_t n = std::max<size_t>(2, parallelWidth());
        for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~GlobalPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void push(GlobalPriority priority, Block block) {
        {
            std::lock_guard lock(mutex_);
            queues_[static_cast<size_t>(priority)].push_back(std::move(block));
        }
        wake_.notify_one();
    }

private:
    void run() {
        lowerCurrentThreadPriority();
        std::unique_lock lock(mutex_);
        for (;;) {
            // Searching from the back finds the highest index first: anything in queue 3 goes
            // before anything in queue 0.
            auto q = std::find_if(queues_.rbegin(), queues_.rend(), [](auto& d) { return !d.empty(); });
            if (q != queues_.rend()) {
                Block block = std::move(q->front());
                q->pop_front();
                lock.unlock();
                runLoggingExceptions(block, "global");
                lock.lock();
                continue;
            }
            // Reached only with every queue empty, so stopping does not discard queued blocks.
            if (stopping_) return;
            wake_.wait(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<Block>, 4> queues_;  // indexed by GlobalPriority
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

void dispatchGlobal(GlobalPriority priority, Block block) {
    // Created by the first call; the language makes that initialization happen once even when
    // several threads arrive together.
    static GlobalPool pool;
    pool.push(priority, std::move(block));
}

}  // namespace gw
