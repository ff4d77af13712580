#pragma once
// Process-wide progress counter. Long kernels add the work they finished from any thread;
// when the counter has grown by more than 1 % of the maximum since the last refresh, the
// refresh hook runs (the GUI installs one that posts a bar update to its main thread).
#include <cstdint>
#include <functional>

// Sets the counter and the last refreshed mark to 0; keeps the maximum.
void GWProgressReset();
// Sets the total work expected; 0 means not set.
void GWProgressSetMax(int64_t total);
// Adds the amount atomically; never blocks. No refresh is requested while the maximum is
// not set or no hook is installed.
void GWProgressUpdate(int64_t amount);
int64_t GWProgressGet();
int64_t GWProgressGetMax();
// A long background render starts and ends: the background bars show it when the GUI has
// installed its hooks; nothing happens otherwise.
void GWProgressBeginBackground();
void GWProgressEndBackground();

namespace gw {
// Installs the refresh hook (empty function removes it). It runs on the updating thread and
// must not block: it reads GWProgressGet()/GWProgressGetMax() and posts the bar update.
void setProgressRefreshHook(std::function<void()> hook);
// Installs what begin and end of a background render do (empty functions remove them).
void setBackgroundProgressHooks(std::function<void()> begin, std::function<void()> end);
}  // namespace gw
