// The whole job of one photo, as a photographer runs it, beside darktable-cli exporting the
// same file in the same run: a 24 MP JPEG and the 8 MP Canon RAW, each enhanced with its
// built-in preset and written as a JPEG (`gwprobe render --preset auto IN --out OUT.jpg`:
// decode, faces, every group the preset turns on, export).
//
//   bench_speed [--gwprobe PATH] [--runs N] [--keep]
//
// Each program runs as a child process N times (3 by default), the two in turn; the table
// gives the medians of wall time and peak resident memory (wait4), our time over the
// peer's, and whether each goal holds: the time at most half the peer's, and for the 24 MP
// JPEG a peak of at most 1.2 GB. gwprobe's own phases (decode, faces, render, export, in
// milliseconds) follow, also as medians. Before the timed runs, one run of `gwprobe faces`
// makes the compact landmark model in the work folder's cache, as the first use after
// installing does once; its time is printed apart.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench_whole_job.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    fs::path input;
    double peakGoalMB;  // 0: no memory goal
};

// The number after "key": in gwprobe's JSON line; NaN when absent.
double jsonNumber(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

std::string lastLine(const fs::path& log) {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '{') last = line;
    return last;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    const gwbench::ChildRunOptions options = gwbench::parseChildRunOptions(argc, argv);
    const fs::path& gwprobe = options.gwprobe;
    const bool keep = options.keep;
    const int runs = options.runs;
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_speed_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Both programs keep their caches and settings in the work folder, not in the home.
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);
    const fs::path jpeg24 = work / "photo_24mp.jpg";
    if (!gwbench::write24MPJPEG(jpeg24)) {
        std::fprintf(stderr, "cannot write the 24 MP JPEG\n");
        return 1;
    }
    const fs::path raw = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::is_regular_file(raw)) {
        std::fprintf(stderr, "missing %s\n", raw.c_str());
        return 1;
    }
    const std::vector<Case> cases = {{"24 MP JPEG", jpeg24, 1200}, {"8 MP CR2", raw, 0}};
    const auto firstUse = gwbench::runChild({gwprobe.string(), "faces", "/usr/share/doc/rawtran/IMG_5952.png"},
                                            work / "gwprobe_first_use.log");
    std::printf("first use (gwprobe faces, landmark model read and kept in the cache): %.2f s%s\n", firstUse.seconds,
                firstUse.ok ? "" : " (failed)");
    const bool darktable = gwbench::haveDarktableCli();

    bool allOk = true;
    std::printf("%-11s %-14s %8s %12s %8s %s\n", "photo", "program", "wall s", "peak RSS MB", "ratio", "goal");
    std::ostringstream phases;
    for (const Case& c : cases) {
        std::vector<double> ourSeconds, ourPeak, peerSeconds, peerPeak;
        const char* const phaseKeys[] = {"decodeMs", "facesMs", "renderMs", "exportMs"};
        std::vector<std::vector<double>> phaseMs(std::size(phaseKeys));
        bool ourOk = true, peerOk = true;
        for (int r = 0; r < runs; ++r) {
            const std::string tag = std::to_string(&c - cases.data()) + "_" + std::to_string(r);
            const fs::path ourLog = work / ("gwprobe_" + tag + ".log");
            const auto ours = gwbench::runChild({gwprobe.string(), "render", "--preset", "auto", c.input.string(),
                                                 "--out", (work / ("glintwell_" + tag + ".jpg")).string()},
                                                ourLog);
            ourOk = ourOk && ours.ok;
            ourSeconds.push_back(ours.seconds);
            ourPeak.push_back(ours.peakMB);
            const std::string json = lastLine(ourLog);
            for (size_t k = 0; k < phaseMs.size(); ++k) phaseMs[k].push_back(jsonNumber(json, phaseKeys[k]));
            if (!darktable) continue;
            const auto peer = gwbench::runChild(
                gwbench::darktableCommand(c.input.string(), (work / ("darktable_" + tag + ".jpg")).string(),
                                          work / ("dtconfig_" + tag)),
                work / ("darktable_" + tag + ".log"));
            peerOk = peerOk && peer.ok;
            peerSeconds.push_back(peer.seconds);
            peerPeak.push_back(peer.peakMB);
        }
        const double ourS = gwbench::median(ourSeconds), ourMB = gwbench::median(ourPeak);
        allOk = allOk && ourOk;
        std::string goal;
        if (c.peakGoalMB > 0) goal = std::string("peak <= 1.2 GB (1200 MiB): ") + verdict(ourMB <= c.peakGoalMB);
        if (darktable) {
            const double peerS = gwbench::median(peerSeconds), peerMB = gwbench::median(peerPeak);
            const double ratio = peerS > 0 ? ourS / peerS : 0;
            std::printf("%-11s %-14s %8.2f %12.1f %7.2fx time <= 0.5x: %s%s%s%s\n", c.name, "gwprobe", ourS, ourMB,
                        ratio, verdict(ourOk && peerOk && ratio <= 0.5), goal.empty() ? "" : "; ", goal.c_str(),
                        ourOk ? "" : " (failed)");
            std::printf("%-11s %-14s %8.2f %12.1f\n", "", "darktable-cli", peerS, peerMB);
            if (!peerOk) std::printf("%-11s darktable-cli failed: see its logs (--keep)\n", "");
        } else {
            std::printf("%-11s %-14s %8.2f %12.1f %8s %s%s\n", c.name, "gwprobe", ourS, ourMB, "-",
                        goal.empty() ? "-" : goal.c_str(), ourOk ? "" : " (failed)");
        }
        phases << c.name << ": gwprobe phases (median ms):";
        for (size_t k = 0; k < phaseMs.size(); ++k) phases << " " << phaseKeys[k] << " " << gwbench::median(phaseMs[k]);
        phases << "\n";
    }
    if (!darktable) std::printf("darktable-cli is not installed: its side and the time ratios are skipped\n");
    std::printf("%s", phases.str().c_str());
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%d runs each; load average %.2f %.2f %.2f on %ld processors\n", runs, load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    if (keep)
        std::printf("kept %s\n", work.c_str());
    else
        fs::remove_all(work);
    return allOk ? 0 : 1;
}
