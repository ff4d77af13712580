#pragma once
// The photos the main window works on (the gallery's, or the single photo), kept in step
// with the source manager: new paths are handed to it, and deletions there are followed
// here and told to the delegate. Main thread only.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GWSourceManager.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "platform/geometry.h"
#include "platform/notification_center.h"

namespace gw {

class GWApp;
class GWExportImageDatasource;

extern const char* const kGWAppDidUpdateSource;  // "GWAppDidUpdateSource"

class GWExportImageDatasourceDelegate {
public:
    virtual ~GWExportImageDatasourceDelegate() = default;
    virtual void exportImagePathsDidChange(const GWPathList& paths) { (void)paths; }
    // False: the delegate does not answer it.
    virtual bool exportImagePaths(const GWPathList& paths, const std::string& didProcessImageWithPath) {
        (void)paths;
        (void)didProcessImageWithPath;
        return false;
    }
};

class GWExportImageDatasource {
public:
    // Hands the paths to the source manager (processing starts) and follows its deletions.
    // app: the facade whose managers are used (the shared one when null).
    explicit GWExportImageDatasource(const GWPathList& paths, std::shared_ptr<GWApp> app = nullptr);
    ~GWExportImageDatasource();
    GWExportImageDatasource(const GWExportImageDatasource&) = delete;
    GWExportImageDatasource& operator=(const GWExportImageDatasource&) = delete;

    // Held weakly: a QObject that also derives from GWExportImageDatasourceDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }

    // Null after clear().
    const std::optional<GWPathList>& paths() const { return paths_; }
    size_t count() const { return paths_ ? paths_->size() : 0; }
    const std::optional<GWPathList>& tempPaths() const { return tempPaths_; }

    // Appends the given paths that are not yet listed (already validated by the caller).
    void addPaths(const GWPathList& paths);
    void saveTempPath(const std::optional<std::string>& path);
    void clearTempPaths() { tempPaths_.reset(); }
    // Cancels all processing, empties the caches and the source manager; paths become null.
    void clear();

    // The paths that can be opened and are large enough; alerts for the others.
    static GWPathList validateFilenames(const GWPathList& paths);
    // The same check off the GUI thread, on a queue of its own in the order asked. On the GUI
    // thread and only while guard exists, completion takes the valid paths in batches as the
    // check goes on, in the order given: the first once two passed (a window shown for one photo
    // would change again at the second), the check ran the source manager's patience or it
    // ended, then one about every kFilenamesBatchInterval; the refusal alerts follow the last
    // batch. A photo that held the others up past that patience comes after them. When none is valid, the
    // alerts come first and completion is called once with the paths also in listed (the
    // window's own, not checked again), or none. The lists are split and freed on the queue.
    static constexpr std::chrono::milliseconds kFilenamesBatchInterval{100};
    static void validateFilenamesAsync(QObject* guard, GWPathList paths,
                                       std::function<void(const GWPathList& valid)> completion,
                                       GWPathList listed = {});
    // Waits until the checks asked for so far have run and posted their answers (tests and
    // benchmarks); false when the bound passed first.
    static bool waitForFileChecks(std::chrono::milliseconds bound);
    DisplayImage originalImageForPath(const std::string& path, Size fitSize) const;

    void subscribeForChanges();
    void unsubscribe();
    void copyPathsAndNotify();

private:
    GWExportImageDatasourceDelegate* delegateObject() const;
    void applicationDidUpdateSource(const GWPathList& paths);
    // A listed photo that could not be read is checked again off the GUI thread; when the check
    // refuses it now, its alerts are shown (while the delegate exists).
    void checkUnreadablePath(const std::string& path);

    std::shared_ptr<GWApp> app_;
    QPointer<QObject> delegate_;
    std::optional<GWPathList> paths_;
    std::optional<GWPathList> tempPaths_;
    std::vector<ObserverToken> observers_;
};

}  // namespace gw
