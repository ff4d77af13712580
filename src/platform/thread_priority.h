#pragma once
// The priority of the threads that decode, analyse and render: below the thread that made the
// process (the GUI thread), so that when processors are short the event loop gets one first.

namespace gw {

// How much nicer than the main thread the workers run.
inline constexpr int kWorkerNiceness = 5;

// Lowers the calling thread to the workers' priority (never above the lowest).
void lowerCurrentThreadPriority();
// The parallel loops' worker threads take the workers' priority when they join in; once per
// process.
void lowerParallelWorkersPriority();

}  // namespace gw
