#pragma once
// Operations and operation queues: units of work with a priority, dependencies and a
// cancel flag, run by a queue at most `width` at a time on its own worker threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace gw {

enum class QueuePriority : int { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

class OperationQueue;

// One unit of work, shared between its queue, the operations that depend on it and its
// owner. Subclasses override main(), which runs once on a worker thread unless the
// operation was cancelled before it started.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    std::string name() const;
    void setName(std::string name);

    // Sets the flag that main() reads; an operation still waiting in its queue leaves it
    // without running. Any thread. Subclasses that override it call this one.
    virtual void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }
    // Every dependency has finished or been cancelled.
    bool isReady() const;

    // Read by the queue each time it picks the next operation to start, so a change while
    // waiting takes effect at the next start.
    QueuePriority queuePriority() const { return priority_.load(); }
    void setQueuePriority(QueuePriority priority) { priority_.store(priority); }
    // Stored for the callers that set it; the scheduler does not use it.
    int qualityOfService() const { return qualityOfService_.load(); }
    void setQualityOfService(int qos) { qualityOfService_.store(qos); }

    // The operation starts only after each dependency has finished or been cancelled.
    // Set them before adding the operation to a queue.
    void addDependency(const std::shared_ptr<Operation>& dependency);
    void removeDependency(const std::shared_ptr<Operation>& dependency);
    // Empty once the operation has finished: it holds its dependencies no longer.
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs on the worker thread once the operation is done, cancelled or not, failed or not,
    // before isFinished turns true.
    void setCompletion(std::function<void()> completion);
    // Why main() ended by a throw; none while it runs, after it returned, or when it never ran.
    std::optional<GWError> error() const;

    void waitUntilFinished() const;
    // False when the timeout passed first.
    bool waitUntilFinished(std::chrono::milliseconds timeout) const;

protected:
    virtual void main() = 0;
    // Runs on the worker thread when main() threw, before the completion: an operation whose
    // owner waits for callbacks of its own delivers them here as a failure.
    virtual void mainDidFail(const GWError&) {}

private:
    friend class OperationQueue;
    struct QueueState;

    std::shared_ptr<QueueState> queueState() const;
    // Dependents start after this operation finished, or when it was cancelled before main().
    bool satisfiesDependents() const;

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> started_{false};  // taken by a worker; main() runs unless cancelled
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<QueuePriority> priority_{QueuePriority::Normal};
    std::atomic<int> qualityOfService_{-1};

    // Guards the fields below. Never held while calling out.
    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    std::string name_;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;  // to wake their queues on finish
    std::function<void()> completion_;
    std::optional<GWError> error_;
    std::weak_ptr<QueueState> queue_;
};

// An operation that runs a block. The block may take the operation, to read isCancelled().
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block);
    explicit BlockOperation(std::function<void(Operation&)> block);
    static std::shared_ptr<BlockOperation> make(std::function<void()> block);
    static std::shared_ptr<BlockOperation> make(std::function<void(Operation&)> block);

protected:
    void main() override;

private:
    std::function<void(Operation&)> block_;
};

// Starts the ready operation with the highest queue priority (the earliest added among
// equals) whenever fewer than maxConcurrentOperationCount run and the queue is not suspended.
// Destroying the queue cancels what has not started and waits for what runs.
class OperationQueue {
public:
    explicit OperationQueue(std::string name, size_t maxConcurrentOperationCount = 0);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;

    // 0 means one per processor. Takes effect at once: a wider queue starts more operations,
    // a narrower one starts none until enough have finished.
    void setMaxConcurrentOperationCount(size_t width);
    size_t maxConcurrentOperationCount() const;
    int qualityOfService() const;
    void setQualityOfService(int qos);

    // An operation joins one queue once, before it has started.
    void addOperation(const std::shared_ptr<Operation>& operation);
    std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);

    // The operations waiting or running, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    size_t operationCount() const;

    void cancelAllOperations();
    // A suspended queue starts nothing new, except that cancelled operations still leave.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    void waitUntilAllOperationsAreFinished();
    // False when the timeout passed first.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<Operation::QueueState> state_;
};

}  // namespace gw
