#pragma once
// The application's logger: one line per call into "Log.log" in the "Logs" folder of the
// application-group container. Levels: 1 (entry points, user actions), 16 (diagnostics),
// 32 (errors).
#include <cstddef>
#include <string>

namespace gw {
enum GWLogLevel : int { kGWLogLevelInfo = 1, kGWLogLevelDebug = 16, kGWLogLevelError = 32 };

// Redirects the log (tests, the photo-library mode). An empty path restores the default.
void setLogOutputPath(const std::string& path);
// The file the log goes to (a helper process appends to the same one).
std::string logOutputPath();
bool logEnabled();
void setLogEnabled(bool enabled);
// The file is rotated when it would grow beyond maxBytes: "Log.log" becomes "Log.1.log" and
// so on, keeping at most maxFiles old files. maxBytes 0 never rotates.
void setLogRotation(size_t maxBytes, size_t maxFiles);
inline constexpr size_t kGWLogDefaultMaxBytes = size_t{5} << 20;
inline constexpr size_t kGWLogDefaultMaxFiles = 3;
// Also echo every line to standard error (developer tools).
void setLogToConsole(bool enabled);
}  // namespace gw

void GWLog(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define GWLOG(level, ...) GWLog((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
