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

// Memory holding the library's own join counter (a task group's wait context, the wait node of
// a loop's frame): its threads release into it with an atomic write as their last act, and the
// joining thread waits on it inside the library, where the sanitizer does not see the read. Every
// atomic in the range is read-acquired here, after the join.
inline void takeOverLibrarySync([[maybe_unused]] const void* memory, [[maybe_unused]] size_t bytes) {
#ifdef GW_THREAD_SANITIZER
    const auto* word = static_cast<const char*>(memory);
    for (size_t at = 0; at + sizeof(int) <= bytes; at += sizeof(int))
        __tsan_acquire(const_cast<char*>(word + at));
#endif
}

// A loop's wait node lives in the frames of the library's loop call, between the stack below the
// caller and the caller's own frame (when the call is inlined): its range is taken over after the
// join, before the caller's next frames use that memory again.
#ifdef GW_THREAD_SANITIZER
[[gnu::noinline]] inline void takeOverLoopFrames(const void* callerFrame) {
    constexpr size_t kLoopFrames = 16384;
    constexpr size_t kCallerFrame = 8192;
    const auto* below = static_cast<const char*>(__builtin_frame_address(0)) - kLoopFrames;
    const auto* above = static_cast<const char*>(callerFrame) + kCallerFrame;
    takeOverLibrarySync(below, size_t(above - below));
}
#else
inline void takeOverLoopFrames(const void*) {}
#endif

// State of a task that the library copies into memory of its own and between its threads (a
// loop body split off for another worker): each copy takes its source over before reading it and
// hands itself over once built, and a run takes over the copy it runs before reading it. The
// token is the copy's own address, which a task knows without reading the library's memory.
template <class State>
class HandedOverCopy {
public:
    explicit HandedOverCopy(State state) : state_((gw::takeOver(this), std::move(state))) { handOver(this); }
    HandedOverCopy(const HandedOverCopy& other) : state_((gw::takeOver(this), gw::takeOver(&other), other.state_)) {
        handOver(this);
    }
    HandedOverCopy(HandedOverCopy&& other) noexcept
        : state_((gw::takeOver(this), gw::takeOver(&other), std::move(other.state_))) {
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
    // after its last run and gives its memory to a task of another thread, whose copy takes
    // over its own address before it writes there.
    void endRun() const { handOver(this); }

private:
    State state_;
};

// The tokens of one fork and its join. The forking thread hands the fork token over before it
// starts tasks; each task takes it over at its start and hands the join token over at its end;
// the joining thread takes the join token over. No task takes over what another handed back, so
// a race between two tasks of one fork stays visible.
class ForkJoinTokens {
public:
    ForkJoinTokens() = default;
    ForkJoinTokens(const ForkJoinTokens&) = delete;
    ForkJoinTokens& operator=(const ForkJoinTokens&) = delete;
    void fork() const { handOver(&fork_); }
    void join() const { takeOver(&join_); }
    const void* forkToken() const { return &fork_; }
    const void* joinToken() const { return &join_; }

private:
    char fork_ = 0;
    char join_ = 0;
};

// The span of one handed-over task: it takes the fork over at its start and hands the join over
// at its end, also when it throws, so the thread that joins the tasks sees what they wrote.
class HandedOverTask {
public:
    explicit HandedOverTask(const ForkJoinTokens& tokens) : join_(tokens.joinToken()) { takeOver(tokens.forkToken()); }
    ~HandedOverTask() { handOver(join_); }
    HandedOverTask(const HandedOverTask&) = delete;
    HandedOverTask& operator=(const HandedOverTask&) = delete;

private:
    const void* join_;
};

// The span of a fork and its join on the handing thread: forks at its start, takes back what the
// tasks handed back at its end (also when the join throws).
class ForkJoinMarks {
public:
    ForkJoinMarks() { tokens_.fork(); }
    ~ForkJoinMarks() {
        tokens_.join();
        takeOverLoopFrames(this);
    }
    ForkJoinMarks(const ForkJoinMarks&) = delete;
    ForkJoinMarks& operator=(const ForkJoinMarks&) = delete;
    const ForkJoinTokens& tokens() const { return tokens_; }

private:
    ForkJoinTokens tokens_;
};

}  // namespace gw
