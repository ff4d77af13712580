/*
 * Starts a child process directly from an argument list and hands its process id to a detached
 * thread, which waits for the exit and passes the status to the callback. The caller gets start
 * errors as the return value and never blocks on the child. A separate search through PATH tells
 * whether a program can be found before anyone tries to launch it.
 */
#include "platform/process_launch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace gw {

std::optional<GWError> launchProcess(const std::vector<std::string>& arguments,
                                     std::function<void(int exitStatus)> finished) {
    if (arguments.empty() || arguments[0].empty()) return GWError{"com.kestrova.glintwell.process", EINVAL, "no program"};
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments, which must stay unchanged until the spawn
    // call returns; the closing null marks the end of the list.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
        return GWError{"com.kestrova.glintwell.process", err, "cannot start " + arguments[0] + ": " + std::strerror(err)};
    // Someone has to reap the child; a detached waiter does, and reports when asked to.
    std::thread([pid, finished = std::move(finished)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (finished) finished(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return std::nullopt;
}

bool programInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return false;
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / name;
        // An empty entry has end equal to start and is skipped. For "/bin:/usr/bin" the entries
        // start at 0 and 5; start then becomes 14, past the size of 13, and the loop ends.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace gw
