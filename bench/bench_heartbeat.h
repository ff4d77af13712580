#pragma once
// The GUI event loop's heartbeat for the window benchmarks: the longest gap between two 1 ms
// ticks, less the tick. The GUI thread's stack is sampled while a gap grows past 20 ms, and the
// longest gap's stack is printed when the measure ends. Also the event loop run until a
// condition holds, and for a while.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "bench_stall_sampler.h"

namespace gw::bench {

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (now - last_ - 1000000 > worstNs_) {
                worstNs_ = now - last_ - 1000000;
                worstBeatNs_ = sampler_->lastBeatNs();
            }
            last_ = now;
            sampler_->beat();
        });
        clock_.start();
    }
    void start() {
        worstNs_ = 0;
        worstBeatNs_ = 0;
        sampler_ = std::make_unique<StallSampler>();
        sampler_->beat();
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    // The longest stall since start, in ms; with printStacks, the GUI thread's stack during it.
    double stop(bool printStacks = true) {
        // The gap up to now counts too (a stall that has not ended yet).
        worstNs_ = std::max(worstNs_, clock_.nsecsElapsed() - last_ - 1000000);
        timer_.stop();
        sampler_->beat();
        if (printStacks && worstNs_ > 50000000 && worstBeatNs_ != 0) {
            std::printf("longest stall %.1f ms; the GUI thread's stack during it:\n", double(worstNs_) / 1e6);
            sampler_->printStall(worstBeatNs_, 20);
            std::fflush(stdout);
        }
        sampler_.reset();  // its watcher wakes every millisecond: gone before an idle measure
        return double(worstNs_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, worstNs_ = 0;
    int64_t worstBeatNs_ = 0;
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
