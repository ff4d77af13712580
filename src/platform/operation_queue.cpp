#include "platform/operation_queue.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/queue.h"
#include "platform/thread_priority.h"

namespace gw {

// The queue's shared core: operations keep a weak reference so that cancel() and a finished
// dependency can wake the workers without keeping a destroyed queue alive.
// Lock order: a queue's mutex may be held while taking an operation's mutex, never the reverse.
struct Operation::QueueState : std::enable_shared_from_this<Operation::QueueState> {
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;          // workers: something may be startable
    std::condition_variable allFinished;   // waiters: an operation left
    std::vector<std::shared_ptr<Operation>> operations;  // waiting or running, in added order
    std::vector<std::thread> threads;
    size_t width = 1;
    size_t running = 0;
    size_t idle = 0;
    bool suspended = false;
    bool stopping = false;
    int qualityOfService = -1;

    void wakeUp() {
        std::lock_guard lock(mutex);
        wakeLocked();
    }

    // Threads are made on demand, never more than the widest width so far.
    void wakeLocked() {
        if (!stopping && idle == 0 && threads.size() < width && running < width && operations.size() > running)
            // The worker keeps the core alive: the queue may be destroyed by one of its own
            // operations, and that worker then still has to finish.
            threads.emplace_back([self = shared_from_this()] { self->work(); });
        wake.notify_all();
    }

    // A cancelled operation leaves first (even when suspended); otherwise the ready one with
    // the highest priority, the earliest added among equals.
    std::shared_ptr<Operation> pickLocked() const {
        if (running >= width) return nullptr;
        for (auto& op : operations)
            if (!op->started_ && op->isCancelled()) return op;
        if (suspended || stopping) return nullptr;
        std::shared_ptr<Operation> best;
        for (auto& op : operations) {
            if (op->started_ || !op->isReady()) continue;
            if (!best || static_cast<int>(op->queuePriority()) > static_cast<int>(best->queuePriority()))
                best = op;
        }
        return best;
    }

    void work() {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // The operations decode, analyse and render: they yield to the GUI thread.
        lowerCurrentThreadPriority();
        std::unique_lock lock(mutex);
        for (;;) {
            if (auto op = pickLocked()) {
                op->started_ = true;
                op->executing_ = true;
                ++running;
                wakeLocked();
                lock.unlock();
                execute(*op);
                lock.lock();
                operations.erase(std::find(operations.begin(), operations.end(), op));
                --running;
                allFinished.notify_all();
                wakeLocked();
                continue;
            }
            if (stopping && running == operations.size()) return;
            ++idle;
            wake.wait(lock);
            --idle;
        }
    }

    void execute(Operation& op) {
        if (!op.isCancelled()) {
            std::optional<GWError> error;
            try {
                op.main();
            } catch (...) {
                error = errorFromException(std::current_exception(), kGWOperationErrorDomain);
            }
            if (error) {
                GWLOG(kGWLogLevelError, "operation \"%s\" on queue \"%s\" failed: %s", op.name().c_str(), name.c_str(),
                      error->description.c_str());
                {
                    std::lock_guard lock(op.mutex_);
                    op.error_ = error;
                }
                runLoggingExceptions([&] { op.mainDidFail(*error); }, name);
            }
        }
        std::function<void()> completion;
        {
            std::lock_guard lock(op.mutex_);
            completion = std::move(op.completion_);
            op.completion_ = nullptr;
        }
        if (completion) runLoggingExceptions(completion, name);

        std::vector<std::weak_ptr<Operation>> dependents;
        {
            std::lock_guard lock(op.mutex_);
            op.executing_ = false;
            op.finished_ = true;
            op.queue_.reset();
            // A chain of operations, each waiting for the one before, would otherwise keep
            // every finished link (and what it holds) alive as long as the newest.
            op.dependencies_.clear();
            dependents.swap(op.dependents_);
            op.finishedChanged_.notify_all();
        }
        // Dependents in other queues learn of it here; this queue wakes its own workers.
        for (auto& weak : dependents)
            if (auto dependent = weak.lock())
                if (auto state = dependent->queueState(); state && state.get() != this) state->wakeUp();
    }
};

// ---- Operation

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void Operation::cancel() {
    cancelled_ = true;
    if (auto state = queueState()) state->wakeUp();
}

std::shared_ptr<Operation::QueueState> Operation::queueState() const {
    std::lock_guard lock(mutex_);
    return queue_.lock();
}

bool Operation::satisfiesDependents() const { return isFinished() || (isCancelled() && !started_); }

bool Operation::isReady() const {
    std::lock_guard lock(mutex_);
    return std::all_of(dependencies_.begin(), dependencies_.end(),
                       [](const auto& d) { return d->satisfiesDependents(); });
}

void Operation::addDependency(const std::shared_ptr<Operation>& dependency) {
    GW_REQUIRE(dependency && dependency.get() != this, "an operation depends on another operation");
    GW_REQUIRE(!weak_from_this().expired(), "operations are owned by a shared_ptr");
    GW_REQUIRE(!started_, "dependencies are added before the operation starts");
    {
        std::lock_guard lock(mutex_);
        dependencies_.push_back(dependency);
    }
    std::lock_guard lock(dependency->mutex_);
    if (!dependency->finished_) dependency->dependents_.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& dependency) {
    {
        std::lock_guard lock(mutex_);
        std::erase(dependencies_, dependency);
    }
    if (auto state = queueState()) state->wakeUp();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletion(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

std::optional<GWError> Operation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void Operation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [&] { return finished_.load(); });
}

bool Operation::waitUntilFinished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, timeout, [&] { return finished_.load(); });
}

// ---- BlockOperation

BlockOperation::BlockOperation(std::function<void()> block)
    : block_([b = std::move(block)](Operation&) {
          if (b) b();
      }) {}

BlockOperation::BlockOperation(std::function<void(Operation&)> block) : block_(std::move(block)) {}

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void(Operation&)> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::main() {
    if (block_) block_(*this);
}

// ---- OperationQueue

namespace {
size_t resolvedWidth(size_t width) { return width ? width : parallelWidth(); }
}  // namespace

OperationQueue::OperationQueue(std::string name, size_t maxConcurrentOperationCount)
    : state_(std::make_shared<Operation::QueueState>()) {
    state_->name = std::move(name);
    state_->width = resolvedWidth(maxConcurrentOperationCount);
}

OperationQueue::~OperationQueue() {
    std::vector<std::shared_ptr<Operation>> waiting;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (auto& op : state_->operations)
            if (!op->started_) waiting.push_back(op);
    }
    for (auto& op : waiting) op->cancel();
    state_->wakeUp();
    // No thread is added once stopping is set. When the last owner lets go from inside one of
    // the queue's own operations, that worker cannot join itself: it ends on its own.
    const auto current = std::this_thread::get_id();
    for (auto& t : state_->threads) {
        if (t.get_id() == current) t.detach();
        else t.join();
    }
}

const std::string& OperationQueue::name() const { return state_->name; }

void OperationQueue::setMaxConcurrentOperationCount(size_t width) {
    std::lock_guard lock(state_->mutex);
    state_->width = resolvedWidth(width);
    state_->wakeLocked();
}

size_t OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->width;
}

int OperationQueue::qualityOfService() const {
    std::lock_guard lock(state_->mutex);
    return state_->qualityOfService;
}

void OperationQueue::setQualityOfService(int qos) {
    std::lock_guard lock(state_->mutex);
    state_->qualityOfService = qos;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    GW_REQUIRE(operation, "a queue runs an operation");
    {
        std::lock_guard lock(operation->mutex_);
        GW_REQUIRE(operation->queue_.expired() && !operation->started_,
                   "an operation joins one queue, once, before it starts");
        operation->queue_ = state_;
    }
    std::lock_guard lock(state_->mutex);
    state_->operations.push_back(operation);
    state_->wakeLocked();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block) {
    auto op = BlockOperation::make(std::move(block));
    addOperation(op);
    return op;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    return state_->operations;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->operations.size();
}

void OperationQueue::cancelAllOperations() {
    for (auto& op : operations()) op->cancel();
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
    state_->wakeLocked();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->allFinished.wait(lock, [&] { return state_->operations.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->allFinished.wait_for(lock, timeout, [&] { return state_->operations.empty(); });
}

}  // namespace gw
