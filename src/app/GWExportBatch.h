#pragma once
// One multi-photo (or one-photo) export call of the image manager: the destination and
// file names, the metadata merge, the writes on the writer queue, and the count of photos
// handled that drives progress and the single completion.
//
// Every photo is counted once, after its write has ended (written or failed), so the
// completion comes when every file is on disk and says which photos failed. Names are
// given on the writer queue, where every export of the process writes in turn, and a
// name that another process takes meanwhile is passed over, so two exports into one
// folder never share a file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/imaging/image_source.h"
#include "platform/value.h"

namespace gw {

inline constexpr const char* kGWExportErrorDomain = "com.kestrova.glintwell.export";

struct GWExportFailure {
    std::string sourcePath;
    GWError error;
};

struct GWExportResult {
    std::vector<std::filesystem::path> written;  // in the order the writes ended
    std::vector<GWExportFailure> failures;
    bool succeeded() const { return failures.empty(); }
};

class GWExportBatch : public std::enable_shared_from_this<GWExportBatch> {
public:
    using ProgressCallback = std::function<void(double)>;
    using CompletionHandler = std::function<void(const GWExportResult&)>;

    using Clock = std::chrono::system_clock;

    // url: the file to write for fewer than two paths, else the folder to write into.
    // replaceUnchangedSince: for one photo, the time the user agreed to replace the file at
    // url; that file is then replaced unless it changed later. Without it (and always for a
    // folder) no file is ever replaced.
    static std::shared_ptr<GWExportBatch> create(std::vector<std::string> paths, std::filesystem::path url,
                                                 std::string type, Value imageProperties,
                                                 ProgressCallback progressCallback, CompletionHandler completionHandler,
                                                 std::optional<Clock::time_point> replaceUnchangedSince = std::nullopt);

    // The write step of one photo: bitmap null when the photo could not be rendered
    // (counted as failed). sourceProperties: the source's metadata (null when unknown).
    // The write is queued on the writer queue; returns at once.
    void writeImage(const std::string& sourcePath, std::shared_ptr<const PlatformImage> bitmap,
                    const Value& sourceProperties, std::optional<GWError> renderError = std::nullopt);

    // Told of each photo once it is counted (written or failed), on the writer queue, before
    // the progress; dropped after the last photo.
    void setPhotoHandled(std::function<void(const std::string& sourcePath)> handled);

    size_t numberOfPaths() const { return paths_.size(); }
    size_t handled() const;

    // The properties written: the source's, its "{TIFF}" merged with the options' "{TIFF}",
    // every option at the top level. A source without "{TIFF}" still gets the options' one.
    static Value mergedProperties(const Value& sourceProperties, const Value& options);
    // The last path component with every extension removed ("holiday.final.jpg" -> "holiday").
    static std::string baseName(const std::string& sourcePath);

private:
    GWExportBatch() = default;
    void write(const std::string& sourcePath, const PlatformImage& bitmap, const Value& properties);
    void count(const std::string& sourcePath, std::optional<GWError> error, std::optional<std::filesystem::path> written);

    std::vector<std::string> paths_;
    std::filesystem::path url_;
    std::optional<Clock::time_point> replaceUnchangedSince_;
    std::string type_;
    Value imageProperties_;
    ProgressCallback progress_;
    CompletionHandler completion_;
    std::function<void(const std::string&)> photoHandled_;  // guarded by mutex_

    mutable std::mutex mutex_;
    size_t handled_ = 0;
    std::set<std::string> namesGiven_;
    GWExportResult result_;
};

}  // namespace gw
