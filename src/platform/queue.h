#pragma once
// Dispatch queues: named serial queues with a worker thread each, the main queue (run by
// the GUI event loop, or drained by hand in tests and headless tools) and global
// concurrent work on a small shared pool.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/error.h"

namespace gw {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;

namespace detail {
struct SyncFrame;  // which serial queue a thread runs, and which sync call waits for it
}

// Runs blocks one at a time, in the order they were queued, on a thread of its own.
// Destroying the queue runs the blocks already queued and drops delayed blocks not yet due.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }

    void async(Block block);
    // As async; when the block throws, failed runs on the queue with why, so that whoever
    // waits for what the block would have done still hears of it.
    void async(Block block, std::function<void(const GWError&)> failed);
    // Runs the block on the queue and returns when it has run; its exception reaches the
    // caller. Refused (PreconditionError) from the queue itself, and from a block that the
    // queue is waiting for through a chain of sync calls, since either would never return.
    void sync(const Block& block);
    void after(Clock::duration delay, Block block);

    // True while the calling thread runs a block of this queue.
    bool isCurrent() const;
    // The serial queue whose block the calling thread runs, or null.
    static const SerialQueue* current();
    // The current serial queue's name; on the main thread outside one, the main queue's;
    // else "".
    static std::string currentName();

private:
    struct Task {
        Block block;
        const detail::SyncFrame* waitingCaller = nullptr;  // set for sync blocks
    };
    void run();
    void runTask(Task& task);

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::multimap<Clock::time_point, Block> timers_;  // equal times keep insertion order
    bool stopping_ = false;
    std::thread worker_;
};

// The queue of the main (GUI) thread. Without an executor, blocks wait until the main
// thread drains them; the GUI installs an executor that hands each block to its event loop.
class MainQueue {
public:
    // Schedules a block to run on the main thread after a delay (zero: as soon as possible),
    // in the order of the calls for equal delays.
    using Executor = std::function<void(Clock::duration delay, Block block)>;

    static constexpr const char* kName = "main";

    void async(Block block);
    void after(Clock::duration delay, Block block);
    // True on the main thread (the thread that started the program).
    bool isCurrent() const;

    // Hands every later block, and those waiting now, to the executor; null returns to
    // draining by hand.
    void setExecutor(Executor executor);

    // Main thread only, without an executor: runs every block that is due, including blocks
    // those blocks queue, and returns how many ran.
    size_t drain();
    // Main thread only: drains until the predicate holds or the timeout passes; returns the
    // predicate's last answer. The predicate may depend on other threads.
    bool runUntil(const std::function<bool()>& predicate, Clock::duration timeout);

private:
    friend MainQueue& mainQueue();
    MainQueue() = default;

    std::mutex mutex_;
    std::condition_variable wake_;
    Executor executor_;
    std::multimap<Clock::time_point, Block> blocks_;  // by due time, then insertion order
};

MainQueue& mainQueue();

// Runs a block whose exception has nobody to go to: the exception is logged with the queue's
// name and ends only that block.
void runLoggingExceptions(const Block& block, const std::string& queueName);

// Priorities of the global concurrent queues; higher ones are taken first.
enum class GlobalPriority { Background, Low, Default, High };

// Runs the block on the shared pool of worker threads. Blocks may use gw::parallelFor; they
// should not wait for other global blocks.
void dispatchGlobal(GlobalPriority priority, Block block);

}  // namespace gw
