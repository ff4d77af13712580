#pragma once
// What the image manager benchmarks share: many distinct photo paths made of a few real
// photos, the process's peak resident memory per phase, and the machine's load.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gwbench {

// count paths in a scratch folder, links to the folder's JPEG files in turn (each is its own
// photo to the image manager); the XDG folders point into the scratch folder too.
struct PhotoLinks {
    std::filesystem::path scratch;
    std::vector<std::string> paths;
    ~PhotoLinks() {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
};

inline bool makePhotoLinks(const std::filesystem::path& folder, size_t count, const char* name, PhotoLinks& links) {
    std::vector<std::filesystem::path> sources;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jpg") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) return false;
    links.scratch = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(links.scratch);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::setenv(v, (links.scratch / v).c_str(), 1);
    for (size_t i = 0; i < count; ++i) {
        const auto link = links.scratch / ("photo" + std::to_string(i) + ".jpg");
        std::filesystem::create_symlink(sources[i % sources.size()], link);
        links.paths.push_back(link.string());
    }
    return true;
}

// Peak resident megabytes since the last reset; the reset makes each phase's own peak visible.
inline double peakAndReset() {
    double peak = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024.0;
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs job(i) for i < count on the given number of threads pulling from one list; answers
// how many jobs answered true.
inline size_t runOnThreads(size_t count, int threads, const std::function<bool(size_t)>& job) {
    std::atomic<size_t> next{0}, succeeded{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                if (job(i)) ++succeeded;
        });
    for (auto& w : workers) w.join();
    return succeeded.load();
}

inline std::string loadAverage() {
    char text[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    text[std::strcspn(text, "\n")] = 0;
    return text;
}

}  // namespace gwbench
