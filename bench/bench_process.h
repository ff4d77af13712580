#pragma once
// A benchmark's peer or our own tool run as a child process: wall time and peak resident
// memory (wait4), output into a log file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace gwbench {

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    double peakMB = 0;
};

// Runs the arguments (never through a shell, found on PATH); the output is appended to log
// when append is set, else replaces it.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                         bool append = false) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ChildRun run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The options of the benchmarks that run gwprobe beside a peer program:
// [--gwprobe PATH] [--runs N] [--keep].
struct ChildRunOptions {
    std::filesystem::path gwprobe =
        std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "gwprobe";
    bool keep = false;
    int runs = 3;
};

inline ChildRunOptions parseChildRunOptions(int argc, char** argv) {
    ChildRunOptions o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gwprobe") == 0 && i + 1 < argc) o.gwprobe = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0) o.keep = true;
    }
    return o;
}

}  // namespace gwbench
