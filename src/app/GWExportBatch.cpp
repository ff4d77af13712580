/*
 * Writes the rendered photos of one export to disk and gathers their results. Each photo enters
 * through writeImage, which passes it to the shared writer queue whether or not it has a bitmap.
 * There write picks a file name and saves, and count records the outcome, reports progress and, at
 * the last photo, hands over the result. mutex_ guards the count, the results, the names given out
 * and the per-photo listener. The completion depends on one count for each path, so each photo
 * must reach count exactly once.
 */
#include "app/GWExportBatch.h"

#include <filesystem>

#include "app/GWIManager+Export.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/services/GWShareManager.h"

namespace gw {

// The batch has to be owned by a shared_ptr from the start: writeImage calls shared_from_this so
// that queued writes keep it alive.
std::shared_ptr<GWExportBatch> GWExportBatch::create(std::vector<std::string> paths, std::filesystem::path url,
                                                     std::string type, Value imageProperties,
                                                     ProgressCallback progressCallback,
                                                     CompletionHandler completionHandler,
                                                     std::optional<Clock::time_point> replaceUnchangedSince) {
    std::shared_ptr<GWExportBatch> batch(new GWExportBatch());
    batch->paths_ = std::move(paths);
    batch->url_ = std::move(url);
    batch->replaceUnchangedSince_ = replaceUnchangedSince;
    batch->type_ = std::move(type);
    batch->imageProperties_ = std::move(imageProperties);
    batch->progress_ = std::move(progressCallback);
    batch->completion_ = std::move(completionHandler);
    return batch;
}

// Reports only photos counted after it is set; those handled earlier are not repeated.
void GWExportBatch::setPhotoHandled(std::function<void(const std::string&)> handled) {
    std::lock_guard lock(mutex_);
    photoHandled_ = std::move(handled);
}

size_t GWExportBatch::handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
}

// Takes off extensions until none is left: "IMG_1.raf.jpg" becomes "IMG_1", and "trip 3.5.jpg"
// becomes "trip 3". A name such as ".hidden" has no extension and stays whole.
std::string GWExportBatch::baseName(const std::string& sourcePath) {
    std::filesystem::path name = std::filesystem::path(sourcePath).filename();
    while (name.has_extension() && name.stem() != name) name = name.stem();
    return name.string();
}

// The options win over the source, key by key inside "{TIFF}" too. A source with Make A and
// Orientation 6 and an option of Orientation 1 give Make A and Orientation 1.
Value GWExportBatch::mergedProperties(const Value& sourceProperties, const Value& options) {
    Value merged = sourceProperties.isDictionary() ? sourceProperties : Value(ValueDictionary{});
    Value tiff = sourceProperties["{TIFF}"].isDictionary() ? sourceProperties["{TIFF}"] : Value(ValueDictionary{});
    if (const auto* optionsTIFF = options["{TIFF}"].dictionary())
        for (const auto& [key, value] : *optionsTIFF) tiff[key] = value;
    if (const auto* all = options.dictionary())
        for (const auto& [key, value] : *all) merged[key] = value;
    // Must follow the loop above, which puts the options' own "{TIFF}" in place and would lose the
    // source's other TIFF entries.
    if (tiff.size() > 0) merged["{TIFF}"] = std::move(tiff);
    return merged;
}

void GWExportBatch::writeImage(const std::string& sourcePath, std::shared_ptr<const PlatformImage> bitmap,
                               const Value& sourceProperties, std::optional<GWError> renderError) {
    auto self = shared_from_this();
    if (!bitmap) {
        // Counted in turn with the writes, so the order of the results stays the order of the
        // steps; why there is no render is read from the file there, off the render's thread.
        GWShareManager::writerQueue().async([self, sourcePath, renderError] {
            self->count(sourcePath, renderError ? *renderError : GWIManagerExport::renderFailure(sourcePath), std::nullopt);
        });
        return;
    }
    Value properties = mergedProperties(sourceProperties, imageProperties_);
    GWShareManager::writerQueue().async(
        [self, sourcePath, bitmap = std::move(bitmap), properties = std::move(properties)] {
            self->write(sourcePath, *bitmap, properties);
        },
        // A write that threw still counts its photo, or the completion would never come.
        [self, sourcePath](const GWError& error) {
            const std::string name = std::filesystem::path(sourcePath).filename().string();
            self->count(sourcePath, GWError{kGWExportErrorDomain, error.code, name + " could not be written: " + error.description},
                        std::nullopt);
        });
}

void GWExportBatch::write(const std::string& sourcePath, const PlatformImage& bitmap, const Value& properties) {
    // One photo goes to the chosen name, a batch into the chosen folder; either way a file
    // found at the name (even one made during the render) stays, and the next free name is
    // taken, unless the user agreed to replace that very file.
    const bool single = paths_.size() < 2;
    const std::filesystem::path folder = single ? url_.parent_path() : url_;
    const std::string base = single ? url_.stem().string() : baseName(sourcePath);
    std::string extension = single ? url_.extension().string() : ImageDestination::preferredFilenameExtension(type_);
    // path::extension keeps the dot, so ".jpg" becomes "jpg", the same form as the batch's
    // extension is passed in.
    if (single && !extension.empty()) extension.erase(0, 1);
    uint64_t n = 1;
    if (!single) {
        // Looking for a name and reserving it form one step under the lock. Sources a/IMG_1.png
        // and b/IMG_1.jpg share a base name; the first may not be on disk yet, so the second is
        // kept off its name by namesGiven_.
        std::lock_guard lock(mutex_);
        for (;; n = n < 2 ? 2 : n + 1) {
            const std::string name = GWShareManager::candidateFileName(base, extension, n);
            std::error_code ec;
            if (!namesGiven_.count(name) && !std::filesystem::exists(url_ / name, ec)) {
                namesGiven_.insert(name);
                break;
            }
        }
    }
    // Only a single export can replace a file; a batch takes free names even when
    // replaceUnchangedSince_ is set.
    auto written = single && replaceUnchangedSince_
                       ? GWShareManager::saveImageReplacingUnchanged(bitmap, url_, *replaceUnchangedSince_, type_,
                                                                     properties)
                       : GWShareManager::saveImageAtFreeName(bitmap, folder, base, extension, n, type_, properties);
    if (written) {
        std::lock_guard lock(mutex_);
        // The saved file may have got another name than the one reserved, so the real one is noted
        // too.
        namesGiven_.insert(written->filename().string());
    }
    // Either the error or the path is passed, not both, so a photo lands in one of the two lists.
    count(sourcePath, written ? std::nullopt : std::optional<GWError>(written.error()),
          written ? std::optional<std::filesystem::path>(*written) : std::nullopt);
}

void GWExportBatch::count(const std::string& sourcePath, std::optional<GWError> error,
                          std::optional<std::filesystem::path> written) {
    double fraction = 0;
    bool last = false;
    GWExportResult result;
    std::function<void(const std::string&)> photoHandled;
    {
        std::lock_guard lock(mutex_);
        // Once all paths are counted a further call does nothing, so the completion cannot run
        // twice. With no paths this returns at once and the completion is not called from here.
        if (handled_ >= paths_.size()) return;
        if (error) {
            GWLOG(kGWLogLevelError, "export of %s failed: %s", sourcePath.c_str(), error->description.c_str());
            result_.failures.push_back({sourcePath, *error});
        } else if (written) {
            result_.written.push_back(*written);
        }
        ++handled_;
        // The third of four photos gives 0.75, whether it was written or failed.
        fraction = double(handled_) / double(paths_.size());
        last = handled_ == paths_.size();
        // Copied under the lock, because the completion reads it after the lock is released.
        if (last) result = result_;
        // The last one lets go of whoever listens (which may hold this batch).
        photoHandled = last ? std::move(photoHandled_) : photoHandled_;
    }
    // The callbacks run outside the lock, so they may call handled() or setPhotoHandled(), which
    // take it. The completion comes last, after the final progress of 1.
    if (photoHandled) photoHandled(sourcePath);
    if (progress_) progress_(fraction);
    if (last && completion_) completion_(result);
}

}  // namespace gw
