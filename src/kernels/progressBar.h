#pragma once
#include <cstdint>

// Reports steps of work finished since the last call to the process-wide progress counter.
void on_progress_step(int64_t steps);
