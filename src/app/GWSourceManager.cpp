#include "app/GWSourceManager.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "image/GWImage.h"
#include "image/GWImagePathsInfo.h"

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

GWPathList GWSourceManager::validatedFilenames(const GWPathList& paths) {
    GWPathList result = paths;
    bool notAvailable = false, tooSmall = false;
    std::set<size_t> handled;
    auto remove = [&](const std::string& p) { result.erase(std::remove(result.begin(), result.end(), p), result.end()); };
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        // The open check sets an error only for some refusals; the sentinel tells them apart.
        constexpr int64_t kNoError = INT64_MIN;
        GWError error{.domain = {}, .code = kNoError, .description = {}};
        if (GWImage::canOpenImageAtURL(p, &error)) {
            if (!GWGlintwellHelpers::validateSizeForPath(p)) {
                tooSmall = true;
                remove(p);
            }
            continue;
        }
        const bool hasError = error.code != kNoError;
        if (hasError && error.code == 1) {
            notAvailable = true;
        } else if (!handled.count(i)) {
            // One alert per extension (exact, case included) within this call.
            const std::string ext = std::filesystem::path(p).extension().string();
            handled.insert(i);
            for (size_t j = i + 1; j < paths.size(); ++j)
                if (std::filesystem::path(paths[j]).extension().string() == ext) handled.insert(j);
            GWGlintwellAlerts::showAllertNotSupportExtension(ext.empty() ? ext : ext.substr(1));
        }
        remove(p);
    }
    if (notAvailable) GWGlintwellAlerts::showAlertSourceNotAvailable();
    if (tooSmall) GWGlintwellAlerts::showAlertLessThanMinimumSize();
    return result;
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
