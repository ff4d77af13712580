/*
 * Stores two optional steady-clock readings and derives every unit from their difference in
 * seconds; a separate function reads the clock directly.
 */
#include "kernels/RD_Timer.h"

void RD_Timer::startTimer() { start_ = std::chrono::steady_clock::now(); }

void RD_Timer::stopTimer() { end_ = std::chrono::steady_clock::now(); }

double RD_Timer::timeElapsedInSeconds() const {
    if (!start_ || !end_) return 0.0;
    return std::chrono::duration<double>(*end_ - *start_).count();
}

double RD_Timer::timeElapsedInMilliseconds() const { return timeElapsedInSeconds() * 1000.0; }

double RD_Timer::timeElapsedInMinutes() const { return timeElapsedInSeconds() / 60.0; }

double getTimeMS() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Dividing as double keeps the fraction: 1500000 ns gives 1.5 ms.
    return static_cast<double>(ns.count()) / 1000000.0;
}
