// The Canon EOS 30D RAW file (8.2 MP) decoded beside its peer in the same run:
//
//   decode:  `gwprobe decode CR2` (LibRaw with the highlight step, float conversion, the
//            uncorrected copy and the three corrections) against `dcraw_emu -w -T` (LibRaw's
//            own processing with the camera white balance, written as a 16-bit TIFF).
//   dng-*:   the same camera's mosaic written as a DNG (the test files' writer), uncompressed,
//            lossless JPEG and Deflate, `gwprobe decode DNG` (this system's DNG reader) against
//            `dcraw_emu -w -T` on the same file (Debian's LibRaw has no Deflate: its peer reads
//            the uncompressed file of the same mosaic).
// The whole enhancement of the same file beside darktable-cli is bench_speed's.
//
//   bench_raw [--gwprobe PATH] [--runs N] [--keep]
//
// Every program runs as a child process; time is the median wall time of N runs (3 unless
// told), beside the median CPU time, memory the largest peak RSS (wait4) of the runs. The runs of a pair alternate so
// that load changes touch both sides alike. Ratios are printed beside their goals.
// gwprobe waits for its decode worker before it ends: its CPU time holds the worker's, and its
// peak is the larger of the two processes' (they run side by side: the sum is more).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "image/dng_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* kCR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

using Run = gwbench::ChildRun;

struct Summary {
    bool ok = true;
    double medianSeconds = 0, medianCPUSeconds = 0, peakMB = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Summary summarise(const std::vector<Run>& runs) {
    Summary s;
    std::vector<double> times, cpu;
    for (const Run& r : runs) {
        s.ok = s.ok && r.ok;
        times.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        s.peakMB = std::max(s.peakMB, r.peakMB);
    }
    s.ok = s.ok && !times.empty();
    s.medianSeconds = median(times);
    s.medianCPUSeconds = median(cpu);
    return s;
}

// Runs ours and the peer alternately, runs times each (before each run, prepare clears outputs).
void comparePair(const char* job, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                 const char* peerName, int runs, const fs::path& work, double timeGoal, double memoryGoal,
                 const std::function<void()>& prepare) {
    std::vector<Run> a, b;
    for (int i = 0; i < runs; ++i) {
        prepare();
        a.push_back(gwbench::runChild(ours, work / (std::string(job) + "_gwprobe.log"), true));
        prepare();
        b.push_back(gwbench::runChild(peer, work / (std::string(job) + "_peer.log"), true));
    }
    const Summary g = summarise(a), p = summarise(b);
    auto line = [&](const char* program, const Summary& s) {
        std::printf("%-10s %-10s %8.3f s %8.3f s %9.1f MB%s\n", job, program, s.medianSeconds, s.medianCPUSeconds,
                    s.peakMB, s.ok ? "" : "  (failed)");
    };
    line("gwprobe", g);
    line(peerName, p);
    if (g.ok && p.ok && p.medianSeconds > 0 && p.peakMB > 0) {
        std::printf("%-10s time ratio %.2f (goal <= %.2f), CPU ratio %.2f", job, g.medianSeconds / p.medianSeconds, timeGoal,
                    g.medianCPUSeconds / p.medianCPUSeconds);
        if (memoryGoal > 0)
            std::printf(", memory ratio %.2f (goal <= %.2f)", g.peakMB / p.peakMB, memoryGoal);
        else
            std::printf(", memory ratio %.2f", g.peakMB / p.peakMB);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const gwbench::ChildRunOptions options = gwbench::parseChildRunOptions(argc, argv);
    const fs::path& gwprobe = options.gwprobe;
    const bool keep = options.keep;
    const int runs = options.runs;
    if (!fs::exists(kCR2)) {
        std::printf("%s missing (package rawtran-doc)\n", kCR2);
        return 0;
    }
    if (!fs::exists(gwprobe)) {
        std::printf("%s missing (build the tools)\n", gwprobe.c_str());
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_raw_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "in");
    // dcraw_emu writes its TIFF beside its input: the input is a link in the work folder.
    const fs::path link = work / "in" / "IMG_5952.CR2";
    fs::create_symlink(kCR2, link);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);
    auto have = [](const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
    };
    std::printf("%-10s %-10s %10s %10s %12s\n", "job", "program", "wall", "CPU", "peak RSS");
    if (have("dcraw_emu")) {
        comparePair("decode", {gwprobe.string(), "decode", link.string()}, {"dcraw_emu", "-w", "-T", link.string()},
                    "dcraw_emu", runs, work, 1.15, 2.0, [&] { fs::remove(work / "in" / "IMG_5952.CR2.tiff"); });
        fixtures::DNGOptions options;
        if (fixtures::cameraMosaic(kCR2, options)) {
            const std::pair<const char*, fixtures::DNGCompression> kinds[] = {
                {"dng-none", fixtures::DNGCompression::none},
                {"dng-ljpeg", fixtures::DNGCompression::losslessJPEG},
                {"dng-deflate", fixtures::DNGCompression::deflate}};
            const fs::path uncompressed = work / "in" / "dng-none.dng";
            for (const auto& [job, compression] : kinds) {
                const fs::path dng = work / "in" / (std::string(job) + ".dng");
                options.compression = compression;
                fixtures::writeDNG(dng, options);
                const fs::path peerInput = compression == fixtures::DNGCompression::deflate ? uncompressed : dng;
                const fs::path tiff = peerInput.string() + ".tiff";
                comparePair(job, {gwprobe.string(), "decode", dng.string()},
                            {"dcraw_emu", "-w", "-T", peerInput.string()}, "dcraw_emu", runs, work, 1.0, 2.0,
                            [&] { fs::remove(tiff); });
            }
        }
    } else {
        std::printf("dcraw_emu not installed (package libraw-bin): the decode pairs are skipped\n");
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f on %ld processors\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    if (!keep) fs::remove_all(work);
    else std::printf("kept %s\n", work.c_str());
    return 0;
}
