#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace gw {

namespace detail {
thread_local bool workerPriorityTaken = false;
}

namespace {

// How much nicer than the main thread the workers run. The kernel shares the processor between
// a desktop's sessions first and the threads of one session by weight: at 15 a few dozen busy
// workers weigh less than the GUI thread alone, so beside a build in another session the window
// still gets most of a processor when it wakes, while the workers keep the session's share.
constexpr int kWorkerNiceness = 15;

// The process's own niceness, which its main thread keeps: on Linux the priority of a process
// id is that of its first thread.
int mainThreadNiceness() {
    static const int niceness = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    return niceness;
}

}  // namespace

void lowerCurrentThreadPriority() {
    const auto thread = id_t(::syscall(SYS_gettid));
    // A loop run from the GUI thread lends it to the loop's chunks: it keeps its priority.
    if (thread == id_t(::getpid())) return;
    const int target = std::min(19, mainThreadNiceness() + kWorkerNiceness);
    // Niceness is per thread on Linux, and a thread made by this one inherits it.
    if (::getpriority(PRIO_PROCESS, thread) < target) ::setpriority(PRIO_PROCESS, thread, target);
}

}  // namespace gw
