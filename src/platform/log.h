#pragma once
// The application's logger: one line per call into "Log.log" in the "Logs" folder of the
// application-group container. Levels: 1 (entry points, user actions), 16 (diagnostics),
// 32 (errors).
#include <string>

namespace gw {
enum GWLogLevel : int { kGWLogLevelInfo = 1, kGWLogLevelDebug = 16, kGWLogLevelError = 32 };

// Redirects the log (tests, the photo-library mode). An empty path restores the default.
void setLogOutputPath(const std::string& path);
void setLogEnabled(bool enabled);
// Also echo every line to standard error (developer tools).
void setLogToConsole(bool enabled);
}  // namespace gw

void GWLog(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define GWLOG(level, ...) GWLog((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
