/*
 * Forwards finished step counts from the kernels to the platform's progress update.
 */
#include "kernels/progressBar.h"

#include "platform/progress.h"

void on_progress_step(int64_t steps) { GWProgressUpdate(steps); }
