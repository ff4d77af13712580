#pragma once
// A FIFO for the readers that must refuse one: a reader that blocks on it waiting for a writer
// is let go after a bound (a writer opens and closes the other end), so that the fault fails
// the test instead of hanging it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace gwtest {

class FifoWatch {
public:
    explicit FifoWatch(std::filesystem::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0644); }

    // Runs read; true when it returned by itself, false when it had to be let go.
    bool returnsWithoutAWriter(const std::function<void()>& read, std::chrono::seconds bound = std::chrono::seconds(10)) {
        bool done = false, released = false;
        std::mutex mutex;
        std::condition_variable cv;
        std::thread watch([&] {
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, bound, [&] { return done; })) return;
            // The reader waits in open(): a writer that comes and goes ends its wait.
            while (!done) {
                lock.unlock();
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    released = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                lock.lock();
            }
        });
        read();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        watch.join();
        return !released;
    }

private:
    std::filesystem::path path_;
};

}  // namespace gwtest
