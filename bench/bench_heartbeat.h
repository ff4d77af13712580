#pragma once
// The GUI event loop's heartbeat for the window benchmarks: the longest wait of an event that
// comes from outside the process, as the window system's input does: a thread writes to a pipe
// every 2 ms and the GUI thread's notifier reads it; the wait is from the oldest unread write to
// the read. Beside it the longest gap between two 1 ms timer ticks, less the tick (the toolkit
// runs timers at idle priority once one has fired, so a gap can be longer than any input would
// wait). And a control: the longest oversleep of a plain thread of the GUI thread's priority that
// sleeps 1 ms at a time, which is what the machine alone adds to any wait (a busy virtual
// machine's processors stall now and then). The GUI thread's stack is sampled while an event waits past 20 ms, and the longest
// wait's stack is printed when the measure ends. Also the event loop run until a condition
// holds, and for a while.
//
// To look closer: GW_STALL_PRINT_MS=N prints the stack of a longest wait over N ms (50 unless
// set), GW_STALL_STACKS=1 every sample's whole stack with it, and GW_TRACE_POKES=1 each wait
// over 3 ms as it ends, on the steady clock, to set beside the program's own timings.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "bench_stall_sampler.h"

namespace gw::bench {

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worstTimerGapNs_ = std::max(worstTimerGapNs_, now - lastTick_ - 1000000);
            lastTick_ = now;
        });
        clock_.start();
        if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onPoke(); });
    }
    ~Heartbeat() {
        stopPoking();
        notifier_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    void start() {
        worstWaitNs_ = worstTimerGapNs_ = 0;
        worstBeatNs_ = 0;
        sampler_ = std::make_unique<StallSampler>();
        sampler_->beat();
        lastTick_ = clock_.nsecsElapsed();
        timer_.start();
        oldestUnread_.store(0);
        notifier_->setEnabled(true);
        poking_.store(true);
        poker_ = std::thread([this] { poke(); });
        worstOversleepNs_.store(0);
        control_ = std::thread([this] { sleepInTurns(); });
    }
    // The longest wait of an outside event since start, in ms; with printStacks, the GUI thread's
    // stack during it.
    double stop(bool printStacks = true) {
        stopPoking();
        // A write still unread counts too (a stall that has not ended yet).
        if (const int64_t unread = oldestUnread_.load(); unread != 0)
            worstWaitNs_ = std::max(worstWaitNs_, StallSampler::nowNs() - unread);
        worstTimerGapNs_ = std::max(worstTimerGapNs_, clock_.nsecsElapsed() - lastTick_ - 1000000);
        timer_.stop();
        notifier_->setEnabled(false);
        drain();
        sampler_->beat();
        const char* printMs = std::getenv("GW_STALL_PRINT_MS");
        const int64_t printNs = printMs ? int64_t(std::atof(printMs) * 1e6) : 50000000;
        if (printStacks && worstWaitNs_ > printNs && worstBeatNs_ != 0) {
            std::printf("longest wait %.1f ms (sent at %.1f ms); the GUI thread's stack during it:\n",
                        double(worstWaitNs_) / 1e6, double(worstSentNs_) / 1e6);
            sampler_->printStall(worstBeatNs_, 20);
            std::fflush(stdout);
        }
        sampler_.reset();  // its watcher wakes every millisecond: gone before an idle measure
        return double(worstWaitNs_) / 1e6;
    }
    // The longest gap between two timer ticks of the last measure, in ms.
    double timerGap() const { return double(worstTimerGapNs_) / 1e6; }
    // The control's longest oversleep during the last measure, in ms.
    double machineGap() const { return double(worstOversleepNs_.load()) / 1e6; }

private:
    void poke() {
        while (poking_.load()) {
            int64_t expected = 0;
            oldestUnread_.compare_exchange_strong(expected, StallSampler::nowNs());
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(pipe_[1], &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void sleepInTurns() {
        int64_t last = StallSampler::nowNs();
        while (poking_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int64_t now = StallSampler::nowNs();
            if (now - last - 1000000 > worstOversleepNs_.load()) worstOversleepNs_.store(now - last - 1000000);
            last = now;
        }
    }
    void stopPoking() {
        poking_.store(false);
        if (poker_.joinable()) poker_.join();
        if (control_.joinable()) control_.join();
    }
    void drain() {
        char bytes[256];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
    }
    void onPoke() {
        drain();
        const int64_t sent = oldestUnread_.exchange(0);
        if (sent == 0) return;
        const int64_t wait = StallSampler::nowNs() - sent;
        if (tracePokes_ && wait > 3000000)
            std::fprintf(stderr, "POKE %.1f read after %.1f\n", double(StallSampler::nowNs()) / 1e6, double(wait) / 1e6);
        if (wait > worstWaitNs_) {
            worstWaitNs_ = wait;
            worstBeatNs_ = sampler_->lastBeatNs();
            worstSentNs_ = sent;
        }
        sampler_->beat();
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0, worstTimerGapNs_ = 0;
    int64_t worstWaitNs_ = 0, worstBeatNs_ = 0, worstSentNs_ = 0;
    const bool tracePokes_ = std::getenv("GW_TRACE_POKES") != nullptr;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::atomic<bool> poking_{false};
    std::atomic<int64_t> oldestUnread_{0};
    std::thread poker_;
    std::atomic<int64_t> worstOversleepNs_{0};
    std::thread control_;
    std::unique_ptr<StallSampler> sampler_;
};

// Runs the event loop until fn holds or the bound passes; answers whether it held.
inline bool runUntil(const std::function<bool()>& fn, double boundSeconds) {
    QElapsedTimer t;
    t.start();
    while (!fn()) {
        if (t.elapsed() > qint64(boundSeconds * 1000)) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

}  // namespace gw::bench
