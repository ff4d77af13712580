/*
 * Checks the order, dependency, cancellation, failure and lifetime rules of operation queues
 * against real worker threads. Most queues here are one operation wide, so the order in the log is
 * the order of starting. A test first holds things still, by suspending a queue or by keeping an
 * operation busy at a gate or until it is cancelled, then sets up the state it wants, lets go and
 * waits with a time limit. Results are written by the workers into a RunLog or into locals
 * captured by reference, and are read once that wait has succeeded.
 */
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/parallel.h"
#include "platform/test_sync.h"

using namespace std::chrono_literals;
using gw::QueuePriority;
using gwtest::eventually;
using gwtest::kTimeout;

namespace {

// The order in which operations ran, written from worker threads.
class RunLog {
public:
    void add(const std::string& tag) {
        std::lock_guard lock(mutex_);
        tags_.push_back(tag);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex
    // while workers may still be adding.
    std::vector<std::string> tags() const {
        std::lock_guard lock(mutex_);
        return tags_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> tags_;
};

// A subclass, the way the image manager's operations are written.
class TaggedOperation : public gw::Operation {
public:
    // The log is kept by reference and must outlive any run of the operation; the tests declare it
    // ahead of the queues for that reason.
    TaggedOperation(std::string tag, RunLog& log) : tag_(std::move(tag)), log_(log) {}

protected:
    void main() override { log_.add(tag_); }

private:
    std::string tag_;
    RunLog& log_;
};

// The priority is set before the operation is handed to a queue, so the queue never sees it with
// another one.
std::shared_ptr<TaggedOperation> tagged(const std::string& tag, RunLog& log, QueuePriority p = QueuePriority::Normal) {
    auto op = std::make_shared<TaggedOperation>(tag, log);
    op->setQueuePriority(p);
    return op;
}

}  // namespace

TEST(OperationQueue, StartsHighestPriorityFirstAndFifoWithinAPriority) {
    struct Case {
        const char* tag;
        QueuePriority priority;
    };
    // Sorted by priority this gives c and g, then e, then a and d, then b and h, then f. The pairs
    // share a priority and were added in that order, which is what shows first in, first out.
    const Case added[] = {{"a", QueuePriority::Normal}, {"b", QueuePriority::Low},      {"c", QueuePriority::VeryHigh},
                          {"d", QueuePriority::Normal}, {"e", QueuePriority::High},     {"f", QueuePriority::VeryLow},
                          {"g", QueuePriority::VeryHigh}, {"h", QueuePriority::Low}};
    RunLog log;
    gw::OperationQueue queue("ProcessingQueue", 1);
    // All eight must be waiting before the first is picked; on a running queue "a" could start
    // before "c" had even been added.
    queue.setSuspended(true);
    std::vector<std::shared_ptr<gw::Operation>> ops;
    for (const Case& c : added) {
        ops.push_back(tagged(c.tag, log, c.priority));
        queue.addOperation(ops.back());
    }
    EXPECT_EQ(queue.operations(), ops);  // in added order while waiting
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(log.tags(), (std::vector<std::string>{"c", "g", "e", "a", "d", "b", "h", "f"}));
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, RerankingWhileWaitingTakesEffectAtTheNextStart) {
    RunLog log;
    gw::OperationQueue queue("FaceQueue", 1);
    gwtest::Gate gate;
    auto running = gw::BlockOperation::make([&] {
        log.add("running");
        gate.pass();
    });
    queue.addOperation(running);
    // The only worker has to be inside the gate before x, y and z are added, or one of them could
    // run before its priority is changed.
    ASSERT_TRUE(eventually([&] { return running->isExecuting(); }));

    auto x = tagged("x", log), y = tagged("y", log), z = tagged("z", log);
    for (auto& op : {x, y, z}) queue.addOperation(op);
    z->setQueuePriority(QueuePriority::High);  // the selected photo goes first
    x->setQueuePriority(QueuePriority::Low);
    // Opened after both changes. All three were added as Normal, in the order x, y, z; with z
    // raised and x lowered they must run as z, y, x.
    gate.open();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(log.tags(), (std::vector<std::string>{"running", "z", "y", "x"}));
}

TEST(OperationQueue, DependentStartsOnlyAfterItsDependencyFinished) {
    RunLog log;
    gw::OperationQueue faces("FaceQueue", 1), processing("ProcessingQueue", 1);
    // With this queue suspended the dependency cannot finish, so the dependent stays blocked for
    // as long as the test needs to look at it.
    faces.setSuspended(true);
    auto face = tagged("face", log);
    bool faceFinishedAtStart = false;
    auto process = gw::BlockOperation::make([&] {
        faceFinishedAtStart = face->isFinished();
        log.add("process");
    });
    process->setQueuePriority(QueuePriority::VeryHigh);
    process->addDependency(face);
    // Lowest priority on the same one-wide queue: it can only run if the blocked operation ahead
    // of it does not take up the single place.
    auto later = tagged("later", log, QueuePriority::VeryLow);

    faces.addOperation(face);
    processing.addOperation(process);
    processing.addOperation(later);
    // Had the dependency been ignored, the very-high process would have started before this.
    ASSERT_TRUE(later->waitUntilFinished(kTimeout));
    EXPECT_FALSE(process->isReady());
    EXPECT_FALSE(process->isExecuting() || process->isFinished());

    faces.setSuspended(false);
    ASSERT_TRUE(processing.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(faceFinishedAtStart);
    EXPECT_EQ(log.tags(), (std::vector<std::string>{"later", "face", "process"}));
}

TEST(OperationQueue, CancelledWaitingDependencyReleasesItsDependentWithoutRunning) {
    RunLog log;
    gw::OperationQueue faces("FaceQueue", 1), processing("ProcessingQueue", 1);
    faces.setSuspended(true);
    auto face = tagged("face", log);
    std::atomic<bool> faceCompletion{false};
    face->setCompletion([&] { faceCompletion = true; });
    auto process = tagged("process", log);
    process->addDependency(face);
    faces.addOperation(face);
    processing.addOperation(process);

    // The queue holding this operation is suspended, so no worker will ever start it. The cancel
    // alone must finish it, run its completion and release the dependent, whose tag is then the
    // only one in the log.
    face->cancel();
    ASSERT_TRUE(processing.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(log.tags(), (std::vector<std::string>{"process"}));
    EXPECT_TRUE(faces.waitUntilAllOperationsAreFinished(kTimeout));  // it leaves the suspended queue
    EXPECT_TRUE(face->isFinished());
    EXPECT_TRUE(faceCompletion);  // completions run for cancelled operations too
}

TEST(OperationQueue, DependencyCancelledWhileRunningHoldsItsDependentUntilItReturns) {
    gw::OperationQueue faces("FaceQueue", 1), processing("ProcessingQueue", 1);
    std::atomic<bool> sawCancel{false};
    // Keeps the operation running until the cancel arrives. The result of the wait is ignored, so
    // the flag is read again afterwards to record whether the cancel was really seen.
    auto face = gw::BlockOperation::make([&](gw::Operation& self) {
        eventually([&] { return self.isCancelled(); });
        sawCancel = self.isCancelled();
    });
    std::atomic<bool> faceFinishedAtStart{false};
    auto process = gw::BlockOperation::make([&] { faceFinishedAtStart = face->isFinished(); });
    process->addDependency(face);
    faces.addOperation(face);
    processing.addOperation(process);
    // Cancelling before the work has started would finish the operation without running it, and
    // sawCancel would stay false. The dependent must be held back until the running work has
    // returned, not merely until the cancel.
    ASSERT_TRUE(eventually([&] { return face->isExecuting(); }));

    face->cancel();
    ASSERT_TRUE(processing.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(faceFinishedAtStart);
}

TEST(OperationQueue, AFinishedLinkOfAChainIsReleasedWhileTheNewestLives) {
    // face 1 -> render 1 -> face 2 -> render 2, as an export batch files them: each link
    // waits for the one before. Once finished, a link holds the one before no longer.
    RunLog log;
    gw::OperationQueue faces("FaceQueue", 1), processing("ProcessingQueue", 1);
    auto face1 = tagged("face 1", log);
    auto render1 = tagged("render 1", log);
    auto face2 = tagged("face 2", log);
    auto render2 = tagged("render 2", log);
    render1->addDependency(face1);
    face2->addDependency(render1);
    render2->addDependency(face2);
    // Weak pointers watch the two oldest links without keeping them alive.
    std::weak_ptr<gw::Operation> firstFace = face1, firstRender = render1;
    faces.addOperation(face1);
    processing.addOperation(render1);
    faces.addOperation(face2);
    processing.addOperation(render2);
    ASSERT_TRUE(processing.waitUntilAllOperationsAreFinished(kTimeout));
    // Both queues are waited for, so that neither is still holding a finished link when the
    // pointers are checked.
    ASSERT_TRUE(faces.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(log.tags(), (std::vector<std::string>{"face 1", "render 1", "face 2", "render 2"}));
    // Only render2 is still held by the test. If it kept face2, that would keep render1, which
    // would keep face1, and a long batch would hold all its operations until the last one went.
    face1.reset();
    render1.reset();
    face2.reset();
    EXPECT_TRUE(firstFace.expired());
    EXPECT_TRUE(firstRender.expired());
    EXPECT_TRUE(render2->dependencies().empty());
}

TEST(OperationQueue, CancelAllStopsTheRunningOneAndEmptiesEvenASuspendedQueue) {
    RunLog log;
    gw::OperationQueue queue("ProcessingQueue", 1);
    std::atomic<bool> runningSawCancel{false};
    auto running = gw::BlockOperation::make([&](gw::Operation& self) {
        eventually([&] { return self.isCancelled(); });
        runningSawCancel = self.isCancelled();
    });
    queue.addOperation(running);
    ASSERT_TRUE(eventually([&] { return running->isExecuting(); }));
    // Suspended only after the first operation has started, so p, q and r cannot run and must
    // leave the queue through the cancel alone.
    queue.setSuspended(true);
    std::atomic<int> completions{0};
    std::vector<std::shared_ptr<gw::Operation>> waiting;
    for (const char* tag : {"p", "q", "r"}) {
        waiting.push_back(tagged(tag, log));
        waiting.back()->setCompletion([&] { ++completions; });
        queue.addOperation(waiting.back());
    }

    queue.cancelAllOperations();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(runningSawCancel);
    EXPECT_TRUE(log.tags().empty());
    // One completion for each of p, q and r, although none of them ran; the running operation has
    // no completion to count.
    EXPECT_EQ(completions.load(), 3);
    for (auto& op : waiting) EXPECT_TRUE(op->isCancelled() && op->isFinished());
}

TEST(OperationQueue, WidthChangesTakeEffectWhileOperationsRun) {
    gw::OperationQueue queue("entities", 1);
    gwtest::Gate gate;
    std::atomic<int> active{0}, peak{0};
    // Each operation writes only its own slot, so the vector needs no lock; -1 would show that one
    // never started.
    std::vector<int> activeAtStart(4, -1);
    std::vector<std::shared_ptr<gw::BlockOperation>> ops;
    for (int i = 0; i < 4; ++i) {
        ops.push_back(gw::BlockOperation::make([&, i] {
            const int now = ++active;
            activeAtStart[i] = now;
            // Raises the peak to this count unless another thread has already stored one as high.
            // A failed exchange reloads p, so the loop ends as soon as the stored peak is no
            // longer below now.
            for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
            }
            gate.pass();
            --active;
        }));
        queue.addOperation(ops.back());
    }
    ASSERT_TRUE(eventually([&] { return active == 1; }));
    queue.setMaxConcurrentOperationCount(3);
    ASSERT_TRUE(eventually([&] { return active == 3; }));
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 3u);
    // Narrower again: the fourth starts only once all three have returned.
    queue.setMaxConcurrentOperationCount(1);
    gate.open();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(peak.load(), 3);
    // Each operation lowers the count before it returns, so a fourth that starts after the other
    // three sees 0 and makes it 1. Had it started as soon as the first one left, it could have
    // counted up to 3.
    EXPECT_EQ(activeAtStart[3], 1);
}

TEST(OperationQueue, CompletionRunsAfterMainAndBeforeTheOperationCountsAsFinished) {
    gw::OperationQueue queue("completions", 2);
    // Starts as true, so the test also fails if the completion never runs and leaves it untouched.
    std::atomic<bool> mainRan{false}, finishedInCompletion{true};
    auto op = gw::BlockOperation::make([&] { mainRan = true; });
    op->setCompletion([&] {
        finishedInCompletion = op->isFinished();
        EXPECT_TRUE(mainRan);
    });
    queue.addOperation(op);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(finishedInCompletion);
    EXPECT_FALSE(op->isExecuting());
}

// An operation whose owner waits for a callback of its own, like the image manager's: the
// callback must come even when the work throws, or the owner waits for ever.
class ReportingOperation : public gw::Operation {
public:
    using Report = std::function<void(const std::optional<gw::GWError>& failure)>;
    ReportingOperation(std::function<void()> work, Report report) : work_(std::move(work)), report_(std::move(report)) {}

protected:
    // Work that throws skips the success report, and mainDidFail() sends the failure in its place.
    // The owner thus hears exactly once either way.
    void main() override {
        work_();
        report_(std::nullopt);
    }
    void mainDidFail(const gw::GWError& error) override { report_(error); }

private:
    std::function<void()> work_;
    Report report_;
};

TEST(OperationQueue, WorkThatThrowsCompletesAsAFailureWithItsReason) {
    struct Case {
        const char* name;
        std::function<void()> work;
        std::optional<int64_t> code;
        std::string reason;
    };
    // Running out of memory gets its own code and a fixed text; the other failures share EIO. A
    // standard exception passes on its own message, while a thrown int has none and gets the
    // general wording.
    const std::vector<Case> cases = {
        {"returns", [] {}, std::nullopt, ""},
        {"memory runs short", [] { throw std::bad_alloc(); }, ENOMEM, "there is not enough memory"},
        {"a broken contract", [] { GW_REQUIRE(false, "a row inside the image"); }, EIO, "a row inside the image"},
        {"a library's error", [] { throw std::runtime_error("TIFFReadTile failed"); }, EIO, "TIFFReadTile failed"},
        {"not an exception", [] { throw 42; }, EIO, "an unknown failure"},
    };
    gw::OperationQueue queue("failures", 1);
    for (const auto& c : cases) {
        std::mutex mutex;
        std::vector<std::optional<gw::GWError>> reports;
        auto op = std::make_shared<ReportingOperation>(c.work, [&](const std::optional<gw::GWError>& failure) {
            std::lock_guard lock(mutex);
            reports.push_back(failure);
        });
        std::optional<gw::GWError> seenByCompletion;
        // The failure must already be stored when the completion runs, since this is where an
        // owner would look for it.
        op->setCompletion([&] { seenByCompletion = op->error(); });
        RunLog log;
        auto dependent = tagged("dependent", log);
        dependent->addDependency(op);
        // Added ahead of the operation it depends on, so the single worker has to pass over it
        // first. A dependency that fails must release it just as one that succeeds does.
        queue.addOperation(dependent);
        queue.addOperation(op);
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout)) << c.name;
        // A second report would be as wrong as none: the size is checked before reports[0] is used
        // below.
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].has_value(), c.code.has_value()) << c.name;
        EXPECT_EQ(op->error(), reports[0]) << c.name;
        EXPECT_EQ(seenByCompletion, reports[0]) << c.name;
        if (c.code) {
            EXPECT_EQ(reports[0]->domain, gw::kGWOperationErrorDomain) << c.name;
            EXPECT_EQ(reports[0]->code, *c.code) << c.name;
            EXPECT_EQ(reports[0]->description, c.reason) << c.name;
        }
        // The operations after it go on.
        EXPECT_EQ(log.tags(), std::vector<std::string>{"dependent"}) << c.name;
    }
}

TEST(OperationQueue, ACancelledOperationHasNoFailure) {
    gw::OperationQueue queue("cancelled", 1);
    queue.setSuspended(true);
    bool reported = false;
    auto op = std::make_shared<ReportingOperation>([] { throw std::bad_alloc(); },
                                                   [&](const std::optional<gw::GWError>&) { reported = true; });
    queue.addOperation(op);
    // Cancelled while still waiting, so the throwing work is never entered: there is no report
    // from main() or mainDidFail(), and no error is stored.
    op->cancel();
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_FALSE(reported);
    EXPECT_FALSE(op->error());
}

TEST(OperationQueue, AnOperationJoinsOneQueueOnce) {
    gw::OperationQueue a("a", 1), b("b", 1);
    // Suspended so that the operation is still waiting when it is added again, to its own queue
    // and to another one.
    a.setSuspended(true);
    auto op = gw::BlockOperation::make([] {});
    a.addOperation(op);
    EXPECT_THROW(a.addOperation(op), gw::PreconditionError);
    EXPECT_THROW(b.addOperation(op), gw::PreconditionError);
    // An operation waiting for itself could never become ready, so this is refused when the
    // dependency is added.
    EXPECT_THROW(op->addDependency(op), gw::PreconditionError);
    a.setSuspended(false);
    ASSERT_TRUE(a.waitUntilAllOperationsAreFinished(kTimeout));
    // Having finished does not make an operation free again; work to be repeated needs a new
    // operation.
    EXPECT_THROW(b.addOperation(op), gw::PreconditionError);
}

TEST(OperationQueue, DestructionCancelsWaitingOperationsAndWaitsForRunningOnes) {
    RunLog log;
    std::shared_ptr<gw::Operation> waiting = tagged("waiting", log);
    std::atomic<bool> runningDone{false};
    gwtest::Gate gate;
    std::shared_ptr<gw::BlockOperation> running;
    // The destructor cancels the waiting operation first, then waits for the running one.
    std::thread opener([&] {
        eventually([&] { return waiting->isCancelled(); });
        gate.open();
    });
    {
        gw::OperationQueue queue("short-lived", 1);
        running = queue.addOperation([&] {
            gate.pass();
            runningDone = true;
        });
        queue.addOperation(waiting);
        // The first operation must be running before the block ends, or the destructor could
        // cancel it unstarted. EXPECT lets the test go on to join the opener; returning early from
        // here would destroy a thread that is still joinable, which ends the program.
        EXPECT_TRUE(eventually([&] { return running->isExecuting(); }));
    }
    opener.join();
    EXPECT_TRUE(runningDone);
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(waiting->isCancelled() && waiting->isFinished());
    EXPECT_TRUE(log.tags().empty());
}

TEST(OperationQueue, DefaultWidthIsOnePerProcessor) {
    gw::OperationQueue queue("GWOperationQueue");
    EXPECT_EQ(queue.maxConcurrentOperationCount(), gw::parallelWidth());
}

// An owner such as the image manager may be released last by a completion that runs on one
// of its own queue's workers: that worker cannot join itself.
TEST(OperationQueue, TheLastOwnerMayLetGoFromInsideOneOfItsOperations) {
    // Two handles keep the queue alive: this one and the one inside owner, which the operation
    // resets. Whichever goes last destroys the queue, so when the test lets go first, the
    // destructor runs on one of the queue's own workers.
    auto queue = std::make_shared<gw::OperationQueue>("self-owned", 2);
    auto owner = std::make_shared<std::shared_ptr<gw::OperationQueue>>(queue);
    std::atomic<bool> released{false};
    queue->addOperation([owner, &released] {
        owner->reset();
        // Set only after the reset has returned, so a destructor that hung on its own worker would
        // leave this false and the wait below would fail.
        released = true;
    });
    queue.reset();
    EXPECT_TRUE(eventually([&] { return released.load(); }));
}
