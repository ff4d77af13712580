#pragma once
// Waiting helpers for the concurrency tests: every wait has a timeout, so a fault fails the
// test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace gwtest {

inline constexpr std::chrono::seconds kTimeout{20};

// Polls until the predicate holds; false when the timeout passed first.
inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A door that blocks callers of pass() until open() (or the timeout).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool pass() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kTimeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace gwtest
