/*
 * Formats printf-style messages and writes them through one spdlog logger. The logger is built on
 * the first message and kept in a mutex-guarded state. Changing the path, rotation or console echo
 * drops it, and the next message builds another with the new settings.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/paths.h"

namespace gw {
namespace {

// The mutex guards the path, the limits and the logger pointer; enabled is atomic because GWLog
// reads it without the lock.
struct LogState {
    std::mutex mutex;
    std::string outputPath;  // empty: default location
    std::shared_ptr<spdlog::logger> logger;
    std::atomic<bool> enabled{true};
    std::atomic<bool> console{false};
    size_t maxBytes = kGWLogDefaultMaxBytes;
    size_t maxFiles = kGWLogDefaultMaxFiles;
};

LogState& state() {
    static LogState* s = new LogState;  // outlives static destructors of callers
    return *s;
}

// Needs s.mutex held by the caller. Settings are read just while building, so a setter must reset
// logger to take effect.
std::shared_ptr<spdlog::logger> loggerLocked(LogState& s) {
    if (s.logger) return s.logger;
    std::vector<spdlog::sink_ptr> sinks;
    const std::string path = s.outputPath.empty() ? (paths::logsDirectory() / "Log.log").string() : s.outputPath;
    try {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (s.maxBytes > 0)
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, s.maxBytes, s.maxFiles));
        else
            sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false));
    } catch (const std::exception& e) {
        // The failure goes to standard error, since the log itself is what failed. The logger is
        // still built and kept without a file sink, so opening is not retried until a setter
        // resets it.
        std::fprintf(stderr, "Glintwell: cannot open log %s: %s\n", path.c_str(), e.what());
    }
    if (s.console) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    s.logger = std::make_shared<spdlog::logger>("glintwell", sinks.begin(), sinks.end());
    s.logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %v");
    // Every message is sent at info, so each line is flushed as it is written.
    s.logger->flush_on(spdlog::level::info);
    return s.logger;
}

}  // namespace

void setLogOutputPath(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.outputPath = path;
    s.logger.reset();
}

std::string logOutputPath() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.outputPath.empty() ? (paths::logsDirectory() / "Log.log").string() : s.outputPath;
}

bool logEnabled() { return state().enabled; }

void setLogEnabled(bool enabled) { state().enabled = enabled; }

void setLogRotation(size_t maxBytes, size_t maxFiles) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.maxBytes = maxBytes;
    s.maxFiles = maxFiles;
    s.logger.reset();
}

void setLogToConsole(bool enabled) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.console = enabled;
    s.logger.reset();
}

}  // namespace gw

// Returns before any formatting when logging is off.
void GWLog(int level, const char* file, int line, const char* function, const char* format, ...) {
    auto& s = gw::state();
    if (!s.enabled) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf, which measures the length, uses up its argument list, so the second one
    // needs a list of its own.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size includes the terminating NUL, which lands on the string's own terminator.
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        // The shared pointer keeps this logger alive after the lock is released, even if a setter
        // on another thread resets the state's.
        logger = gw::loggerLocked(s);
    }
    // The message is passed as an argument, so braces in it are not read as format fields. The
    // level is only printed, not used to filter.
    logger->info("<{}> {}:{} {} {}", level, base ? base + 1 : (file ? file : ""), line, function ? function : "", message);
}
