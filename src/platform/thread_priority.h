#pragma once
// The priority of the threads that decode, analyse, check and render: below the thread that made
// the process (the GUI thread), so that when processors are short the event loop gets one first.
// Every thread of ours but the GUI thread takes it: the serial queues', the global pool's, the
// operation queues' and the parallel loops' workers (whichever arena they join).

namespace gw {

// Lowers the calling thread to the workers' priority, a few steps nicer than the main thread's
// (never above the lowest). Does nothing on the main thread.
void lowerCurrentThreadPriority();

namespace detail {
extern thread_local bool workerPriorityTaken;
}

// lowerCurrentThreadPriority once per thread: cheap enough for each chunk of a parallel loop.
inline void takeWorkerPriority() {
    if (!detail::workerPriorityTaken) {
        lowerCurrentThreadPriority();
        detail::workerPriorityTaken = true;
    }
}

}  // namespace gw
