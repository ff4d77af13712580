#pragma once
// The memory limits of the control groups that hold this process (availableMemoryBytes of
// large_buffer.h keeps within them).
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace gw {

// The room the process's own control groups leave it, from the text of /proc/self/cgroup and
// the folder the hierarchies are mounted on: cgroup v2 (memory.max) and v1 (the "memory"
// controller's memory.limit_in_bytes), each level from the process's group up to the root,
// the smallest limit less its group's use (without the clean, unmapped page cache, which the
// kernel drops before it refuses memory). SIZE_MAX without any limit.
size_t cgroupMemoryAvailable(std::string_view selfCgroup, const std::filesystem::path& root);

}  // namespace gw
