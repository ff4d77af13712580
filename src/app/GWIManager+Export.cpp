#include "app/GWIManager+Export.h"

#include <algorithm>

#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/log.h"

namespace gw {
namespace {

// What a full-size enhance holds at its peak per pixel of the photo: the decoded original,
// the layer's working copies and the export bitmap (measured about 78 bytes).
constexpr double kExportRenderBytesPerPixel = 80;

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
    const Size size = GWImageUtils::sizeForImageWithPath(path);
    if (!memoryAllows(double(size.width) * double(size.height) * kExportRenderBytesPerPixel,
                      "enhancing the photo at full size")) {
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
    auto source = ImageSource::createWithPath(path);
    if (!source || source->type().empty()) return {};
    const Value& properties = source->properties();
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
    auto writeStep = [batch, weakManager](const std::string& path, const DisplayImage& image) {
        Value properties;
        auto m = weakManager.lock();
        if (m)
            if (auto noData = m->croppedOriginalGWImageNoDataForSourcePath(path)) properties = noData->imageProperties();
        batch->writeImage(path, image, properties);
        if (auto delegate = m ? m->delegate() : nullptr; delegate && delegate->shouldReleaseSourcePathAfterExport(path))
            m->cleanCacheForPath(path);
    };
    // A reusable render is looked for in the storage and each photo's header is read: not on
    // the calling (GUI) thread. On the manager's queue, where the renders are filed at once, so
    // a cancel asked after this call finds them.
    GWIManager::iManagerQueue().async([weakManager, paths, exportDepth, colorSpace, writeStep] {
        for (const auto& path : paths) {
            auto m = weakManager.lock();
            if (!m) return;
            if (auto cached = reusableRender(*m, path, exportDepth, colorSpace)) {
                writeStep(path, cached);
                continue;
            }
            requestExportRender(*m, path, exportDepth, colorSpace, writeStep);
        }
    });
    return batch;
}

}  // namespace gw
