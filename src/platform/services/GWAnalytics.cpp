/*
 * Turns each tracked event into one JSON line in the application's log, as long as logging is
 * switched on. The switch, the scope and the version sit in one process-wide state: the switch is
 * atomic and read without a lock, while the mutex guards the other two. Both are read when an
 * event is tracked, so changing them affects later events only.
 */
#include "platform/services/GWAnalytics.h"

#include <atomic>
#include <mutex>

#include "platform/log.h"
#include "platform/value.h"

namespace gw {
namespace {

struct AnalyticsState {
    std::mutex mutex;
    std::atomic<bool> enabled{false};
    std::vector<std::string> scope;
    std::string version;
};

AnalyticsState& state() {
    // Allocated once and not deleted, so an event tracked while the process exits still finds a
    // live mutex.
    static AnalyticsState* s = new AnalyticsState;
    return *s;
}

}  // namespace

void GWAnalytics::logEvents(bool enabled) { state().enabled = enabled; }
bool GWAnalytics::isLoggingEvents() { return state().enabled; }

void GWAnalytics::analyticsScope(const std::vector<std::string>& scope) {
    std::lock_guard lock(state().mutex);
    state().scope = scope;
}

void GWAnalytics::setAppVersion(const std::string& version) {
    std::lock_guard lock(state().mutex);
    state().version = version;
}

void GWAnalytics::trackEventOnScreen(const std::string& screen, const std::string& category, const std::string& action,
                                     const std::string& label, int64_t value) {
    auto& s = state();
    if (!s.enabled) return;
    ValueDictionary event{{"screen", screen}, {"category", category}, {"action", action}, {"label", label},
                          {"value", Value(value)}};
    {
        // Held only while scope and version are copied; building the JSON and logging happen after
        // release.
        std::lock_guard lock(s.mutex);
        ValueArray scope(s.scope.begin(), s.scope.end());
        event["scope"] = Value(std::move(scope));
        event["version"] = s.version;
    }
    const std::string line = Value(std::move(event)).toJSON();
    GWLOG(kGWLogLevelInfo, "%s%s", kGWAnalyticsLogPrefix, line.c_str());
}

void GWStatistics::imageWasSaved() { GWLOG(kGWLogLevelInfo, "Statistics: image was saved"); }

}  // namespace gw
