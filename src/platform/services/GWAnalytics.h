#pragma once
// The analytics module: events are written to the application's log and nowhere else.
// Nothing leaves the machine. Each event is one line: "Analytics event " and a JSON object
// with the scope, the application version and the event's fields.
#include <cstdint>
#include <string>
#include <vector>

namespace gw {

inline constexpr const char* kGWAnalyticsLogPrefix = "Analytics event ";

class GWAnalytics {
public:
    // Events are dropped until this is switched on (the logger's set-up does).
    static void logEvents(bool enabled);
    static bool isLoggingEvents();
    static void analyticsScope(const std::vector<std::string>& scope);
    static void setAppVersion(const std::string& version);
    static void trackEventOnScreen(const std::string& screen, const std::string& category, const std::string& action,
                                   const std::string& label, int64_t value);
};

// Counts saved images for the maker's statistics: here, one log line per image.
class GWStatistics {
public:
    static void imageWasSaved();
};

}  // namespace gw
