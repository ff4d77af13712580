// gwprobe enhance FILES... --out DIR [--type jpeg|tiff|png|webp|heic|jp2] [--depth 8|16]: the
// command-line road through the image manager and the export manager, as the application
// takes it: the preset of each photo's kind, its faces, the full-size export render, names
// that never overwrite, the source's metadata, sRGB with the profile embedded. A progress
// line goes to standard error; a JSON summary to standard output. Exit status 1 when any
// photo failed.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "app/GWExportManager.h"
#include "app/GWIManager.h"
#include "app/GWSuperPresetManager.h"
#include "image/GWImage.h"
#include "platform/imaging/image_destination.h"
#include "platform/queue.h"
#include "probe.h"

namespace {

// The facade's answers for a batch without a selection: the preset of the photo's kind and
// the face rule (faces count when the largest covers at least the manager's share).
class EnhanceDelegate : public gw::GWIManagerProtocol {
public:
    explicit EnhanceDelegate(std::weak_ptr<gw::GWIManager> manager) : manager_(std::move(manager)) {}

    gw::GWParametersValues actualParametersValuesForImage(const gw::GWImagePtr& image, const std::string& path) override {
        const std::string ext = std::filesystem::path(path).extension().string();
        auto preset = presets_->superPresetForFileExtention(ext.empty() ? ext : ext.substr(1),
                                                            image && image->isRawImage(),
                                                            image && image->isAppleMobileImage(), faceArea(path));
        return preset ? preset->properParametersValues() : gw::GWParametersValues{};
    }
    bool shouldIgnoreFacesForSourcePath(const std::string& path) override {
        return faceArea(path) < presets_->faceAreaPercent();
    }
    // A written photo is not needed again: memory stays flat over a long batch.
    bool shouldReleaseSourcePathAfterExport(const std::string&) override { return true; }

private:
    double faceArea(const std::string& path) {
        auto manager = manager_.lock();
        return manager ? manager->getMaxFaceAreaPercentForImageWithPath(path) : 0.0;
    }
    std::weak_ptr<gw::GWIManager> manager_;
    std::shared_ptr<gw::GWSuperPresetManager> presets_ = gw::GWSuperPresetManager::create();
};

// Prints the progress line and keeps the failures; every call comes on the main thread.
class ProgressLine : public gw::GWExportProgressUpdatable {
public:
    void updateProgress(uint64_t part, uint64_t parts) override {
        std::fprintf(stderr, "\renhance: %llu/%llu photos", (unsigned long long)part, (unsigned long long)parts);
        if (part == parts) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
    void onExportFailed(gw::GWExportManagable&, const std::vector<gw::GWExportFailure>& f) override { failures = f; }
    void onExportFinished(gw::GWExportManagable&) override { finished = true; }
    void onExportCanceled(gw::GWExportManagable&) override { finished = canceled = true; }
    std::vector<gw::GWExportFailure> failures;
    bool finished = false;
    bool canceled = false;
};

const std::map<std::string, const char*> kTypes = {{"jpeg", gw::ImageType::kJPEG}, {"jpg", gw::ImageType::kJPEG},
                                                   {"tiff", gw::ImageType::kTIFF}, {"png", gw::ImageType::kPNG},
                                                   {"webp", gw::ImageType::kWebP}, {"heic", gw::ImageType::kHEIC},
                                                   {"jp2", gw::ImageType::kJPEG2000}};

// A photo named twice, or under two links, is one photo: enhanced once, under its first name.
std::vector<std::string> onePathEachPhoto(const std::vector<std::string>& files) {
    std::vector<std::string> kept;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const auto& file : files) {
        struct stat info {};
        const bool known = ::stat(file.c_str(), &info) == 0;
        const auto twin = known ? std::find(seen.begin(), seen.end(), std::pair{info.st_dev, info.st_ino}) : seen.end();
        const auto sameName = std::find(kept.begin(), kept.end(), file);
        if (twin != seen.end() || sameName != kept.end()) {
            const std::string& first = sameName != kept.end() ? *sameName : kept[size_t(twin - seen.begin())];
            std::fprintf(stderr, "enhance: %s is the same photo as %s: enhanced once\n", file.c_str(), first.c_str());
            continue;
        }
        kept.push_back(file);
        // An unreadable path keeps a place that no file can share, so the lists stay aligned.
        seen.push_back(known ? std::pair{info.st_dev, info.st_ino} : std::pair{dev_t(-1), ino_t(kept.size())});
    }
    return kept;
}

int enhance(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string out, typeName = "jpeg";
    long depth = 8;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--type" && i + 1 < args.size())
            typeName = args[++i];
        else if (args[i] == "--depth" && i + 1 < args.size())
            depth = std::strtol(args[++i].c_str(), nullptr, 10);
        else
            files.push_back(std::filesystem::absolute(args[i]).string());
    }
    const auto type = kTypes.find(typeName);
    if (files.empty() || out.empty() || type == kTypes.end() || (depth != 8 && depth != 16)) {
        std::fprintf(stderr, "usage: gwprobe enhance FILES... --out DIR [--type jpeg|tiff|png|webp|heic|jp2] [--depth 8|16]\n");
        return 2;
    }
    if (!gw::ImageDestination::canWriteType(type->second)) {
        std::fprintf(stderr, "this build cannot write %s\n", typeName.c_str());
        return 2;
    }
    files = onePathEachPhoto(files);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out)) {
        std::fprintf(stderr, "%s is not a folder\n", out.c_str());
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto manager = gw::GWIManager::create();
    auto delegate = std::make_shared<EnhanceDelegate>(manager);
    manager->setDelegate(delegate);
    auto exporter = gw::GWExportManager::create(manager);
    auto receiver = std::make_shared<ProgressLine>();
    exporter->setProgressUpdater(receiver);

    gw::GWImageExportOptions options = gw::GWImageExportOptions::defaultOptions();
    options.type = type->second;
    options.depth = uint64_t(std::min<long>(depth, gw::ImageDestination::maximumDepth(type->second)));
    options.paramsDic["Depth"] = int64_t(options.depth);
    // One photo is written to a file of its own: the export takes the next free name when it
    // writes, so a file made meanwhile under this name stays.
    std::filesystem::path destination = std::filesystem::absolute(out);
    if (files.size() == 1)
        destination /= gw::GWExportBatch::baseName(files[0]) + "." +
                       gw::ImageDestination::preferredFilenameExtension(type->second);
    // The export panel's road: the paths, then a disk export whose dialog answers with the
    // destination and the options accessory's choices.
    exporter->setExportDialog([&](const std::vector<std::string>&,
                                  std::function<void(const gw::GWExportManager::DialogResult&)> completion) {
        gw::GWExportManager::DialogResult result;
        result.ok = true;
        result.url = destination;
        result.directoryURL = destination;
        result.fileType = options.type;
        result.depth = options.depth;
        result.properties = options.paramsDic;
        completion(result);
    });
    if (!exporter->prepareExportPaths(files)) return 2;
    exporter->exportWithType(gw::GWExportTypeDisk);
    const auto done = [&] { return receiver->finished; };
    gw::mainQueue().runUntil(done, std::chrono::hours(24));
    manager->cancelAll();
    // A command-line run leaves no entity cache on the disk: the next run starts afresh anyway.
    manager->cleanCache();
    if (!manager->waitUntilIdle(std::chrono::minutes(1))) std::fprintf(stderr, "the entity cache was not emptied\n");

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    for (const auto& f : receiver->failures)
        std::fprintf(stderr, "failed: %s: %s\n", f.sourcePath.c_str(), f.error.description.c_str());
    const size_t failed = receiver->failures.size();
    std::printf("{\"photos\": %zu, \"written\": %zu, \"failed\": %zu, \"out\": \"%s\", \"seconds\": %.2f, "
                "\"photosPerSecond\": %.3f, \"peakRSSMB\": %.1f}\n",
                files.size(), files.size() - failed, failed, gwprobe::jsonEscape(std::filesystem::absolute(out).string()).c_str(), seconds,
                seconds > 0 ? double(files.size()) / seconds : 0.0, double(usage.ru_maxrss) / 1024.0);
    return done() && !receiver->canceled && failed == 0 ? 0 : 1;
}

gwprobe::Registration registration("enhance", "FILES... --out DIR [--type jpeg|tiff|png|webp|heic|jp2] [--depth 8|16]",
                                   enhance);

}  // namespace
