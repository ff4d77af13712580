// Fifty real photos (JPEG and PNG of mixed sizes, and the Canon RAW) enhanced and exported
// by `gwprobe enhance` beside darktable-cli exporting the same files, in the same run:
// wall time, photos per second and peak memory of each program, side by side. Then a long
// batch of 24 MP photos (200 by default) the same way: its peak memory must not grow with
// the batch.
//
//   bench_enhance [--gwprobe PATH] [--keep] [--batch N] [--peer-batch N] [--no-mixed]
//   bench_enhance --folders [--long] [--gwprobe PATH] [--keep]
//
// --peer-batch gives darktable-cli a batch of its own length (the first N photos of ours; 0
// leaves it out), for a long batch whose peer run would not end in the time there is;
// --no-mixed runs the long batch alone.
//
// --folders runs the batches a user hands over instead: 40 photos of 2 to 16 MP (several real
// pictures enlarged to JPEGs, and the Canon RAW twice), and with --long 200 of 2 to 24 MP; each
// through `gwprobe enhance`, through the window's export (the app object, its source manager
// given the folder, the export manager's disk export into a folder, in a child of this
// program: the export alone is timed, once the gallery has rendered) and darktable-cli on the
// same folder: wall time, CPU time (with the decode workers), cores busy over the cores this
// process may use (run it under taskset), peak memory.
//
// Both programs run as child processes; their peak RSS comes from wait4. darktable-cli
// takes the folder of the photos at once (its own pipeline with default settings) and
// writes JPEGs; gwprobe writes sRGB JPEGs at quality 0.85.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "app/GWExportManager.h"
#include "app/GWImageExportOptions.h"
#include "bench_photos.h"
#include "bench_whole_job.h"
#include "platform/queue.h"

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

// The user and system seconds of this process, of its children waited for, and of the children
// still running (the decode workers).
double cpuSecondsWithWorkers() {
    auto seconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    double total = seconds(self) + seconds(children);
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (long pid; list >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t end = text.rfind(')');
            if (end == std::string::npos) continue;
            std::istringstream fields(text.substr(end + 2));
            std::string field;
            double utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14) utime = std::atof(field.c_str());
                if (i == 15) stime = std::atof(field.c_str());
            }
            total += (utime + stime) / tick;
        }
    }
    return total;
}

// The window's export of every photo of a folder into out: the folder given to the source
// manager (the gallery renders it), then, once at rest, the export panel's disk export,
// answered with the out folder, JPEG, 8 bits. Writes "wall cpu peakMB written" to result.
int windowExport(const fs::path& folder, const fs::path& out, const fs::path& result) {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(folder)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    fs::create_directories(out);
    auto app = gw::GWApp::instance();
    auto manager = gw::GWApp::processManager();
    gw::GWApp::sourceManager()->setImagesPaths(paths);
    if (!manager->waitUntilIdle(std::chrono::minutes(30))) return 1;
    struct Receiver : gw::GWExportProgressUpdatable {
        void updateProgress(uint64_t, uint64_t) override {}
        void onExportFinished(gw::GWExportManagable&) override { ended = true; }
        void onExportCanceled(gw::GWExportManagable&) override { ended = true; }
        bool ended = false;
    };
    auto exporter = gw::GWExportManager::create(manager);
    auto receiver = std::make_shared<Receiver>();
    exporter->setProgressUpdater(receiver);
    gwbench::answerExportDialogWithFolder(*exporter, out);
    exporter->prepareExportPaths(paths);
    gwbench::peakAndReset();
    const double cpuBefore = cpuSecondsWithWorkers();
    const auto start = std::chrono::steady_clock::now();
    exporter->exportWithType(gw::GWExportTypeDisk);
    if (!gw::mainQueue().runUntil([&] { return receiver->ended; }, std::chrono::hours(2))) return 1;
    const double wall = gwbench::msSince(start) / 1000.0;
    const double cpu = cpuSecondsWithWorkers() - cpuBefore;
    const double peak = gwbench::peakAndReset();
    size_t written = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++written;
    std::ofstream(result) << wall << " " << cpu << " " << peak << " " << written << "\n";
    std::fflush(stdout);
    // The facade and its queues live for the whole process, as in the program.
    std::_Exit(written == paths.size() ? 0 : 1);
}

// The folders a user hands over: count photos cycling through the sizes (megapixels at 3:2)
// and a few real pictures, every twentieth the Canon RAW.
bool makeFolder(const fs::path& folder, size_t count, const std::vector<double>& megapixels) {
    const fs::path skimage = "/usr/lib/python3/dist-packages/skimage/data";
    const std::vector<fs::path> pictures = {gwbench::kRAWRendering, skimage / "astronaut.png", skimage / "chelsea.png",
                                            skimage / "coffee.png", skimage / "motorcycle_left.png",
                                            "/usr/share/doc/libdlib19.1/examples/faces/2008_002470.jpg"};
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) {
        if (i % 20 == 7) {
            // A copy, not a link: a program may take links to one file as one photo.
            fs::copy_file("/usr/share/doc/rawtran/IMG_5952.CR2", folder / ("photo" + std::to_string(i) + ".CR2"));
            continue;
        }
        const double mp = megapixels[i % megapixels.size()];
        const int width = int(std::sqrt(mp * 1e6 * 1.5)), height = int(double(width) / 1.5);
        const fs::path made = folder.parent_path() / ("made_" + std::to_string(i % (megapixels.size() * pictures.size())) + ".jpg");
        if (!fs::exists(made) &&
            !gwbench::writeEnlargedJPEG(made, width, height, pictures[(i / megapixels.size() + i) % pictures.size()]))
            return false;
        fs::copy_file(made, folder / ("photo" + std::to_string(i) + ".jpg"));
    }
    return true;
}

int folders(const fs::path& self, const fs::path& gwprobe, bool longBatch, bool keep) {
    const fs::path work = fs::temp_directory_path() / ("glintwell_bench_folders_" + std::to_string(getpid()));
    fs::remove_all(work);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        setenv(v, (work / "home" / v).c_str(), 1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const int cores = CPU_COUNT(&allowed);
    struct Batch {
        const char* name;
        size_t count;
        std::vector<double> megapixels;
    };
    std::vector<Batch> batches = {{"40 of 2-16 MP", 40, {2, 4, 6, 8, 10, 12, 16, 3, 5, 7}}};
    if (longBatch) batches.push_back({"200 of 2-24 MP", 200, {2, 4, 6, 8, 12, 16, 20, 24, 3, 10}});
    std::printf("%d cores allowed; load %s\n", cores, gwbench::loadAverage().c_str());
    std::printf("%-16s %-16s %8s %8s %10s %8s %12s %8s\n", "batch", "program", "wall s", "CPU s", "cores busy",
                "busy %", "peak MB", "x peer");
    bool ok = true;
    for (size_t b = 0; b < batches.size(); ++b) {
        const Batch& batch = batches[b];
        const fs::path in = work / ("batch" + std::to_string(b)) / "in";
        if (!makeFolder(in, batch.count, batch.megapixels)) {
            std::fprintf(stderr, "cannot make the photos\n");
            return 1;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(in)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        const fs::path tag = in.parent_path();
        Run peer;
        if (gwbench::haveDarktableCli()) {
            fs::create_directories(tag / "darktable");
            peer = runChild(gwbench::darktableCommand(in.string(), (tag / "darktable" / "$(FILE_NAME).jpg").string(),
                                                      tag / "dtconfig"),
                            tag / "darktable.log");
        }
        std::vector<std::string> ours{gwprobe.string(), "enhance"};
        ours.insert(ours.end(), files.begin(), files.end());
        ours.insert(ours.end(), {"--out", (tag / "gwprobe").string(), "--type", "jpeg"});
        const Run enhance = runChild(ours, tag / "gwprobe.log");
        Run window = runChild({self.string(), "--window-export", in.string(), (tag / "window").string(),
                               (tag / "window.result").string()},
                              tag / "window.log");
        {
            std::ifstream result(tag / "window.result");
            size_t written = 0;
            if (result >> window.seconds >> window.cpuSeconds >> window.peakMB >> written) window.ok &= written == files.size();
            else window.ok = false;
        }
        auto line = [&](const char* program, const Run& r) {
            const double busy = r.seconds > 0 ? r.cpuSeconds / r.seconds : 0;
            std::printf("%-16s %-16s %8.2f %8.2f %10.2f %8.0f %12.1f %8.2f%s\n", batch.name, program, r.seconds,
                        r.cpuSeconds, busy, 100.0 * busy / cores, r.peakMB,
                        peer.ok && peer.seconds > 0 ? r.seconds / peer.seconds : 0.0, r.ok ? "" : "  (failed)");
        };
        line("gwprobe enhance", enhance);
        line("window export", window);
        if (peer.ok || peer.seconds > 0) line("darktable-cli", peer);
        std::fflush(stdout);
        ok = ok && enhance.ok && window.ok;
        fs::remove_all(tag / "gwprobe");
        fs::remove_all(tag / "window");
        fs::remove_all(tag / "darktable");
    }
    if (!keep) fs::remove_all(work);
    else std::printf("kept %s\n", work.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--window-export") == 0) return windowExport(argv[2], argv[3], argv[4]);
    fs::path gwprobe = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "gwprobe";
    bool keep = false;
    size_t batch = 200;
    std::optional<size_t> peerBatch;
    bool mixed = true;
    bool batchFolders = false, longBatch = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folders") == 0) batchFolders = true;
        if (std::strcmp(argv[i], "--long") == 0) longBatch = true;
        if (std::strcmp(argv[i], "--gwprobe") == 0 && i + 1 < argc) gwprobe = argv[++i];
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc) batch = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--peer-batch") == 0 && i + 1 < argc) peerBatch = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--no-mixed") == 0) mixed = false;
    }
    if (batchFolders) return folders(fs::canonical("/proc/self/exe"), gwprobe, longBatch, keep);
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
