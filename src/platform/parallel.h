#pragma once
// Parallel row loops on oneTBB. Nest-safe: a loop inside an iteration of another loop
// runs on the same worker pool (work stealing), so it neither deadlocks nor
// oversubscribes. Deterministic as long as each index writes only its own output. The
// workers run below the GUI thread's priority, in whichever arena they join.
#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/handoff_marks.h"
#include "platform/thread_priority.h"

namespace gw {

// Calls fn(i) for every i in [0, n), spread over the worker threads.
template <class Fn>
void parallelFor(size_t n, Fn&& fn) {
    if (n == 0) return;
    if (n == 1) {
        fn(size_t{0});
        return;
    }
    const ForkJoinMarks joined;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n),
                      [body = HandedOverCopy(std::pair(&fn, &joined))](const tbb::blocked_range<size_t>& r) {
                          takeWorkerPriority();
                          const auto& [loopFn, loopJoined] = body.take();
                          const HandedOverTask task(loopJoined->tokens());
                          for (size_t i = r.begin(); i != r.end(); ++i) (*loopFn)(i);
                          body.endRun();
                      });
}

// Calls fn(begin, end) on disjoint chunks covering [0, n); for loops whose per-index work
// is too small to pay for a call each.
template <class Fn>
void parallelForRange(size_t n, Fn&& fn, size_t grain = 1) {
    if (n == 0) return;
    const ForkJoinMarks joined;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain == 0 ? 1 : grain),
                      [body = HandedOverCopy(std::pair(&fn, &joined))](const tbb::blocked_range<size_t>& r) {
                          takeWorkerPriority();
                          const auto& [loopFn, loopJoined] = body.take();
                          const HandedOverTask task(loopJoined->tokens());
                          (*loopFn)(r.begin(), r.end());
                          body.endRun();
                      });
}

// Number of worker threads the loops may use.
size_t parallelWidth();

}  // namespace gw
