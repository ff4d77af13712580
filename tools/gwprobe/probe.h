#pragma once
// gwprobe: developer probe. Each capability is a subcommand that prints JSON.
#include <functional>
#include <string>
#include <vector>

namespace gwprobe {

using Command = std::function<int(const std::vector<std::string>& args)>;

struct Registration {
    Registration(const char* name, const char* usage, Command command);
};

// Minimal JSON string escaping for the printed results.
std::string jsonEscape(const std::string& s);

}  // namespace gwprobe
