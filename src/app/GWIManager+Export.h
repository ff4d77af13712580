#pragma once
// Export operations of the image manager: a photo rendered whole for export, a photo's
// export image reusing a cached full-size render, and several photos rendered and written
// to files with progress (the writing itself is GWExportBatch).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GWExportBatch.h"
#include "app/GWIManager.h"
#include "platform/value.h"

namespace gw {

class GWIManagerExport {
public:
    using ImageCallback = std::function<void(const DisplayImage& image)>;

    // A processing request for the whole photo at full size with the export flag; the
    // handler gets the export bitmap (null when the photo could not be rendered) on the
    // processing worker. type and imageProperties are not used here.
    static void processImageForExportWithPath(GWIManager& manager, const std::string& path, const std::string& type,
                                              int64_t exportDepth, int32_t colorSpace, const Value& imageProperties,
                                              ImageCallback handler);

    // The cached full-size render when it is an export render of the photo's own depth and
    // colour space (at once, on the caller's thread), else a fresh export render.
    static void generateImageForExportWithSourcePath(GWIManager& manager, const std::string& path,
                                                     ImageCallback callback);

    // Renders every photo (or takes its cached export render) and writes it: for fewer than
    // two paths to url, else into the folder url under clash-free names. Progress is the
    // share of photos handled; the completion comes once, after the last write, with the
    // photos that failed (for one photo, replaceUnchangedSince as GWExportBatch takes it). A
    // cancelled render never counts, and then no completion comes.
    // Returns at once: the photos are looked at and their renders filed on "iManagerQueue".
    static std::shared_ptr<GWExportBatch> exportImagesAtPaths(GWIManager& manager, const std::vector<std::string>& paths,
                                                              const std::filesystem::path& url, const std::string& type,
                                                              int64_t exportDepth, int32_t colorSpace,
                                                              const Value& imageProperties,
                                                              GWExportBatch::ProgressCallback progressCallback,
                                                              GWExportBatch::CompletionHandler completionHandler,
                                                              std::optional<GWExportBatch::Clock::time_point>
                                                                  replaceUnchangedSince = std::nullopt);

    // The most a whole enhance and export of the photo holds at once, from its pixel size and
    // kind (figures measured by bench_export_memory), and the refusal when that is more than
    // the memory there is: an error that names the photo's size and both amounts.
    static double exportPeakBytes(const std::string& path, Size size);
    static std::optional<GWError> memoryRefusal(const std::string& path);
    // Why a photo gave no render: an error that names the photo and the reason the render
    // gave (cause), else one read from its file (it is gone, not a file, not an image, a
    // header refused), else that the render itself failed.
    static GWError renderFailure(const std::string& path, const std::optional<GWError>& cause = std::nullopt);

    // Which photo of an export goes into the pipeline next: the first waiting photo whose
    // estimated peak (waitingPeaks, in the export's order) fits beside those in flight, both in
    // the export's budget and in the room the process has. A photo too large for now is passed
    // by at most lookAhead - 1 smaller ones behind it and at most maxPasses times in a row
    // (passes: how often it was passed already), so the cores are not left idle behind it and
    // it still goes soon. Nothing in flight: the first goes, whatever its size. Null: none now.
    struct Admission {
        size_t inFlight = 0;
        double inFlightBytes = 0;
        double budget = 0;   // for the estimated peaks of the photos in flight together
        double room = 0;     // what the process can still take
        size_t mostAtOnce = 0;
        size_t lookAhead = 1;
        size_t maxPasses = 0;
    };
    static std::optional<size_t> nextToFile(const std::vector<double>& waitingPeaks, const Admission& admission,
                                            size_t passes);

    // Whether a cached render can be written as an export of the file's size, depth and
    // colour-space type: a display bitmap (16-bit working space) or an export at another
    // depth or colour space cannot.
    static bool isReusableExportRender(const PlatformImage* cached, Size fileSize, int64_t exportDepth,
                                       int32_t colorSpace);
};

}  // namespace gw
