#pragma once
// GWPluginController: the export manager of plug-in mode, when a host photo manager started
// the application as its external editor. Apply renders every photo handed over at full size
// and writes each result back where the host expects it (a temporary file beside the target,
// flushed and renamed over it), tells the host "app_termination_ok" and quits; Cancel leaves
// every file as it was, tells the host "app_termination_cancel" then "app_termination_ok" and
// quits. Every result is written to a temporary file beside its target first; the targets are
// replaced only once all of them are written, so a result that cannot be rendered or written
// turns Apply into Cancel with every file as it was. A Cancel that comes once the results go
// in place is too late: the host hears what Apply did.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/GWExportManagable.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "platform/error.h"
#include "platform/imaging/image_source.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

namespace gw {

class GWIManager;
class GWSPluginModeManager;

inline constexpr const char* kGWPluginTerminationOKNotification = "app_termination_ok";
inline constexpr const char* kGWPluginTerminationCancelNotification = "app_termination_cancel";
inline constexpr const char* kGWPluginErrorDomain = "com.kestrova.glintwell.plugin";

class GWPluginController : public GWExportManagable, public std::enable_shared_from_this<GWPluginController> {
public:
    // What plug-in mode needs of the program around it; the GUI supplies the session bus, the
    // event loop's quit and the install window. Every hook is called on the main thread.
    struct Environment {
        // Tells the host (a distributed notification); answers whether it was sent.
        std::function<bool(const std::string& name)> postDistributedNotification;
        std::function<void()> terminateApplication;
        std::function<void()> installPlugins;
    };
    static constexpr Clock::duration kApplyTerminationDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kCancelTerminationDelay = std::chrono::milliseconds(300);

    static std::shared_ptr<GWPluginController> create(std::shared_ptr<GWIManager> imageManager, Environment environment,
                                                      GWSPluginModeManager& pluginModeManager);
    ~GWPluginController() override;

    // Apply: false when there is nothing to export (or an export already runs).
    bool exportImages();
    // --- GWExportManagable; the type is not used.
    void exportWithType(uint64_t type) override;
    void cancelProcessing() override;
    void finishExport() override;
    std::shared_ptr<GWExportProgressUpdatable> progressUpdater() const override;
    void setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& updater) override;
    // The launch's save target.
    std::string exportPath() const override;
    uint64_t numberOfImagesToExport() const override;
    // The photos whose results the host expects: the host's own source -> target list, else
    // every photo handed over.
    std::vector<std::string> paths() const override;
    // The photos come from the host: answers whether there are any; the argument is not used.
    bool prepareExportPaths(const std::vector<std::string>& paths) override;

    // Cancel: the host is told, the mode ends, the application quits.
    void cancelPlugin();
    // Leaves plug-in mode: no more processing, caches emptied, quit after a short delay.
    void exitPlugin();
    bool isProcessing() const { return processing_.load(); }
    void installPlugins();

    // Where the result of a source photo goes.
    std::string savePathForPath(const std::string& sourcePath) const;
    // The file type a result is written in: TIFF for a source without a type, for a host that
    // asks for TIFF, and for a target named .tif or .tiff; else the source's own type.
    static std::string fileTypeForSaving(const std::string& sourceType, const std::string& savePath,
                                         bool hostWantsTIFF);
    // Writes one result, replacing the target only once the whole file is on disk, and keeps
    // the target's permissions. A target that is not a file we may write is refused untouched.
    static std::optional<GWError> saveImage(const PlatformImage& image, const std::string& path,
                                            const std::string& type, const Value& properties);

private:
    GWPluginController(std::shared_ptr<GWIManager> imageManager, Environment environment,
                       GWSPluginModeManager& pluginModeManager);

    using Results = std::map<std::string, DisplayImage>;
    struct Saved {
        std::vector<GWExportFailure> failures;
        // Targets replaced: none unless every result was written beside its target, or, after
        // a failure, the ones whose earlier file could not be put back.
        size_t replaced = 0;
    };
    void imageArrived(uint64_t generation, const std::string& path, const DisplayImage& image);
    // On the writer queue: every result written, or none and the first failure.
    Saved saveImages(uint64_t generation, const std::vector<std::string>& order, const Results& results);
    void exportEnded(uint64_t generation, const Saved& saved);
    // Stops the export unless its results are being put in place (then its end tells the
    // host what was done); answers whether it stopped.
    bool cancelUnlessCommitting();
    void renderWasCancelled();
    bool post(const char* name);
    void onMain(std::function<void(GWPluginController&)> block);
    void onMainAfter(Clock::duration delay, std::function<void(GWPluginController&)> block);

    std::shared_ptr<GWIManager> imageManager_;
    Environment environment_;
    GWSPluginModeManager& pluginModeManager_;
    ObserverToken cancelAllObserver_;

    std::atomic<bool> processing_{false};
    // Each export (and each cancel) moves the generation on, so the answers of an earlier
    // render can no longer save or report.
    std::atomic<uint64_t> generation_{0};
    // The export whose renders are filed on the image manager's queue: a cancel filed there
    // earlier does not touch them.
    std::atomic<uint64_t> armedGeneration_{0};
    std::atomic<bool> terminating_{false};
    GWExportProgressCounter progress_;

    mutable std::mutex mutex_;  // the fields below, and the generation's move by a cancel
    // The export whose results go in place; no cancel takes it back.
    uint64_t committing_ = 0;
    uint64_t parts_ = 0;
    uint64_t arrived_ = 0;
    std::vector<std::string> exportOrder_;
    Results results_;
};

}  // namespace gw
