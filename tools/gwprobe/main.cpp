#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "gw_config.h"
#include "decode/DecodeWorkerPool.h"

namespace gwprobe {
namespace {
struct Entry {
    std::string usage;
    Command command;
};
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}
}  // namespace

Registration::Registration(const char* name, const char* usage, Command command) {
    registry()[name] = Entry{usage, std::move(command)};
}

std::string jsonEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

static Registration versionCommand("version", "version", [](const std::vector<std::string>&) {
    std::printf("{\"name\": \"gwprobe\", \"version\": \"%s\"}\n", GW_VERSION_STRING);
    return 0;
});

}  // namespace gwprobe

int main(int argc, char** argv) {
    auto& commands = gwprobe::registry();
    std::string name = argc > 1 ? argv[1] : "--help";
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::FILE* out = (name == "--help" || name == "-h" || name == "help") ? stdout : stderr;
        std::fprintf(out, "usage: gwprobe COMMAND [ARGS]\ncommands:\n");
        for (const auto& [key, entry] : commands) {
            // Every line starts with the command's name, whether or not its usage repeats it.
            const bool named = entry.usage.compare(0, key.size(), key) == 0 &&
                               (entry.usage.size() == key.size() || entry.usage[key.size()] == ' ');
            std::fprintf(out, "  %s%s%s\n", named ? "" : key.c_str(), named ? "" : " ", entry.usage.c_str());
        }
        return out == stdout ? 0 : 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    // GW_DECODE_IN_PROCESS=1: files are decoded in this process, with no worker (where the
    // worker's sandbox cannot be entered, as under an emulator that refuses seccomp filters).
    if (const char* set = std::getenv("GW_DECODE_IN_PROCESS"); set && std::string(set) == "1")
        gw::DecodeWorkerPool::decodeInThisProcess();
    // A decode worker starts while the command reads its arguments and files.
    if (name != "version")
        if (auto* workers = gw::DecodeWorkerPool::shared()) workers->startWorker();
    int status = 1;
    try {
        status = it->second.command(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "{\"error\": \"%s\"}\n", gwprobe::jsonEscape(e.what()).c_str());
    }
    // No worker outlives the command, and what they used is counted as the command's.
    if (name != "version")
        if (auto* workers = gw::DecodeWorkerPool::shared()) workers->endIdleWorkers();
    return status;
}
