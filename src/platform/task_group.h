#pragma once
// A oneTBB task group whose run, when it cannot start the task, says so instead of throwing:
// oneTBB counts a task before it allocates it, so a failed allocation would leave every later
// wait (and the group's destructor) waiting for a task that never runs.
#include <utility>

#include <tbb/task_group.h>

namespace gw {

class TaskGroup : public tbb::task_group {
public:
    template <class F>
    bool tryRun(F&& f) noexcept {
        try {
            run(std::forward<F>(f));
            return true;
        } catch (...) {
            m_wait_ctx.release();
            return false;
        }
    }
};

}  // namespace gw
