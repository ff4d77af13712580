#pragma once
// Command-line options that the GUI toolkit reads as instructions to load code:
// "-platformpluginpath <dir>", "-platform <name>", "-plugin <name>" and "-style <path>", also
// written with "--" or "=value". A host photo manager never needs them, so the launcher drops
// them and the application ignores them in plug-in mode. Header-only: the launcher includes it
// without linking the platform library.
#include <string>
#include <vector>

namespace gw {

// How many arguments from `i` on form such an option (0 when arguments[i] is none).
inline size_t toolkitCodeOptionLength(const std::vector<std::string>& arguments, size_t i) {
    std::string arg = arguments[i];
    if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        inlineValue = true;
    }
    const bool hasNext = i + 1 < arguments.size();
    if (arg == "-platformpluginpath" || arg == "-platform" || arg == "-plugin") return inlineValue || !hasNext ? 1 : 2;
    if (arg == "-style") {
        if (!inlineValue) {
            if (!hasNext) return 1;
            value = arguments[i + 1];
        }
        if (value.find('/') == std::string::npos) return 0;  // a style by name is harmless
        return inlineValue ? 1 : 2;
    }
    return 0;
}

inline std::vector<std::string> withoutToolkitCodeOptions(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (const size_t drop = toolkitCodeOptionLength(arguments, i)) {
            i += drop - 1;
            continue;
        }
        out.push_back(arguments[i]);
    }
    return out;
}

}  // namespace gw
