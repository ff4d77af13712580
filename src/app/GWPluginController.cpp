#include "app/GWPluginController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/GWExportDatasource.h"
#include "app/GWGAHelper.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWIManager+Export.h"
#include "app/GWIManager.h"
#include "image/GWImage.h"
#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "platform/services/GWAnalytics.h"
#include "platform/services/GWSPluginModeManager.h"
#include "platform/services/GWServices.h"
#include "platform/services/GWShareManager.h"

namespace gw {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

GWError pluginError(int code, std::string description) {
    return GWError{kGWPluginErrorDomain, code, std::move(description)};
}

}  // namespace

std::shared_ptr<GWPluginController> GWPluginController::create(std::shared_ptr<GWIManager> imageManager,
                                                               Environment environment,
                                                               GWSPluginModeManager& pluginModeManager) {
    std::shared_ptr<GWPluginController> controller(
        new GWPluginController(std::move(imageManager), std::move(environment), pluginModeManager));
    // A render of the export that someone cancels would never answer: the mode ends instead.
    std::weak_ptr<GWPluginController> weak = controller;
    controller->cancelAllObserver_ = NotificationCenter::defaultCenter().addObserver(
        kGWIManagerDidCancelAllOperationsNotification, nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->renderWasCancelled();
        });
    return controller;
}

GWPluginController::GWPluginController(std::shared_ptr<GWIManager> imageManager, Environment environment,
                                       GWSPluginModeManager& pluginModeManager)
    : imageManager_(std::move(imageManager)),
      environment_(std::move(environment)),
      pluginModeManager_(pluginModeManager) {}

GWPluginController::~GWPluginController() { NotificationCenter::defaultCenter().removeObserver(cancelAllObserver_); }

// --- paths and receiver

std::vector<std::string> GWPluginController::paths() const {
    std::vector<std::string> list;
    for (const auto& [source, target] : pluginModeManager_.pathsForSave()) list.push_back(source);
    // Every photo handed over, not only the first: the host waits for each result.
    if (list.empty()) list = pluginModeManager_.photoCollection();
    // Each photo once: a result arrives once per photo, and the export ends when all did.
    std::set<std::string> seen;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& path) { return !seen.insert(path).second; }),
               list.end());
    return list;
}

std::string GWPluginController::exportPath() const { return pluginModeManager_.savePath(); }

uint64_t GWPluginController::numberOfImagesToExport() const { return paths().size(); }

bool GWPluginController::prepareExportPaths(const std::vector<std::string>&) { return !paths().empty(); }

std::shared_ptr<GWExportProgressUpdatable> GWPluginController::progressUpdater() const { return progress_.receiver(); }

void GWPluginController::setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& updater) {
    progress_.setReceiver(updater);
}

void GWPluginController::installPlugins() {
    if (environment_.installPlugins) environment_.installPlugins();
}

// --- save targets and types

std::string GWPluginController::savePathForPath(const std::string& sourcePath) const {
    const std::string savePath = pluginModeManager_.savePath();
    if (!savePath.empty() && savePath == pluginModeManager_.imagePath()) return sourcePath;
    for (const auto& [source, target] : pluginModeManager_.pathsForSave())
        if (source == sourcePath) return target;
    if (!savePath.empty())
        return std::filesystem::path(sourcePath).replace_extension(std::filesystem::path(savePath).extension()).string();
    return sourcePath;
}

std::string GWPluginController::fileTypeForSaving(const std::string& sourceType, const std::string& savePath,
                                                  bool hostWantsTIFF) {
    if (sourceType.empty() || hostWantsTIFF) return ImageType::kTIFF;
    // A host that names its file .tif reads it back as a TIFF, whatever the photo was.
    const std::string extension = lowercase(std::filesystem::path(savePath).extension().string());
    if (extension == ".tiff" || extension == ".tif") return ImageType::kTIFF;
    return sourceType;
}

namespace {

// A result written beside its target, waiting to replace it.
struct StagedResult {
    std::string target;
    std::filesystem::path temporary;
};

Result<StagedResult> stageResult(const PlatformImage& image, const std::string& path, const std::string& type,
                                 const Value& properties) {
    if (!GWSPluginModeManager::isValidSavePath(path))
        return pluginError(EINVAL, path + " is not a file that can be written");
    struct stat original {};
    const bool existed = ::stat(path.c_str(), &original) == 0;
    // Renaming over a read-only file would succeed: the file's own permissions decide, and a
    // file nobody may write stays as it is, also for the superuser.
    if (existed && isReadOnlyFile(path)) return pluginError(EACCES, path + " is read-only");
    auto bytes = ImageDestination::encode(image, type, properties);
    if (!bytes) return bytes.error();
    auto temporary = writeTemporaryFileBeside(path, *bytes);
    if (!temporary) return temporary.error();
    if (existed) ::chmod(temporary->c_str(), original.st_mode & 07777);  // the target's permissions, kept
    return StagedResult{path, std::move(*temporary)};
}

// Puts the results in place together: each earlier file waits under a name of its own until
// every result is in place, so a rename that fails part-way brings them all back.
std::optional<TemporaryFilesMoveFailure> commitResults(const std::vector<StagedResult>& staged) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
    for (const auto& result : staged) moves.emplace_back(result.temporary, result.target);
    return moveTemporaryFilesOver(moves);
}

void discardResults(const std::vector<StagedResult>& staged) {
    for (const auto& result : staged) ::unlink(result.temporary.c_str());
}

}  // namespace

std::optional<GWError> GWPluginController::saveImage(const PlatformImage& image, const std::string& path,
                                                     const std::string& type, const Value& properties) {
    auto staged = stageResult(image, path, type, properties);
    if (!staged) return staged.error();
    if (auto failure = commitResults({*staged})) return failure->error;
    GWStatistics::imageWasSaved();
    return std::nullopt;
}

// --- Apply

void GWPluginController::exportWithType(uint64_t) { exportImages(); }

bool GWPluginController::exportImages() {
    const std::vector<std::string> list = paths();
    if (list.empty() || processing_.exchange(true)) return false;
    const uint64_t generation = ++generation_;
    {
        std::lock_guard lock(mutex_);
        parts_ = list.size();
        arrived_ = 0;
        exportOrder_ = list;
        results_.clear();
    }
    progress_.reset(list.size());
    onMain([](GWPluginController& c) { c.progress_.begin(c); });
    std::vector<std::filesystem::path> analyticsPaths(list.begin(), list.end());
    GWGAHelper::sendImageEdit(analyticsPaths, GWExportDatasource::exportTypeString(GWExportTypeDisk), "jpeg");

    std::weak_ptr<GWPluginController> weak = weak_from_this();
    GWIManager::iManagerQueue().async([weak, generation] {
        if (auto self = weak.lock()) self->armedGeneration_.store(generation);
    });
    for (const std::string& path : list)
        GWIManagerExport::generateImageForExportWithSourcePath(
            *imageManager_, path, [weak, generation, path](const DisplayImage& image) {
                if (auto self = weak.lock()) self->imageArrived(generation, path, image);
            });
    return true;
}

void GWPluginController::imageArrived(uint64_t generation, const std::string& path, const DisplayImage& image) {
    std::vector<std::string> order;
    Results results;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_.load() || results_.count(path)) return;
        results_[path] = image;
        last = ++arrived_ == parts_;
        if (last) {
            order = exportOrder_;
            results.swap(results_);
        }
    }
    onMain([](GWPluginController& c) { c.progress_.update(); });
    if (!last) return;
    auto self = shared_from_this();
    GWShareManager::writerQueue().async([self, generation, order = std::move(order), results = std::move(results)] {
        auto saved = self->saveImages(generation, order, results);
        self->onMain([generation, saved = std::move(saved)](GWPluginController& c) { c.exportEnded(generation, saved); });
    });
}

GWPluginController::Saved GWPluginController::saveImages(uint64_t generation, const std::vector<std::string>& order,
                                                         const Results& results) {
    Saved saved;
    if (pluginModeManager_.savePathRefused()) {
        saved.failures.push_back({order.empty() ? std::string() : order.front(),
                                  pluginError(EINVAL, "the host's save path is not a file that can be written")});
        return saved;
    }
    // A photo without a result: nothing is written, so the host finds its files as they were.
    for (const std::string& path : order) {
        auto it = results.find(path);
        if (it == results.end() || !it->second)
            saved.failures.push_back({path, pluginError(1, GWIManagerExport::renderFailure(path).description)});
    }
    if (!saved.failures.empty()) return saved;
    const bool hostWantsTIFF = !pluginModeManager_.lightroomExtrasResPath().empty();
    std::vector<StagedResult> staged;
    for (const std::string& path : order) {
        const std::string target = savePathForPath(path);
        // Each result keeps its own photo's type and metadata.
        const GWImagePtr noData = imageManager_->croppedOriginalGWImageNoDataForSourcePath(path);
        const std::string type = fileTypeForSaving(noData ? noData->type() : std::string(), target, hostWantsTIFF);
        const Value properties = noData ? noData->imageProperties() : Value();
        auto result = stageResult(*results.at(path), target, type, properties);
        if (!result) {
            GWLOG(kGWLogLevelError, "Plug-in mode: %s not written: %s", target.c_str(), result.error().description.c_str());
            saved.failures.push_back({path, result.error()});
            discardResults(staged);  // every file stays as the host left it
            return saved;
        }
        staged.push_back(std::move(*result));
    }
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        cancelled = generation != generation_.load();
        // From here on the results go in place: a Cancel comes too late, and the export's end
        // tells the host what was done.
        if (!cancelled) committing_ = generation;
    }
    if (cancelled) {
        saved.failures.push_back({order.front(), pluginError(ECANCELED, "cancelled before the results were written")});
        discardResults(staged);
        return saved;
    }
    if (auto failure = commitResults(staged)) {
        // Only a rename can fail here (the folder changed meanwhile): the results before it
        // are taken back, so the host's files stay as they were.
        GWLOG(kGWLogLevelError, "Plug-in mode: %s not replaced: %s", staged[failure->failed].target.c_str(),
              failure->error.description.c_str());
        saved.failures.push_back({order[failure->failed], failure->error});
        if (failure->notPutBack > 0)
            GWLOG(kGWLogLevelError, "Plug-in mode: %zu earlier files cannot be put back", failure->notPutBack);
        saved.replaced = failure->notPutBack;
        return saved;
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        GWStatistics::imageWasSaved();
        ++saved.replaced;
        GWLOG(kGWLogLevelInfo, "Plug-in mode: %s written", staged[i].target.c_str());
    }
    return saved;
}

void GWPluginController::exportEnded(uint64_t generation, const Saved& saved) {
    if (generation != generation_.load()) return;  // cancelled meanwhile: the host has been told
    for (const auto& failure : saved.failures)
        if (failure.error.code != ECANCELED) GWGlintwellAlerts::showAlertImageCannotBeSaved(failure.error.description);
    finishExport();
    // Cancel tells the host that its files are as they were, "ok" alone that every result was
    // written; results that could not be taken back get cancel alone, never "ok".
    if (!saved.failures.empty() && saved.replaced == 0) {
        cancelPlugin();
        return;
    }
    if (!saved.failures.empty()) {
        cancelProcessing();
        post(kGWPluginTerminationCancelNotification);
        pluginModeManager_.cancelPluginMode();
        exitPlugin();
        return;
    }
    post(kGWPluginTerminationOKNotification);
    pluginModeManager_.applyPluginMode();
    if (terminating_.exchange(true)) return;
    onMainAfter(kApplyTerminationDelay, [](GWPluginController& c) {
        if (c.environment_.terminateApplication) c.environment_.terminateApplication();
    });
}

void GWPluginController::renderWasCancelled() {
    // Runs on the image manager's queue, after the renders of an export running now were
    // requested (they are filed on that queue behind any earlier cancel).
    const uint64_t generation = generation_.load();
    if (!processing_.load() || armedGeneration_.load() != generation) return;
    {
        std::lock_guard lock(mutex_);
        if (arrived_ == parts_) return;  // every image is in: the save goes on
    }
    onMain([generation](GWPluginController& c) {
        if (generation != c.generation_.load() || !c.processing_.load()) return;
        GWLOG(kGWLogLevelInfo, "Plug-in mode: the export render was cancelled");
        c.cancelPlugin();
    });
}

// --- Cancel and leaving

bool GWPluginController::cancelUnlessCommitting() {
    {
        std::lock_guard lock(mutex_);
        if (processing_.load() && committing_ == generation_.load()) {
            GWLOG(kGWLogLevelInfo, "Plug-in mode: cancel comes too late, the results are being put in place");
            return false;
        }
        ++generation_;
        processing_.store(false);
    }
    imageManager_->cancelAll();
    return true;
}

void GWPluginController::cancelProcessing() { cancelUnlessCommitting(); }

void GWPluginController::finishExport() { processing_.store(false); }

void GWPluginController::cancelPlugin() {
    if (!cancelUnlessCommitting()) return;
    if (pluginModeManager_.isPluginMode()) {
        post(kGWPluginTerminationCancelNotification);
        post(kGWPluginTerminationOKNotification);
        pluginModeManager_.cancelPluginMode();
    }
    exitPlugin();
}

void GWPluginController::exitPlugin() {
    imageManager_->cancelAll();
    imageManager_->cleanCache();
    if (terminating_.exchange(true)) return;
    onMainAfter(kCancelTerminationDelay, [](GWPluginController& c) {
        NotificationCenter::defaultCenter().post(kGWApplicationWillTerminateNotification);
        if (c.environment_.terminateApplication) c.environment_.terminateApplication();
    });
}

// --- the main queue

bool GWPluginController::post(const char* name) {
    if (environment_.postDistributedNotification && environment_.postDistributedNotification(name)) return true;
    GWLOG(kGWLogLevelError, "Plug-in mode: the host could not be told %s", name);
    return false;
}

void GWPluginController::onMain(std::function<void(GWPluginController&)> block) {
    auto self = shared_from_this();
    mainQueue().async([self, block = std::move(block)] { block(*self); });
}

void GWPluginController::onMainAfter(Clock::duration delay, std::function<void(GWPluginController&)> block) {
    auto self = shared_from_this();
    mainQueue().after(delay, [self, block = std::move(block)] { block(*self); });
}

}  // namespace gw
