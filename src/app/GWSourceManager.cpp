#include "app/GWSourceManager.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <tbb/task_arena.h>

#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWPhotoSizes.h"
#include "image/GWImage.h"
#include "image/GWImagePathsInfo.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"
#include "platform/imaging/image_source.h"

namespace gw {

std::optional<std::string> GWSourceManager::selectedImagePath() const {
    std::lock_guard lock(selectedPathMutex_);
    return selectedImagePath_;
}

void GWSourceManager::setSelectedImagePath(std::optional<std::string> path) {
    std::lock_guard lock(selectedPathMutex_);
    selectedImagePath_ = std::move(path);
}

void GWSourceManager::setImagesPaths(const GWPathList& paths, bool cleanCache) {
    if (&paths == &imagesPaths_) return;
    imagesPaths_ = paths;
    unprocessedPaths_ = paths;
    setSelectedImagePath(std::nullopt);
    auto delegate = delegate_.lock();
    if (!delegate) return;
    std::weak_ptr<GWSourceManager> weak = weak_from_this();
    delegate->sourceManagerDidUpdateImagePaths(imagesPaths_, cleanCache, [weak](const GWPathList& finalPaths) {
        if (auto self = weak.lock()) {
            self->imagesPaths_ = finalPaths;
            self->unprocessedPaths_.reset();
        }
    });
}

void GWSourceManager::addImageWithPaths(const GWPathList& paths) {
    GWPathList added;
    // Tested against the stored list only: a path repeated in the given list goes in twice.
    for (const auto& p : paths)
        if (std::find(imagesPaths_.begin(), imagesPaths_.end(), p) == imagesPaths_.end()) added.push_back(p);
    if (added.empty()) return;
    imagesPaths_.insert(imagesPaths_.end(), added.begin(), added.end());
    GWPathList unprocessed = added;
    if (unprocessedPaths_) unprocessed.insert(unprocessed.end(), unprocessedPaths_->begin(), unprocessedPaths_->end());
    unprocessedPaths_ = std::move(unprocessed);
    setSelectedImagePath(std::nullopt);
    if (auto delegate = delegate_.lock()) delegate->sourceManagerDidAddImagePaths(added);
}

void GWSourceManager::deleteImageAtIndex(uint64_t index) {
    if (index >= imagesPaths_.size()) return;
    const std::string removed = imagesPaths_[index];
    imagesPaths_.erase(imagesPaths_.begin() + int64_t(index));
    if (auto delegate = delegate_.lock()) delegate->sourceManagerDidDeleteImagePath(removed);

    const uint64_t s = selectedImageIdx_, n = imagesPaths_.size();
    const uint64_t next = s < n ? (index < s ? s - 1 : s) : n - 1;  // unused when the list is empty
    if (n > 0 && selectedImagePath() == imagesPaths_[next]) {
        setSelectedImageIdx(next);  // same photo: the delegate hears only of a new index
        return;
    }
    setSelectedImagePath(std::nullopt);
    setSelectedImageIdx(n > 0 ? next : GWNotFound);
}

void GWSourceManager::deleteImageWithPath(const std::string& path) {
    auto it = std::find(imagesPaths_.begin(), imagesPaths_.end(), path);
    deleteImageAtIndex(it == imagesPaths_.end() ? GWNotFound : uint64_t(it - imagesPaths_.begin()));
}

void GWSourceManager::deleteImagesWithPaths(const GWPathList& paths) {
    for (const auto& p : paths) deleteImageWithPath(p);
}

void GWSourceManager::setSelectedImageIdx(uint64_t index) {
    if (index == selectedImageIdx_ && selectedImagePath()) return;
    const uint64_t old = selectedImageIdx_;
    if (index < imagesPaths_.size()) {
        selectedImageIdx_ = index;
        setSelectedImagePath(imagesPaths_[index]);
        if (auto delegate = delegate_.lock()) delegate->sourceManagerDidChangeSelectionFromIndex(old, index);
        return;
    }
    if (imagesPaths_.empty()) {
        selectedImageIdx_ = GWNotFound;
        setSelectedImagePath(std::nullopt);
        if (auto delegate = delegate_.lock()) delegate->sourceManagerDidChangeSelectionFromIndex(old, GWNotFound);
    }
}

size_t GWSourceManager::filenamesCheckWidth() {
    const size_t width = parallelWidth();
    return width > 2 * kFilenamesCheckSpareCores ? width - kFilenamesCheckSpareCores : std::max<size_t>(1, width / 2);
}

GWSourceManager::FilenamesCheck GWSourceManager::checkFilenames(const GWPathList& paths) {
    return checkFilenames(paths, nullptr);
}

GWSourceManager::Verdict GWSourceManager::verdictForOpenError(const GWError& error) {
    if (error.code == unavailableSourceError().code) return Verdict::NotAvailable;
    if (error.code == damagedSourceError().code) return Verdict::Damaged;
    if (error.code == decoderFailedError().code) return Verdict::Undecodable;
    if (error.code == decoderTimeoutError().code) return Verdict::TimedOut;
    return Verdict::Unsupported;  // no error, a format without a reader, or another reason
}

namespace {

// One check under way: the verdicts as the threads find them, and when each photo's began.
struct CheckProgress {
    using Clock = std::chrono::steady_clock;
    explicit CheckProgress(std::vector<GWSourceManager::Verdict> v)
        : verdicts(std::move(v)), answered(verdicts.size()), started(verdicts.size()), overdue(verdicts.size()) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<GWSourceManager::Verdict> verdicts;
    std::vector<char> answered;
    std::vector<std::optional<Clock::time_point>> started;
    std::vector<char> overdue;  // checked past the patience: it waits on its worker
    size_t checking = 0;        // photos being checked that are not overdue
    size_t unanswered = 0;
    size_t next = 0;    // of the photos to open, the next to start
    size_t holder = 0;  // the first photo not told that keeps the later ones waiting
};

}  // namespace

GWSourceManager::FilenamesCheck GWSourceManager::checkFilenames(const GWPathList& paths,
                                                                const std::function<void(const GWPathList& valid, size_t told)>& checked) {
    return checkFilenames(paths, checked, filenamesCheckWidth());
}

GWSourceManager::FilenamesCheck GWSourceManager::checkFilenames(const GWPathList& paths,
                                                                const std::function<void(const GWPathList& valid, size_t told)>& checked,
                                                                size_t width) {
    width = std::max<size_t>(1, width);
    // Cheap refusals first: a long list of one file, or of devices and FIFOs, opens nothing.
    std::vector<Verdict> verdicts(paths.size(), Verdict::Open);
    std::set<std::pair<dev_t, ino_t>> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) != 0)
            verdicts[i] = errno == ENOENT || errno == ENOTDIR ? Verdict::Missing : Verdict::NotAvailable;
        else if (!S_ISREG(st.st_mode) || st.st_size == 0)
            verdicts[i] = Verdict::NotAvailable;
        else if (!seen.insert({st.st_dev, st.st_ino}).second)
            verdicts[i] = Verdict::Duplicate;
    }
    auto decode = [&paths](size_t i) {
        const std::string& p = paths[i];
        GWError error{.domain = {}, .code = kNoOpenError, .description = {}};
        if (!GWImage::canOpenImageAtURL(p, &error)) return verdictForOpenError(error);
        // Remembered: the screens take the photo's size from the check.
        const Size size = GWPhotoSizes::readSizeForPath(p);
        return GWGlintwellHelpers::validateSize(size.width, size.height) ? Verdict::Open : Verdict::TooSmall;
    };
    auto progress = std::make_shared<CheckProgress>(verdicts);
    std::vector<size_t> toOpen;
    for (size_t i = 0; i < paths.size(); ++i)
        if (verdicts[i] == Verdict::Open) toOpen.push_back(i);
        else progress->answered[i] = 1;
    progress->unanswered = toOpen.size();

    // Each thread takes the next photo from the front, while fewer than width photos are being
    // checked: one that hangs holds up its own thread only. One past the patience waits on its
    // worker and takes no core, so it counts no longer, and the next starts on a thread of its
    // own (below), however few the cores.
    auto checkOnThisThread = [progress, &toOpen, &decode, width] {
        takeWorkerPriority();
        // The parallel loops of a photo decoded in this process stay on its thread: the
        // window's painting finds the other cores free.
        tbb::task_arena own{1};
        std::unique_lock lock(progress->mutex);
        while (true) {
            // No further ahead of the photo holding the others than a run: the first
            // photos are told while the last are still to come.
            progress->changed.wait(lock, [&] {
                return progress->next >= toOpen.size() ||
                       (toOpen[progress->next] < progress->holder + kFilenamesCheckRun && progress->checking < width);
            });
            if (progress->next >= toOpen.size()) return;
            const size_t i = toOpen[progress->next++];
            progress->started[i] = CheckProgress::Clock::now();
            ++progress->checking;
            lock.unlock();
            Verdict verdict = Verdict::Open;
            own.execute([&] { verdict = decode(i); });
            lock.lock();
            if (!progress->overdue[i]) --progress->checking;
            progress->verdicts[i] = verdict;
            progress->answered[i] = 1;
            --progress->unanswered;
            progress->changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    while (threads.size() < std::min(width, toOpen.size())) threads.emplace_back(checkOnThisThread);

    // The valid paths are told in order; a photo checked past the patience lets the later go on.
    std::vector<char> told(paths.size());
    size_t front = 0;  // every path before it is told
    size_t holder = 0;
    std::unique_lock lock(progress->mutex);
    while (true) {
        const auto now = CheckProgress::Clock::now();
        auto wake = now + kFilenamesCheckTick;
        GWPathList valid;
        bool held = false;
        bool changed = false;
        size_t waiting = 0;  // overdue photos not answered yet
        for (size_t i = front; i < paths.size(); ++i) {
            if (told[i]) continue;
            if (progress->answered[i]) {
                if (!held) {
                    told[i] = 1;
                    if (progress->verdicts[i] == Verdict::Open) valid.push_back(paths[i]);
                }
                continue;
            }
            const auto& began = progress->started[i];
            if (!began || now - *began < kFilenamesCheckPatience) {
                if (began) wake = std::min(wake, *began + kFilenamesCheckPatience);
                if (!held) holder = i;
                held = true;
                continue;
            }
            ++waiting;
            if (!progress->overdue[i]) {
                progress->overdue[i] = 1;
                --progress->checking;
                changed = true;
            }
        }
        while (front < paths.size() && told[front]) ++front;
        if (!held) holder = paths.size();
        if (holder != progress->holder) {
            progress->holder = holder;
            changed = true;
        }
        // A thread for each overdue photo, so that width photos can be checked beside them.
        const size_t threadsWanted = std::min(toOpen.size(), width + std::min(waiting, kFilenamesCheckOverdue));
        while (threads.size() < threadsWanted) threads.emplace_back(checkOnThisThread);
        if (changed) progress->changed.notify_all();
        const bool done = front == paths.size();
        if (checked && (!valid.empty() || !done)) {
            lock.unlock();
            checked(valid, front);
            lock.lock();
        }
        if (done) break;
        progress->changed.wait_until(lock, wake);
    }
    lock.unlock();
    for (auto& t : threads) t.join();
    return filenamesCheckOfVerdicts(paths, progress->verdicts);
}

GWSourceManager::FilenamesCheck GWSourceManager::filenamesCheckOfVerdicts(const GWPathList& paths,
                                                                          const std::vector<Verdict>& verdicts) {
    FilenamesCheck check;
    for (size_t i = 0; i < paths.size(); ++i) {
        switch (verdicts[i]) {
            case Verdict::Open: check.valid.push_back(paths[i]); break;
            case Verdict::Missing: check.missing.push_back(paths[i]); break;
            case Verdict::NotAvailable: check.notAvailable.push_back(paths[i]); break;
            case Verdict::Damaged: check.damaged.push_back(paths[i]); break;
            case Verdict::Undecodable: check.undecodable.push_back(paths[i]); break;
            case Verdict::TimedOut: check.timedOut.push_back(paths[i]); break;
            case Verdict::TooSmall: check.tooSmall = true; break;
            case Verdict::Duplicate: break;
            case Verdict::Unsupported: {
                // One alert per extension (exact, case included) within a check, naming its files.
                const std::string ext = std::filesystem::path(paths[i]).extension().string();
                const std::string name = ext.empty() ? ext : ext.substr(1);
                auto& list = check.unsupported;
                auto same = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
                if (same == list.end()) list.push_back({name, {paths[i]}});
                else same->second.push_back(paths[i]);
                break;
            }
        }
    }
    return check;
}

void GWSourceManager::showAlertsForCheck(const FilenamesCheck& check) {
    for (const auto& [ext, files] : check.unsupported) GWGlintwellAlerts::showAllertNotSupportExtension(ext, files);
    if (!check.notAvailable.empty()) GWGlintwellAlerts::showAlertSourceNotAvailable(check.notAvailable);
    if (!check.missing.empty()) GWGlintwellAlerts::showAlertFilesNotFound(check.missing);
    if (!check.damaged.empty()) GWGlintwellAlerts::showAlertFilesCannotBeRead(check.damaged);
    if (!check.undecodable.empty()) GWGlintwellAlerts::showAlertPhotosCannotBeDecoded(check.undecodable);
    if (!check.timedOut.empty()) GWGlintwellAlerts::showAlertPhotosTookTooLongToOpen(check.timedOut);
    if (check.tooSmall) GWGlintwellAlerts::showAlertLessThanMinimumSize();
}

GWPathList GWSourceManager::validatedFilenames(const GWPathList& paths) {
    const FilenamesCheck check = checkFilenames(paths);
    showAlertsForCheck(check);
    return check.valid;
}

void GWSourceManager::splitRawsInImagePaths(
    const GWPathList& paths, const std::function<void(const GWPathList& raws, const GWPathList& others)>& completion) {
    if (!completion) return;
    std::vector<std::filesystem::path> in(paths.begin(), paths.end());
    gw::splitRawsInImagePaths(in, [&](const auto& raws, const auto& others) {
        completion(GWPathList(raws.begin(), raws.end()), GWPathList(others.begin(), others.end()));
    });
}

}  // namespace gw
