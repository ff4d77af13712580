#pragma once
// The logger's set-up: a configuration property list and the output file. The
// configuration's keys (all optional): "MaximumFileSize" (bytes before the
// file is rotated; 0 never rotates), "MaximumFiles" (rotated files kept), "Console" (bool:
// echo lines to standard error).
#include <string>

namespace gw {

class GWLogger {
public:
    static GWLogger& instance();

    // Reads the configuration at once; a missing or unreadable file keeps the defaults
    // (5 MB, 3 files, no console) and is logged.
    void setConfigPath(const std::string& path);
    void setOutputPath(const std::string& path);
    void setEnabled(bool enabled);

    const std::string& configPath() const { return configPath_; }
    const std::string& outputPath() const { return outputPath_; }

private:
    GWLogger() = default;
    std::string configPath_;
    std::string outputPath_;
};

}  // namespace gw
