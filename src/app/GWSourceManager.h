#pragma once
// The source manager: the ordered list of photo paths the user opened, the selected one,
// and the paths not yet processed. It tells its delegate (the facade) when the list is
// replaced, a path is deleted or the selection changes. Its class operations validate
// opened paths (with the refusal alerts) and split RAW photos from the others. Main
// thread only, except selectedImagePath(), which the image manager's workers read through
// the facade: it hands out a guarded copy.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct GWError;
using GWPathList = std::vector<std::string>;

// "No selection", as the platform spells it (the largest signed 64-bit value).
inline constexpr uint64_t GWNotFound = uint64_t(std::numeric_limits<int64_t>::max());

class GWSourceManagerDelegate {
public:
    using ProcessPathsCallback = std::function<void(const GWPathList& finalPaths)>;
    virtual ~GWSourceManagerDelegate() = default;
    virtual void sourceManagerDidUpdateImagePaths(const GWPathList& paths, bool cleanCache,
                                                  ProcessPathsCallback callback) = 0;
    virtual void sourceManagerDidChangeSelectionFromIndex(uint64_t fromIndex, uint64_t toIndex) = 0;
    virtual void sourceManagerDidDeleteImagePath(const std::string& path) = 0;
    // Photos appended to the list (a photo deleted before may be among them).
    virtual void sourceManagerDidAddImagePaths(const GWPathList&) {}
};

class GWSourceManager : public std::enable_shared_from_this<GWSourceManager> {
public:
    GWSourceManager() = default;
    GWSourceManager(const GWSourceManager&) = delete;
    GWSourceManager& operator=(const GWSourceManager&) = delete;

    // Replaces the list and tells the delegate; handing back the stored list itself
    // (imagesPaths()) changes nothing.
    void setImagesPaths(const GWPathList& paths, bool cleanCache);
    void setImagesPaths(const GWPathList& paths) { setImagesPaths(paths, true); }
    // Appends the paths not yet listed; the delegate hears of them, not of a new list.
    void addImageWithPaths(const GWPathList& paths);
    void deleteImageAtIndex(uint64_t index);
    void deleteImageWithPath(const std::string& path);
    void deleteImagesWithPaths(const GWPathList& paths);
    void setSelectedImageIdx(uint64_t index);

    const GWPathList& imagesPaths() const { return imagesPaths_; }
    const std::optional<GWPathList>& unprocessedPaths() const { return unprocessedPaths_; }
    uint64_t selectedImageIdx() const { return selectedImageIdx_; }
    std::optional<std::string> selectedImagePath() const;
    std::shared_ptr<GWSourceManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<GWSourceManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // What a check of paths found: the paths to keep, in order, and the refusals to tell.
    struct FilenamesCheck {
        GWPathList valid;
        // Each extension once (case kept, without its dot), as first met, with its files.
        std::vector<std::pair<std::string, GWPathList>> unsupported;
        GWPathList notAvailable;
        GWPathList missing;  // no file by that name (any more)
        GWPathList damaged;
        GWPathList undecodable;  // the decoder ended on them twice: valid files as far as is known
        GWPathList timedOut;     // their check passed its time limit
        bool tooSmall = false;
    };
    // What the check makes of one path.
    enum class Verdict { Open, Missing, NotAvailable, Damaged, Unsupported, Undecodable, TimedOut, TooSmall, Duplicate };
    // The verdict on a photo the open check refused with error (code kNoOpenError when it set
    // none): 1 not available, 2 damaged, 4 undecodable, 5 timed out, any other unsupported.
    static constexpr int64_t kNoOpenError = std::numeric_limits<int64_t>::min();
    static Verdict verdictForOpenError(const GWError& error);
    // The check's findings from each path's verdict, in order.
    static FilenamesCheck filenamesCheckOfVerdicts(const GWPathList& paths, const std::vector<Verdict>& verdicts);
    // Any thread; decodes each photo (the photos at once, over the worker threads). First, and
    // without opening anything, a path naming a file already listed (under any spelling or
    // link) is dropped and anything but a non-empty regular file is not available.
    static FilenamesCheck checkFilenames(const GWPathList& paths);
    // The same check, front first, telling the valid paths as they are found: on the checking
    // thread, checked(the valid paths found since the last call, in order; how many paths from
    // the front are told) once the photos before them are answered, and at least every
    // kFilenamesCheckTick while the check runs
    // (with none, when nothing new came). A photo whose check has run kFilenamesCheckPatience
    // holds the later ones back no longer: they go on, and it comes after them if it passes.
    // The check goes no further than kFilenamesCheckRun paths past the photo that holds the
    // others, so that the first are told while the last are still to come.
    static constexpr std::chrono::milliseconds kFilenamesCheckTick{100};
    static constexpr std::chrono::milliseconds kFilenamesCheckPatience{3000};
    static constexpr size_t kFilenamesCheckRun = 32;
    // The photos a check decodes at once: the workers less kFilenamesCheckSpareCores (half of
    // them on a machine of few, at least one), so the window's painting finds cores free. A
    // photo checked past kFilenamesCheckPatience waits on its worker, which takes no core of
    // this process: it counts no longer, and the next photo starts on a thread of its own,
    // however few the cores, up to kFilenamesCheckOverdue such photos at once (each holds a
    // worker process and its memory).
    static constexpr size_t kFilenamesCheckSpareCores = 2;
    static constexpr size_t kFilenamesCheckOverdue = 8;
    static size_t filenamesCheckWidth();
    static FilenamesCheck checkFilenames(const GWPathList& paths,
                                         const std::function<void(const GWPathList& valid, size_t told)>& checked);
    // The same, width photos at once where the machine's cores would give filenamesCheckWidth().
    static FilenamesCheck checkFilenames(const GWPathList& paths,
                                         const std::function<void(const GWPathList& valid, size_t told)>& checked,
                                         size_t width);
    // The refusal alerts of a check, each naming its files: one per unsupported extension, then
    // "not supported" for what is no photo file, "not available" for what is not there, then
    // "cannot be read", "could not be decoded", "took too long to open", then "too small".
    static void showAlertsForCheck(const FilenamesCheck& check);
    // Both on the calling thread: the paths that can be opened and are large enough, in order.
    static GWPathList validatedFilenames(const GWPathList& paths);
    // (RAW paths, other paths), in order, through the callable before returning.
    static void splitRawsInImagePaths(const GWPathList& paths,
                                      const std::function<void(const GWPathList& raws, const GWPathList& others)>& completion);

private:
    void setSelectedImagePath(std::optional<std::string> path);

    std::weak_ptr<GWSourceManagerDelegate> delegate_;
    GWPathList imagesPaths_;
    std::optional<GWPathList> unprocessedPaths_;
    uint64_t selectedImageIdx_ = 0;
    mutable std::mutex selectedPathMutex_;
    std::optional<std::string> selectedImagePath_;
};

}  // namespace gw
