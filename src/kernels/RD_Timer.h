#pragma once
// Timing aids on the steady clock, so elapsed times never run backwards.
#include <chrono>
#include <optional>

class RD_Timer {
public:
    void startTimer();
    void stopTimer();
    // end - start; 0 while either moment is missing.
    double timeElapsedInSeconds() const;
    double timeElapsedInMilliseconds() const;
    double timeElapsedInMinutes() const;

private:
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::optional<std::chrono::steady_clock::time_point> end_;
};

// Monotonic time in milliseconds.
double getTimeMS();
