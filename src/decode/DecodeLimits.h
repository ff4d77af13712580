#pragma once
// The limits a decode worker puts on itself before it reads a file, so that a file that takes
// over a decoding library can do no more than fail its own photo: a system-call filter and
// Landlock (nothing written, no network), resource limits (no core file, an address space
// behind the program's watch of its memory) and a processor-time budget per request.
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>

namespace gw {

// The limits on writes and network: nothing written (no file created, opened for writing,
// renamed or removed) and no network (no socket but a local one). False with why when the
// system refuses them.
bool enterDecodeSandbox(std::string* why);

// The worker's resource limits, set at its start: no core file, the signals of its limits as
// the kernel sends them, and an address space of memoryBytes and some room (none where 0).
void limitDecodeWorkerResources(size_t memoryBytes);

// A decode's processor time, counted by the kernel: past it the worker ends with SIGXCPU.
class CpuBudget {
public:
    CpuBudget();
    void start(double seconds);
    void stop();

private:
    timer_t timer_{};
    bool armed_ = false;
};

}  // namespace gw
