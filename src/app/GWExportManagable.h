#pragma once
// What the export panel and an export manager (the ordinary one or plug-in mode's) ask of
// each other: the manager runs an export of the paths it was handed, the panel receives its
// progress. Every receiver call comes on the main queue.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/GWExportBatch.h"

namespace gw {

class GWExportManagable;

// The progress receiver (the export panel). Every method is optional.
class GWExportProgressUpdatable {
public:
    virtual ~GWExportProgressUpdatable() = default;
    virtual void updateProgress(uint64_t /*part*/, uint64_t /*partsCount*/) {}
    virtual void onExportStarted(GWExportManagable&) {}
    virtual void onExportFinished(GWExportManagable&) {}
    virtual void onExportCanceled(GWExportManagable&) {}
    // Photos that could not be rendered or written, before onExportFinished.
    virtual void onExportFailed(GWExportManagable&, const std::vector<GWExportFailure>&) {}
};

// An export's progress as its manager reports it: the weak receiver and the part counter,
// shared by every export manager. Each report is (part, parts), the part advancing after each
// report while it is below parts. Safe from any thread; report from the main queue.
class GWExportProgressCounter {
public:
    std::shared_ptr<GWExportProgressUpdatable> receiver() const;
    void setReceiver(const std::shared_ptr<GWExportProgressUpdatable>& receiver);
    // A new export of `parts` photos: the next report is part 0.
    void reset(uint64_t parts);
    // The receiver's onExportStarted with `manager`, then the first report.
    void begin(GWExportManagable& manager);
    void update();

private:
    mutable std::mutex mutex_;
    uint64_t parts_ = 0;
    uint64_t part_ = 0;
    std::weak_ptr<GWExportProgressUpdatable> receiver_;
};

class GWExportManagable {
public:
    virtual ~GWExportManagable() = default;
    // Starts an export of the handed paths to a target (GWExportType); nothing without paths.
    virtual void exportWithType(uint64_t type) = 0;
    virtual void cancelProcessing() = 0;
    virtual void finishExport() = 0;
    // Held weakly: the receiver outlives nothing it is not owned by.
    virtual std::shared_ptr<GWExportProgressUpdatable> progressUpdater() const = 0;
    virtual void setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& updater) = 0;
    // The destination of the last disk export; empty before one.
    virtual std::string exportPath() const = 0;
    virtual uint64_t numberOfImagesToExport() const = 0;
    virtual std::vector<std::string> paths() const = 0;
    // Stores the paths; answers whether there is at least one. A manager that takes its
    // paths elsewhere keeps this default, which stores nothing.
    virtual bool prepareExportPaths(const std::vector<std::string>& paths) {
        (void)paths;
        return false;
    }
};

}  // namespace gw
