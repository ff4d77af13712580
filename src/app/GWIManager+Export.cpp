#include "app/GWIManager+Export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/DecodeWorkerPool.h"
#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/file_io.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/log.h"

namespace gw {
namespace {

// The peak resident memory of a whole enhance and export (decode, layers, effects, export
// bitmap, encoding, and the program's own part) per pixel of the photo, as bench_export_memory
// measures it at 96 MP on an 8-bit JPEG and a 16-bit TIFF, and for a camera RAW, rounded up.
constexpr double kJPEGExportBytesPerPixel = 42;
constexpr double kTIFFExportBytesPerPixel = 42;
constexpr double kRAWExportBytesPerPixel = 42;

// A TIFF by its first bytes (a camera RAW in a TIFF container is told apart before).
bool isTIFFFile(const std::string& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    uint8_t head[4] = {};
    const bool read = ::read(fd, head, sizeof head) == ssize_t(sizeof head);
    ::close(fd);
    return read && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42));
}

// The whole photo: zero rectangle, zero size. A photo whose render cannot fit the memory the
// machine can give is refused before any of it is decoded. Its header is read on the manager's
// queue, never on the asking (GUI) thread.
void requestExportRender(GWIManager& manager, const std::string& path, int64_t exportDepth, int32_t colorSpace,
                         GWIManagerCompletionHandler handler) {
    if (!GWIManager::iManagerQueue().isCurrent()) {
        std::weak_ptr<GWIManager> weak = manager.weak_from_this();
        GWIManager::iManagerQueue().async([weak, path, exportDepth, colorSpace, handler = std::move(handler)]() mutable {
            if (auto strong = weak.lock()) requestExportRender(*strong, path, exportDepth, colorSpace, std::move(handler));
        });
        return;
    }
    if (auto refusal = GWIManagerExport::memoryRefusal(path)) {
        GWLOG(kGWLogLevelError, "%s", refusal->description.c_str());
        if (handler) handler(path, nullptr);
        return;
    }
    manager.processImagePath(path, Rect{}, Size{}, false, true, double(exportDepth), colorSpace, true, std::move(handler));
}

DisplayImage reusableRender(GWIManager& manager, const std::string& path, int64_t exportDepth, int32_t colorSpace) {
    DisplayImage cached = manager.processedImageForSourcePath(path);
    if (!cached) return nullptr;
    return GWIManagerExport::isReusableExportRender(cached.get(), GWImageUtils::sizeForImageWithPath(path), exportDepth,
                                                    colorSpace)
               ? cached
               : nullptr;
}

struct ExportFormat {
    int64_t depth = 0;
    int32_t colorSpace = 0;
};

// The depth and colour space a decode of the photo gives, from its header: a bitmap file's
// bits per sample and its profile (sRGB without one). RAW photos decode into the working
// space, as 0/0 asks.
ExportFormat exportFormatFromHeader(const std::string& path) {
    if (GWImage::isSupportedRAWImage(path)) return {};
    const ImageHeader header = readImageHeader(path);
    if (header.type.empty()) return {};
    const Value& properties = header.properties;
    const int64_t depth = properties[ImageProperty::kDepth].toInt();
    if (depth <= 0) return {};
    const std::string profile = properties[ImageProperty::kProfileName].toString();
    return {std::clamp<int64_t>(depth, 8, 16), colorSpaceTypeFor(profile.empty() ? "sRGB" : profile)};
}

void renderForExport(GWIManager& manager, const std::string& path, const std::string& type, ExportFormat format,
                     const Value& properties, GWIManagerExport::ImageCallback callback) {
    if (auto cached = reusableRender(manager, path, format.depth, format.colorSpace)) {
        if (callback) callback(cached);
        return;
    }
    GWIManagerExport::processImageForExportWithPath(manager, path, type, format.depth, format.colorSpace, properties,
                                                    std::move(callback));
}

}  // namespace

double GWIManagerExport::exportPeakBytes(const std::string& path, Size size) {
    double perPixel = kJPEGExportBytesPerPixel;  // and the other 8-bit kinds
    if (GWImage::isSupportedRAWImage(path)) perPixel = kRAWExportBytesPerPixel;
    else if (isTIFFFile(path)) perPixel = kTIFFExportBytesPerPixel;
    return std::max(0.0, size.width) * std::max(0.0, size.height) * perPixel;
}

std::optional<GWError> GWIManagerExport::memoryRefusal(const std::string& path) {
    const Size size = GWImageUtils::sizeForImageWithPath(path);
    std::string why = memoryRefusalReason(std::filesystem::path(path).filename().string(), size.width, size.height,
                                          exportPeakBytes(path, size));
    if (why.empty()) return std::nullopt;
    return GWError{kGWExportErrorDomain, ENOMEM, std::move(why)};
}

GWError GWIManagerExport::renderFailure(const std::string& path, const std::optional<GWError>& cause) {
    const std::string name = std::filesystem::path(path).filename().string();
    auto failure = [&](int64_t code, const std::string& why) {
        return GWError{kGWExportErrorDomain, code, name + " cannot be enhanced: " + why};
    };
    if (cause) {
        // A decode's reason may name the photo already.
        const std::string& why = cause->description;
        const bool named = why.rfind(name + ": ", 0) == 0;
        return failure(cause->code, named ? why.substr(name.size() + 2) : why);
    }
    const int fd = openRegularFile(path);
    if (fd < 0) return failure(errno, errno == EINVAL ? "it is not a regular file" : std::strerror(errno));
    ::close(fd);
    // A decoder that ended or passed its limits on this file says why.
    if (auto* workers = DecodeWorkerPool::shared())
        if (std::string why = workers->lastFailure(path); !why.empty()) return failure(EIO, why);
    const ImageHeader header = readImageHeader(path);
    if (!header.readable) return failure(EIO, "the file cannot be read");
    if (!header.refusal.empty()) return failure(EINVAL, header.refusal);
    return failure(1, "the photo could not be rendered");
}

bool GWIManagerExport::isReusableExportRender(const PlatformImage* cached, Size fileSize, int64_t exportDepth,
                                              int32_t colorSpace) {
    if (!cached || fileSize.width <= 0 || fileSize.height <= 0) return false;
    if (double(cached->width) != fileSize.width || double(cached->height) != fileSize.height) return false;
    if (cached->bitsPerComponent != bitmapDepth(uint64_t(std::clamp<int64_t>(exportDepth, 8, 16)))) return false;
    auto profile = colorSpace == 0 ? GWImage::imageColorSpace() : GWImage::exportColorSpace(colorSpace);
    return profile && cached->colorSpace && cached->colorSpace->hash() == profile->hash();
}

void GWIManagerExport::processImageForExportWithPath(GWIManager& manager, const std::string& path, const std::string&,
                                                     int64_t exportDepth, int32_t colorSpace, const Value&,
                                                     ImageCallback handler) {
    requestExportRender(manager, path, exportDepth, colorSpace,
                        [handler = std::move(handler)](const std::string&, const DisplayImage& image) {
                            if (handler) handler(image);
                        });
}

void GWIManagerExport::generateImageForExportWithSourcePath(GWIManager& manager, const std::string& path,
                                                            ImageCallback callback) {
    // A reusable render is looked for in the storage and, for a photo not in memory yet, the
    // format is read from the file's header (so the result does not depend on whether the
    // photo was shown first): both off the calling (GUI) thread, on the manager's queue.
    std::weak_ptr<GWIManager> weak = manager.weak_from_this();
    GWIManager::iManagerQueue().async([weak, path, callback = std::move(callback)]() mutable {
        auto strong = weak.lock();
        if (!strong) return;
        if (auto noData = strong->originalGWImageNoDataForSourcePath(path)) {
            renderForExport(*strong, path, noData->type(), {noData->exportDepth(), noData->colorSpaceType()},
                            noData->imageProperties(), std::move(callback));
            return;
        }
        renderForExport(*strong, path, std::string(), exportFormatFromHeader(path), Value(), std::move(callback));
    });
}

std::shared_ptr<GWExportBatch> GWIManagerExport::exportImagesAtPaths(
    GWIManager& manager, const std::vector<std::string>& paths, const std::filesystem::path& url,
    const std::string& type, int64_t exportDepth, int32_t colorSpace, const Value& imageProperties,
    GWExportBatch::ProgressCallback progressCallback, GWExportBatch::CompletionHandler completionHandler,
    std::optional<GWExportBatch::Clock::time_point> replaceUnchangedSince) {
    auto batch = GWExportBatch::create(paths, url, type, imageProperties, std::move(progressCallback),
                                       std::move(completionHandler), replaceUnchangedSince);
    std::weak_ptr<GWIManager> weakManager = manager.weak_from_this();
    // The source's metadata: its metadata-only cropped original.
    auto writeStep = [batch, weakManager](const std::string& path, const DisplayImage& image,
                                          const std::optional<GWError>& failure) {
        Value properties;
        auto m = weakManager.lock();
        try {
            if (m && image)
                if (auto noData = m->croppedOriginalGWImageNoDataForSourcePath(path)) properties = noData->imageProperties();
        } catch (const std::exception& e) {
            // The render is there: it is written without the source's metadata.
            GWLOG(kGWLogLevelError, "the metadata of %s could not be read: %s", path.c_str(), e.what());
        }
        batch->writeImage(path, image, properties,
                          failure ? std::optional<GWError>(renderFailure(path, failure)) : std::nullopt);
        if (auto delegate = m ? m->delegate() : nullptr; delegate && delegate->shouldReleaseSourcePathAfterExport(path))
            m->cleanCacheForPath(path);
    };
    // A reusable render is looked for in the storage and each photo's header is read: not on
    // the calling (GUI) thread. On the manager's queue, where the renders are filed at once, so
    // a cancel asked after this call finds them.
    GWIManager::iManagerQueue().async([weakManager, batch, paths, exportDepth, colorSpace, writeStep] {
        for (const auto& path : paths) {
            auto m = weakManager.lock();
            if (!m) return;
            try {
                if (auto cached = reusableRender(*m, path, exportDepth, colorSpace)) {
                    writeStep(path, cached, std::nullopt);
                    continue;
                }
                // Refused with its reason, which the export's failures carry to the user.
                if (auto refusal = memoryRefusal(path)) {
                    GWLOG(kGWLogLevelError, "%s", refusal->description.c_str());
                    batch->writeImage(path, nullptr, Value(), refusal);
                    continue;
                }
                m->processImagePath(path, Rect{}, Size{}, false, true, double(exportDepth), colorSpace, true, writeStep);
            } catch (...) {
                // The photo still counts, as failed with why, and the next ones are filed.
                batch->writeImage(path, nullptr, Value(),
                                  renderFailure(path, renderError(errorFromException(std::current_exception(),
                                                                                     kGWExportErrorDomain))));
            }
        }
    });
    return batch;
}

}  // namespace gw
