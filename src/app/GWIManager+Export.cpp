#include "app/GWIManager+Export.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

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

// inMemoryOnly: not a render read back from the disk store. A batch files all its photos at
// once: each render read back would be held until the writer reaches it, every photo's at once.
DisplayImage reusableRender(GWIManager& manager, const std::string& path, int64_t exportDepth, int32_t colorSpace,
                            bool inMemoryOnly = false) {
    DisplayImage cached;
    if (inMemoryOnly) {
        const auto key = GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedImageEntity>(), path);
        if (auto held = entityAs<GWProcessedImageEntity>(manager.stores().cache->entityForKey(key)))
            cached = held->cachedImage();
    } else {
        cached = manager.processedImageForSourcePath(path);
    }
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
    // A file that is gone or is no file says so, whatever the decode made of it.
    const int fd = openRegularFile(path);
    if (fd < 0) return failure(errno, errno == EINVAL ? "it is not a regular file" : std::strerror(errno));
    ::close(fd);
    if (cause) {
        // A decode's reason may name the photo already.
        const std::string& why = cause->description;
        const bool named = why.rfind(name + ": ", 0) == 0;
        return failure(cause->code, named ? why.substr(name.size() + 2) : why);
    }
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

std::optional<size_t> GWIManagerExport::nextToFile(const std::vector<double>& waitingPeaks, const Admission& admission,
                                                   size_t passes) {
    if (waitingPeaks.empty()) return std::nullopt;
    if (admission.inFlight == 0) return 0;
    if (admission.inFlight >= admission.mostAtOnce) return std::nullopt;
    auto fits = [&](double peak) {
        return admission.inFlightBytes + peak <= admission.budget && peak <= admission.room;
    };
    if (fits(waitingPeaks[0])) return 0;
    if (passes >= admission.maxPasses) return std::nullopt;
    for (size_t i = 1; i < std::min(waitingPeaks.size(), admission.lookAhead); ++i)
        if (fits(waitingPeaks[i])) return i;
    return std::nullopt;
}

namespace {

// The estimated peaks (exportPeakBytes) of the photos of one export in the pipeline at once:
// with the program's own part (about 350 MB in the window, its gallery's previews counted) and
// the disk store's encodes of the last renders, the process stays under 2 GB, whatever the
// number and size of the photos.
constexpr double kExportBatchBudgetBytes = 1.3e9;
// What the process may hold as the next photo comes in: its own resident memory (the caches,
// the photos in flight so far) with that photo's estimated peak.
constexpr double kExportProcessBoundBytes = 1.8e9;
// More photos at once than cores gives no more speed, only more memory held.
const size_t kExportPhotosAtOnce = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);

double residentBytes() {
    unsigned long long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0;
}

// A photo too large for the room there is lets at most kExportMostPasses photos go first,
// each found among the next kExportLookAhead: in strict order the cores waited idle behind
// every large photo of a batch while the ones in flight ended.
constexpr size_t kExportLookAhead = 6;
constexpr size_t kExportMostPasses = 4;

// The room the process has for the next photo's estimated peak, counting the blocks kept for
// reuse by the renders as room: they hold pages of photos gone, and are given back when a
// photo filed needs them (makeRoomFor), not before, as the renders running would fault them in
// again.
struct ProcessRoom {
    double resident = residentBytes();
    double kept = double(keptLargeBufferBytes());
    double room() const { return kExportProcessBoundBytes - resident + kept; }
    void makeRoomFor(double peak) const {
        if (kept > 0 && resident + peak > kExportProcessBoundBytes) trimLargeBuffers();
    }
};

// The photos of one export in the pipeline at once (decoded, finding faces, rendering,
// waiting for their write or being written): several, so that every core has work, as many
// as the budget takes; the next is filed as soon as one is counted. Filed in the export's
// order, except that a few smaller photos may pass one that does not fit yet (nextToFile),
// and written as their renders end: a small photo does not wait behind a large one, so
// clashing names are numbered in that order.
class ExportFiling : public GWExportFiling, public std::enable_shared_from_this<ExportFiling> {
public:
    using WriteStep = std::function<void(const std::string&, const DisplayImage&, const std::optional<GWError>&)>;

    ExportFiling(std::weak_ptr<GWIManager> manager, std::shared_ptr<GWExportBatch> batch, std::vector<std::string> paths,
                 int64_t exportDepth, int32_t colorSpace, WriteStep writeStep)
        : manager_(std::move(manager)), batch_(std::move(batch)), paths_(std::move(paths)), exportDepth_(exportDepth),
          colorSpace_(colorSpace), writeStep_(std::move(writeStep)) {}

    // On "iManagerQueue".
    void fileMore() {
        for (;;) {
            auto m = manager_.lock();
            if (!m || cancelled_) return;
            // The next few waiting photos and their estimated peaks (each file's header is
            // read once, here, off the calling thread).
            std::vector<size_t> waiting;
            std::vector<double> peaks;
            for (size_t i = next_; i < paths_.size() && waiting.size() < kExportLookAhead; ++i) {
                if (filed_[i]) continue;
                if (peaks_[i] < 0)
                    peaks_[i] = GWIManagerExport::exportPeakBytes(paths_[i], GWImageUtils::sizeForImageWithPath(paths_[i]));
                waiting.push_back(i);
                peaks.push_back(peaks_[i]);
            }
            if (waiting.empty()) return;
            size_t chosen = 0;
            {
                std::lock_guard lock(mutex_);
                GWIManagerExport::Admission admission;
                admission.inFlight = admitted_.size();
                admission.inFlightBytes = inFlightBytes_;
                admission.budget = kExportBatchBudgetBytes;
                admission.mostAtOnce = kExportPhotosAtOnce;
                admission.lookAhead = kExportLookAhead;
                admission.maxPasses = kExportMostPasses;
                const ProcessRoom process;
                admission.room = process.room();
                // One photo always goes: alone, it may take all there is (memoryRefusal).
                const auto pick = GWIManagerExport::nextToFile(peaks, admission, passes_);
                if (!pick) return;
                chosen = waiting[*pick];
                process.makeRoomFor(peaks_[chosen]);
                passes_ = *pick == 0 ? 0 : passes_ + 1;
                admitted_.emplace(paths_[chosen], peaks_[chosen]);
                inFlightBytes_ += peaks_[chosen];
            }
            filed_[chosen] = true;
            while (next_ < paths_.size() && filed_[next_]) ++next_;
            file(*m, paths_[chosen]);
        }
    }

    // Any thread: a photo of the export was counted. Its render's store was queued before
    // (cacheExportRender): the photo leaves the budget once that has run too, so the store's
    // encode of a large render is never beside the next large photo.
    void handled(const std::string& path) {
        auto release = [self = shared_from_this(), path] {
            {
                std::lock_guard lock(self->mutex_);
                if (auto it = self->admitted_.find(path); it != self->admitted_.end()) {
                    self->inFlightBytes_ -= it->second;
                    self->admitted_.erase(it);
                }
            }
            GWIManager::iManagerQueue().async([self] { self->fileMore(); });
        };
        if (auto m = manager_.lock()) m->stores().storage->afterQueuedWork(std::move(release));
        else release();
    }

    void cancelFiling(const std::set<std::string>* paths) override {
        if (paths && std::none_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return paths->count(p); }))
            return;
        cancelled_ = true;
        // The batch holds this filing until its last photo, which now never comes.
        batch_->setPhotoHandled(nullptr);
    }

private:
    void file(GWIManager& m, const std::string& path) {
        try {
            if (auto cached = reusableRender(m, path, exportDepth_, colorSpace_, true)) {
                writeStep_(path, cached, std::nullopt);
                return;
            }
            // Refused with its reason, which the export's failures carry to the user.
            if (auto refusal = GWIManagerExport::memoryRefusal(path)) {
                GWLOG(kGWLogLevelError, "%s", refusal->description.c_str());
                batch_->writeImage(path, nullptr, Value(), refusal);
                return;
            }
            m.processFiledExportImagePath(path, double(exportDepth_), colorSpace_, writeStep_);
        } catch (...) {
            // The photo still counts, as failed with why, and the next ones are filed.
            batch_->writeImage(path, nullptr, Value(),
                               GWIManagerExport::renderFailure(
                                   path, renderError(errorFromException(std::current_exception(), kGWExportErrorDomain))));
        }
    }

    const std::weak_ptr<GWIManager> manager_;
    const std::shared_ptr<GWExportBatch> batch_;
    const std::vector<std::string> paths_;
    const int64_t exportDepth_;
    const int32_t colorSpace_;
    const WriteStep writeStep_;
    // On "iManagerQueue": the first photo not filed yet, which ones are, the estimated peaks
    // read so far (negative: not yet), and how often the first was passed by in a row.
    size_t next_ = 0;
    std::vector<bool> filed_ = std::vector<bool>(paths_.size(), false);
    std::vector<double> peaks_ = std::vector<double>(paths_.size(), -1.0);
    size_t passes_ = 0;
    std::atomic<bool> cancelled_{false};  // set by a cancel on any thread

    std::mutex mutex_;  // the photos filed and not yet counted
    std::multimap<std::string, double> admitted_;
    double inFlightBytes_ = 0;
};

}  // namespace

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
    auto filing = std::make_shared<ExportFiling>(weakManager, batch, paths, exportDepth, colorSpace, writeStep);
    batch->setPhotoHandled([filing](const std::string& path) { filing->handled(path); });
    // A reusable render is looked for in the storage and each photo's header is read: not on
    // the calling (GUI) thread. On the manager's queue, where the renders are filed, so a
    // cancel asked after this call finds them or stops the filing.
    GWIManager::iManagerQueue().async([weakManager, filing] {
        if (auto m = weakManager.lock()) m->addExportFiling(filing);
        filing->fileMore();
    });
    return batch;
}

}  // namespace gw
