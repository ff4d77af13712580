#pragma once
// GWExportManager: carries out an export the export panel asks for: photos saved to disk
// (through the export dialog, or straight to a destination), the first photo handed to the
// object-removal application as a temporary JPEG, or photos rendered to temporary JPEGs for
// a sharing service. Progress, failures, cancellation and completion reach the receiver on
// the main queue, in that order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GWExportBatch.h"
#include "app/GWExportDatasource.h"
#include "app/GWExportManagable.h"
#include "app/GWImageExportOptions.h"
#include "platform/value.h"

namespace gw {

class GWIManager;

class GWExportManager : public GWExportManagable, public std::enable_shared_from_this<GWExportManager> {
public:
    // What the export dialog reports: OK or not, the chosen file, the panel's folder, and the
    // options accessory's type, depth and properties.
    struct DialogResult {
        bool ok = false;
        std::filesystem::path url;
        std::filesystem::path directoryURL;
        std::string fileType;
        uint64_t depth = 8;
        Value properties;
        // One photo: when the user agreed to replace the chosen file (GWExportPanelResult).
        std::optional<GWExportBatch::Clock::time_point> replaceConfirmedAt;
    };
    // One photo: a save panel; several: a folder chooser; both with the options accessory.
    using ExportDialog = std::function<void(const std::vector<std::string>& paths,
                                            std::function<void(const DialogResult&)> completion)>;
    using Completion = std::function<void()>;

    static std::shared_ptr<GWExportManager> create(std::shared_ptr<GWIManager> imageManager);

    // --- GWExportManagable
    void exportWithType(uint64_t type) override;
    void cancelProcessing() override;
    void finishExport() override;
    std::shared_ptr<GWExportProgressUpdatable> progressUpdater() const override;
    void setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& updater) override;
    std::string exportPath() const override;
    uint64_t numberOfImagesToExport() const override;
    std::vector<std::string> paths() const override;
    bool prepareExportPaths(const std::vector<std::string>& paths) override;

    // The dialog of a disk export; at first the export panel of GWGlintwellHelpers (with the
    // export options). Set to none, a disk export is cancelled.
    void setExportDialog(ExportDialog dialog);
    static ExportDialog panelExportDialog();
    // Whether an export type does anything on this system.
    static bool isExportTypeAvailable(uint64_t type);
    // Whether the object-removal application is installed (a desktop entry names it).
    static bool isObjectRemovalInstalled();

    // Writes the paths to the destination (a file for one photo, a folder for several),
    // colour-space type 1 (sRGB); completion after finishExport. exportPath is then what was
    // written: the file of one photo (under the name it took), the folder of several, or
    // nothing when no photo was written.
    void exportToDisk(const std::vector<std::string>& paths, const std::filesystem::path& outputPath,
                      const GWImageExportOptions& options, Completion completion = {});
    // The failures of the last disk export (empty when every photo was written).
    std::vector<GWExportFailure> lastExportFailures() const;

    static std::filesystem::path cachesDirectory();
    static std::filesystem::path imageCacheDirectory();
    static void cleanCache();
    // The extension analytics report: for several photos the type identifier's part after
    // its last dot, for one the chosen file's extension.
    static std::string evaluateExportExtension(uint64_t count, const std::filesystem::path& exportURL,
                                               const std::string& extensionType);
    // The object-removal hand-off file of a source path, and the temporary sharing file.
    static std::filesystem::path imageCachePathForSourcePath(const std::string& path);
    static std::filesystem::path temporaryImagePathForSourcePath(const std::string& path, const std::string& filename);
    void saveExportHistoryIfNeededWithDestinationURL(const std::filesystem::path&) {}

    // The program that opens a file in the object-removal application: its desktop entry's
    // command with the file, else xdg-open of the web page. Argument vectors only.
    static std::vector<std::string> objectRemovalCommand(const std::filesystem::path& file);

private:
    explicit GWExportManager(std::shared_ptr<GWIManager> imageManager);

    void diskExport();
    void objectRemovalExport();
    void sharingExport(uint64_t type);
    void exportImageToDiskToTempDirectory(const std::string& path, std::function<void(std::filesystem::path)> completion);
    // exportToDisk with the time the user agreed to replace the chosen file, whose
    // completion receives the result.
    void writeToDisk(const std::vector<std::string>& paths, const std::filesystem::path& outputPath,
                     const GWImageExportOptions& options, std::optional<GWExportBatch::Clock::time_point> replaceSince,
                     std::function<void(const GWExportResult&)> completion);
    static bool openMendwick(const std::filesystem::path& file);

    // Progress funnel: each runs on the main queue.
    void beginUpdateProgress();
    void updateProgress();
    void cancelExport();
    void reportFailures(const std::vector<GWExportFailure>& failures);
    void onMain(std::function<void(GWExportManager&)> block);

    std::shared_ptr<GWIManager> imageManager_;
    ExportDialog dialog_;
    GWExportProgressCounter progress_;

    mutable std::mutex mutex_;  // the fields below
    std::optional<std::vector<std::string>> paths_;
    std::string exportPath_;
    std::vector<GWExportFailure> lastFailures_;
};

}  // namespace gw
