/*
 * Keeps one process-wide progress count, its maximum and the count at which a refresh was last
 * requested, all in atomics. Updates add to the count and call the refresh hook on the updating
 * thread once progress has moved far enough since that mark. Begin and end calls only run their
 * own hooks and leave the counters alone.
 */
#include "platform/progress.h"

#include <atomic>
#include <memory>

namespace {
std::atomic<int64_t> sCurrentProgress{0};
std::atomic<int64_t> sMaxProgress{0};
std::atomic<int64_t> sLastFiredProgress{0};

using Hook = std::function<void()>;
std::atomic<std::shared_ptr<const Hook>>& refreshHook() {
    static std::atomic<std::shared_ptr<const Hook>> hook;
    return hook;
}
std::atomic<std::shared_ptr<const Hook>>& beginHook() {
    static std::atomic<std::shared_ptr<const Hook>> hook;
    return hook;
}
std::atomic<std::shared_ptr<const Hook>>& endHook() {
    static std::atomic<std::shared_ptr<const Hook>> hook;
    return hook;
}
// The loaded shared pointer keeps the hook alive during the call, even when another thread
// replaces it meanwhile.
void runHook(std::atomic<std::shared_ptr<const Hook>>& slot) {
    if (auto hook = slot.load(std::memory_order_acquire); hook && *hook) (*hook)();
}
// An empty function becomes a null pointer, so setting one removes the hook.
std::shared_ptr<const Hook> held(std::function<void()> hook) {
    return hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}
}  // namespace

// The mark goes back with the count; left at its old value, it would hold back refreshes until the
// new count had passed it. The maximum stays as it was.
void GWProgressReset() {
    sCurrentProgress.store(0, std::memory_order_relaxed);
    sLastFiredProgress.store(0, std::memory_order_relaxed);
}

void GWProgressSetMax(int64_t total) { sMaxProgress.store(total, std::memory_order_relaxed); }

void GWProgressUpdate(int64_t amount) {
    sCurrentProgress.fetch_add(amount, std::memory_order_relaxed);
    const int64_t max = sMaxProgress.load(std::memory_order_relaxed);
    // An unset maximum would request a refresh on every call; nobody could show it.
    if (max <= 0) return;
    const int64_t counter = sCurrentProgress.load(std::memory_order_relaxed);
    const int64_t mark = sLastFiredProgress.load(std::memory_order_relaxed);
    const double r = static_cast<double>(counter - mark) / static_cast<double>(max);
    // Fires only above one percent of the maximum. With a maximum of 1000 and a mark of 0, a count
    // of 10 gives 0.01 and stays quiet; 11 fires and becomes the mark, so the next refresh comes
    // at 22.
    if (!(r > 0.01)) return;
    sLastFiredProgress.store(counter, std::memory_order_relaxed);
    runHook(refreshHook());
}

void GWProgressBeginBackground() { runHook(beginHook()); }

void GWProgressEndBackground() { runHook(endHook()); }

int64_t GWProgressGet() { return sCurrentProgress.load(std::memory_order_relaxed); }

int64_t GWProgressGetMax() { return sMaxProgress.load(std::memory_order_relaxed); }

namespace gw {
void setProgressRefreshHook(std::function<void()> hook) {
    refreshHook().store(held(std::move(hook)), std::memory_order_release);
}

void setBackgroundProgressHooks(std::function<void()> begin, std::function<void()> end) {
    beginHook().store(held(std::move(begin)), std::memory_order_release);
    endHook().store(held(std::move(end)), std::memory_order_release);
}
}  // namespace gw
