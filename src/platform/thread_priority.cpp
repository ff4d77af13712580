#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <tbb/task_scheduler_observer.h>

namespace gw {

namespace {

// The process's own niceness, which its main thread keeps: on Linux the priority of a process
// id is that of its first thread.
int mainThreadNiceness() {
    static const int niceness = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    return niceness;
}

class WorkerPriorityObserver : public tbb::task_scheduler_observer {
public:
    WorkerPriorityObserver() { observe(true); }
    void on_scheduler_entry(bool isWorker) override {
        if (isWorker) lowerCurrentThreadPriority();
    }
};

}  // namespace

void lowerCurrentThreadPriority() {
    const int target = std::min(19, mainThreadNiceness() + kWorkerNiceness);
    const auto thread = id_t(::syscall(SYS_gettid));
    if (::getpriority(PRIO_PROCESS, thread) < target) ::setpriority(PRIO_PROCESS, thread, target);
}

void lowerParallelWorkersPriority() {
    // Lives as long as the process: the loops may run until its end.
    static std::atomic<WorkerPriorityObserver*> observer{new WorkerPriorityObserver};
    (void)observer.load();
}

}  // namespace gw
