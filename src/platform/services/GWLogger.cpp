/*
 * Applies a property list and an output path to the process-wide log settings, and remembers both
 * paths for the getters.
 */
#include "platform/services/GWLogger.h"

#include "platform/log.h"
#include "platform/property_list.h"

namespace gw {

GWLogger& GWLogger::instance() {
    static GWLogger* logger = new GWLogger;  // lives for the process
    return *logger;
}

void GWLogger::setConfigPath(const std::string& path) {
    configPath_ = path;
    // An empty path is remembered but reads nothing, so the settings in force stay.
    if (path.empty()) return;
    auto config = PropertyList::readFile(path);
    if (!config || !config->isDictionary()) {
        GWLOG(kGWLogLevelError, "Unreadable logger configuration %s", path.c_str());
        return;
    }
    const Value& c = *config;
    auto count = [&](const char* key, size_t fallback) {
        const Value& v = c[key];
        // A missing, non-numeric or negative entry gives the default: -1 falls back, while 0 is
        // passed on as 0.
        return v.isNumber() && v.toDouble() >= 0 ? size_t(v.toUInt()) : fallback;
    };
    setLogRotation(count("MaximumFileSize", kGWLogDefaultMaxBytes), count("MaximumFiles", kGWLogDefaultMaxFiles));
    // Without this key the console setting stays as it is.
    if (c["Console"].isNumber()) setLogToConsole(c["Console"].toBool());
}

void GWLogger::setOutputPath(const std::string& path) {
    outputPath_ = path;
    setLogOutputPath(path);
}

void GWLogger::setEnabled(bool enabled) { setLogEnabled(enabled); }

}  // namespace gw
