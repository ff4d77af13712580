#pragma once
// Work handed between threads through a library built without ThreadSanitizer (oneTBB, whose
// task hand-off and join the sanitizer cannot see) is marked for it: what the handing thread
// wrote before handOver(token) is seen by the thread after its takeOver(token). The marks are
// empty in other builds.
#if defined(__SANITIZE_THREAD__)
#define GW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GW_THREAD_SANITIZER 1
#endif
#endif

#include <cstddef>
#include <utility>

#ifdef GW_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void AnnotateNewMemory(const char* file, int line, const volatile void* mem, size_t size);
#endif

namespace gw {

inline void handOver([[maybe_unused]] const void* token) {
#ifdef GW_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void* token) {
#ifdef GW_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// Memory the library's threads wrote last (its join counter, a task's frame) that is used again
// after the join: what they did to it is forgotten, since the join is in the library.
inline void forgetLibraryWrites([[maybe_unused]] const void* memory, [[maybe_unused]] size_t bytes) {
#ifdef GW_THREAD_SANITIZER
    AnnotateNewMemory(__FILE__, __LINE__, memory, bytes);
#endif
}

// The stack below the caller, where a loop's frames held the join counter the library's threads
// wrote last, is fresh memory for the frames that come next.
#ifdef GW_THREAD_SANITIZER
[[gnu::noinline]] inline void forgetDeadStack() {
    constexpr size_t kLoopFrames = 16384;
    const auto* below = static_cast<const char*>(__builtin_frame_address(0)) - kLoopFrames;
    forgetLibraryWrites(below, kLoopFrames);
}
#else
inline void forgetDeadStack() {}
#endif

// State of a task that the library copies into memory of its own and between its threads (a
// loop body split off for another worker): each copy takes its source over before reading it and
// hands itself over once built, and a run takes over the copy it runs before reading it. The
// token is the copy's own address, which a task knows without reading the library's memory.
template <class State>
class HandedOverCopy {
public:
    explicit HandedOverCopy(State state) : state_(std::move(state)) { handOver(this); }
    HandedOverCopy(const HandedOverCopy& other) : state_((gw::takeOver(&other), other.state_)) { handOver(this); }
    HandedOverCopy(HandedOverCopy&& other) noexcept : state_((gw::takeOver(&other), std::move(other.state_))) {
        handOver(this);
    }
    HandedOverCopy& operator=(const HandedOverCopy&) = delete;
    const State& take() const {
        gw::takeOver(this);
        return state_;
    }
    State& take() {
        gw::takeOver(this);
        return state_;
    }
    // At the end of a run, the last use of the copy on its thread: the library frees the copy
    // after its last run and gives its memory to a task of another thread.
    void endRun() const { forgetLibraryWrites(this, sizeof *this); }

private:
    State state_;
};

// The span of one handed-over task: it takes the token over at its start and hands it back at
// its end, also when it throws, so the thread that joins the tasks sees what they wrote.
class HandedOverTask {
public:
    explicit HandedOverTask(const void* token) : token_(token) { takeOver(token_); }
    ~HandedOverTask() { handOver(token_); }
    HandedOverTask(const HandedOverTask&) = delete;
    HandedOverTask& operator=(const HandedOverTask&) = delete;

private:
    const void* token_;
};

// The span of a fork and its join on the handing thread, with itself as the token: hands over
// at its start, takes back what the tasks handed back at its end (also when the join throws).
class ForkJoinMarks {
public:
    ForkJoinMarks() { handOver(this); }
    ~ForkJoinMarks() {
        takeOver(this);
        forgetDeadStack();
    }
    ForkJoinMarks(const ForkJoinMarks&) = delete;
    ForkJoinMarks& operator=(const ForkJoinMarks&) = delete;
};

}  // namespace gw
