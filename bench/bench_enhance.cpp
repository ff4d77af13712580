// Fifty real photos (JPEG and PNG of mixed sizes, and the Canon RAW) enhanced and exported
// by `gwprobe enhance` beside darktable-cli exporting the same files, in the same run:
// wall time, photos per second and peak memory of each program, side by side. Then a long
// batch of 24 MP photos (200 by default) the same way: its peak memory must not grow with
// the batch.
//
//   bench_enhance [--gwprobe PATH] [--keep] [--batch N] [--peer-batch N] [--no-mixed]
//
// --peer-batch gives darktable-cli a batch of its own length (the first N photos of ours; 0
// leaves it out), for a long batch whose peer run would not end in the time there is;
// --no-mixed runs the long batch alone.
//
// Both programs run as child processes; their peak RSS comes from wait4. darktable-cli
// takes the folder of the photos at once (its own pipeline with default settings) and
// writes JPEGs; gwprobe writes sRGB JPEGs at quality 0.85.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_whole_job.h"

namespace fs = std::filesystem;

namespace {

using Run = gwbench::ChildRun;
using gwbench::runChild;

std::vector<fs::path> photos() {
    std::vector<fs::path> list;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/share/doc/libdlib19.1/examples/faces", ec))
        if (e.path().extension() == ".jpg") list.push_back(e.path());
    const fs::path skimage = "/usr/lib/python3/dist-packages/skimage/data";
    for (const char* n : {"astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "motorcycle_right.png",
                          "rocket.jpg", "hubble_deep_field.jpg", "retina.jpg", "ihc.png", "coins.png", "camera.png",
                          "grass.png", "brick.png", "gravel.png"})
        list.push_back(skimage / n);
    const fs::path opencv = "/usr/share/doc/opencv-doc/examples/data";
    for (const char* n : {"leuvenA.jpg", "leuvenB.jpg", "aloeL.jpg", "aloeR.jpg", "baboon.jpg", "board.jpg", "fruits.jpg",
                          "building.jpg", "messi5.jpg", "squirrel_cls.jpg", "aero1.jpg", "aero3.jpg", "apple.jpg",
                          "orange.jpg", "butterfly.jpg", "home.jpg", "graf1.png", "basketball1.png", "smarties.png",
                          "rubberwhale1.png", "lena.jpg", "starry_night.jpg", "ela_original.jpg",
                          "licenseplate_motion.jpg", "stuff.jpg", "text_defocus.jpg"})
        list.push_back(opencv / n);
    std::vector<fs::path> present;
    for (const auto& p : list)
        if (fs::is_regular_file(p, ec)) present.push_back(p);
    std::sort(present.begin(), present.end());
    return present;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path gwprobe = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "gwprobe";
    bool keep = false;
    size_t batch = 200;
    std::optional<size_t> peerBatch;
    bool mixed = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gwprobe") == 0 && i + 1 < argc) gwprobe = argv[++i];
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc) batch = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--peer-batch") == 0 && i + 1 < argc) peerBatch = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--no-mixed") == 0) mixed = false;
    }
    const fs::path raw = "/usr/share/doc/rawtran/IMG_5952.CR2";
    auto list = photos();
    const size_t kPhotos = 50;
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_enhance_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "in");
    // Both programs keep their caches and settings in the work folder, not in the home.
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);
    // The photos side by side in one folder (links), the RAW repeated to fill fifty.
    std::vector<std::string> inputs;
    for (size_t i = 0; inputs.size() < kPhotos; ++i) {
        const fs::path source = i < list.size() && inputs.size() < kPhotos - 4 ? list[i] : raw;
        const auto link = work / "in" / (std::to_string(inputs.size()) + "_" + source.filename().string());
        fs::create_symlink(source, link);
        inputs.push_back(link.string());
    }
    if (!fs::exists(raw) || list.size() < kPhotos - 4) {
        std::fprintf(stderr, "missing fixture photos (%zu found)\n", list.size());
        return 1;
    }
    const fs::path big = work / "24mp.jpg";
    if (batch > 0 && !gwbench::write24MPJPEG(big)) {
        std::fprintf(stderr, "cannot write the 24 MP photo\n");
        return 1;
    }
    // The same 24 MP photo under a name of its own for each place in the batch; the peer's
    // batch, when shorter, in a folder of its own.
    std::vector<std::string> batchInputs;
    const size_t peerCount = std::min(peerBatch.value_or(batch), batch);
    fs::create_directories(work / "batch");
    fs::create_directories(work / "peer-batch");
    for (size_t i = 0; i < batch; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        fs::create_symlink(big, work / "batch" / name);
        if (i < peerCount) fs::create_symlink(big, work / "peer-batch" / name);
        batchInputs.push_back((work / "batch" / name).string());
    }
    const bool haveDarktable = gwbench::haveDarktableCli();
    bool ok = true;
    std::printf("%-22s %8s %10s %10s %12s\n", "program", "photos", "wall s", "photos/s", "peak RSS MB");
    auto job = [&](const char* name, const std::vector<std::string>& files, const fs::path& folder, size_t peerFiles) {
        std::vector<std::string> ours{gwprobe.string(), "enhance"};
        ours.insert(ours.end(), files.begin(), files.end());
        const fs::path out = work / (std::string(name) + "-glintwell");
        ours.insert(ours.end(), {"--out", out.string(), "--type", "jpeg"});
        const Run g = runChild(ours, work / (std::string(name) + "-gwprobe.log"));
        fs::remove_all(out);
        Run d;
        const bool peer = haveDarktable && peerFiles > 0;
        if (peer) {
            const fs::path dtOut = work / (std::string(name) + "-darktable");
            fs::create_directories(dtOut);
            d = runChild(gwbench::darktableCommand(folder.string(), (dtOut / "$(FILE_NAME).jpg").string(),
                                                   work / (std::string(name) + "-dtconfig")),
                         work / (std::string(name) + "-darktable.log"));
            fs::remove_all(dtOut);
        }
        auto line = [&](const char* program, const Run& r, size_t count) {
            const std::string label = std::string(program) + " " + name;
            std::printf("%-22s %8zu %10.2f %10.3f %12.1f%s\n", label.c_str(), count, r.seconds,
                        r.seconds > 0 ? double(count) / r.seconds : 0.0, r.peakMB, r.ok ? "" : "  (failed)");
        };
        line("gwprobe", g, files.size());
        if (peer)
            line("darktable-cli", d, peerFiles);
        else if (!haveDarktable)
            std::printf("darktable-cli  not installed: its side is skipped\n");
        std::fflush(stdout);
        ok = ok && g.ok;
    };
    if (mixed) job("mixed", inputs, work / "in", inputs.size());
    if (batch > 0) job("24MP", batchInputs, peerCount < batch ? work / "peer-batch" : work / "batch", peerCount);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f on %ld processors\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    if (!keep) fs::remove_all(work);
    else std::printf("kept %s\n", work.c_str());
    return ok ? 0 : 1;
}
