// The RAW path of the decoder and the corrections of RAW decodes: histogram normalisation,
// exposure matched to the camera's embedded preview, highlight reduction; and clamping.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

#include "decode/DecodeWorker.h"
#include "image/GWImage.h"
#include "image/raw/DNGNegative.h"
#include "image/raw/GWDNGLoader.h"
#include "image/raw/RawLoader.h"
#include "kernels/detail_operators.h"
#include "kernels/exposure.h"
#include "kernels/resample.h"
#include "platform/large_buffer.h"
#include "platform/large_buffer_loan.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw {
namespace {

// How much of the float pixels is faulted in while LibRaw unpacks a full-size decode: LibRaw's
// image, its interpolation tiles and our samples come on top of it, and together they must
// stay under the decode's peak (the last pass: all the pixels, the samples and the half-size
// ratio). 3/8 of the pixels leaves that margin at 8 MP and above.
size_t pixelBytesFaultedEarly(size_t pixelBytes) { return std::min(pixelBytes / 8 * 3, size_t(64) << 20); }

// The estimate of an image without a usable preview: scale by 1, so that reapplying it
// later leaves the pixels as they are.
constexpr auto_exposure_data_t kIdentityExposure{0.0f, 0.0f, 1.0f, 0.0f};

// A 16-bit sample's float value, as LibRaw's output has always been widened.
constexpr float kSampleScale = 1.0f / 65535.0f;

// Calls fn(r, g, b) on R, G, B of every pixel, rows in parallel.
template <class Fn>
void forEachRGB(float* pixels, size_t width, size_t height, Fn fn) {
    parallelFor(height, [&](size_t y) {
        float* p = pixels + y * width * 4;
        for (size_t x = 0; x < width; ++x, p += 4) fn(p[1], p[2], p[3]);
    });
}

// The kernels' record and the image's record have the same four fields.
::auto_exposure_data_t kernelRecord(const auto_exposure_data_t& r) {
    return {r.exposureV, r.exposureR, r.exposureM, r.exposureC};
}
auto_exposure_data_t imageRecord(const ::auto_exposure_data_t& r) {
    return {r.exposureV, r.exposureR, r.exposureM, r.exposureC};
}

// The normalisation's histogram: 256 bins of max(R, G, B) over [0, 1].
using BrightnessHistogram = std::array<uint64_t, 256>;

inline int brightnessBin(float m) { return m > 0 ? int(std::min(255.0f, m * 255.0f)) : 0; }

// Counts by chunks of rows in parallel; count(begin, end, counts) adds rows [begin, end).
// Integer counts: the sum does not depend on the chunking.
template <class Count>
BrightnessHistogram countByChunks(size_t height, Count count) {
    BrightnessHistogram histogram{};
    std::mutex merge;
    parallelForRange(height, [&](size_t begin, size_t end) {
        std::array<uint32_t, 256> counts{};
        count(begin, end, counts);
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t b = 0; b < 256; ++b) histogram[b] += counts[b];
    }, 16);
    return histogram;
}

BrightnessHistogram countBrightness(const float* pixels, size_t width, size_t height) {
    return countByChunks(height, [&](size_t begin, size_t end, std::array<uint32_t, 256>& counts) {
        for (const float* p = pixels + begin * width * 4; p < pixels + end * width * 4; p += 4)
            ++counts[size_t(brightnessBin(std::max(p[1], std::max(p[2], p[3]))))];
    });
}

// The same histogram from the samples: widening keeps their order, so the largest float of
// a pixel is its largest sample widened.
BrightnessHistogram countBrightness(const uint16_t* samples, size_t width, size_t height) {
    return countByChunks(height, [&](size_t begin, size_t end, std::array<uint32_t, 256>& counts) {
        const uint16_t* s = samples + begin * width * kRawSamplesPerPixel;
        for (const uint16_t* last = samples + end * width * kRawSamplesPerPixel; s < last; s += 3) {
            const uint16_t m = std::max(s[0], std::max(s[1], s[2]));
            ++counts[size_t(brightnessBin(float(m) * kSampleScale))];
        }
    });
}

// The stretch that brings the brightest well-filled bin to 1, or 0 when the image stays as
// it is (maxV = 0, a nearly black image, has no meaningful stretch).
float stretchFactor(const BrightnessHistogram& histogram, size_t width, size_t height) {
    const uint64_t T = uint64_t(int64_t(width) * int64_t(height) * 800 / 36152320);
    float maxV = 0;
    for (int i = 255; i >= 0; --i) {
        if (histogram[size_t(i)] > T) {
            maxV = float(i) / 256.0f;
            break;
        }
    }
    GWLOG(kGWLogLevelDebug, "maxV: %f", maxV);
    return maxV <= 0 || maxV >= 1 ? 0.0f : 1.0f / maxV;
}

// The stretched value (at most 2) of a normalisation with factor s; s = 0 leaves it.
inline float stretched(float v, float s) { return s == 0 ? v : std::min(2.0f, v * s); }

// Stretches R, G, B as the histogram asks.
void stretchToHistogram(float* pixels, size_t width, size_t height, const BrightnessHistogram& histogram) {
    const float s = stretchFactor(histogram, width, height);
    if (s == 0) return;
    forEachRGB(pixels, width, height, [s](float& r, float& g, float& b) {
        r = stretched(r, s);
        g = stretched(g, s);
        b = stretched(b, s);
    });
}

// The rows of the decode made from its samples: widened, stretched by s and scaled.
RDFX_RowSource correctedRows(const uint16_t* samples, size_t width, float s, float scale) {
    return [samples, width, s, scale](size_t y, float* row) GW_HOT -> const float* {
        const uint16_t* in = samples + y * width * kRawSamplesPerPixel;
        for (size_t x = 0; x < width; ++x, in += 3) {
            row[4 * x] = 1.0f;
            for (size_t c = 0; c < 3; ++c) row[4 * x + 1 + c] = stretched(float(in[c]) * kSampleScale, s) * scale;
        }
        return row;
    };
}

// The samples widened and stretched by s, reduced to w x h by the area means of
// downsample_argb: the normalised decode as the exposure estimate compares it with the
// preview, never held at full size (a scale of 1 changes no value).
PixelBuffer reducedStretched(const uint16_t* samples, size_t width, size_t height, float s, size_t w, size_t h) {
    PixelBuffer out = allocatePixels(w * h * 16);
    if (out)
        grfx::downsampleRows<grfx::pixel_t>(correctedRows(samples, width, s, 1.0f), out.get(), int(width), int(height),
                                            int(w), int(h));
    return out;
}

// The planes of the estimate and of the half-size reduction are freed before the last pass
// writes the full-size pixels, but the allocator keeps freed blocks under its mmap threshold
// (up to 32 MB, raised by earlier frees) in its heaps, and up to twice that unreturned at a
// heap's top: handed back here, the pixels' fresh pages do not come on top of them.
void returnFreedHeapMemory() { malloc_trim(0); }

// The decode's highlight reduction of the image given by rows, into dst (which may hold the
// rows themselves). While dst is not written yet (dstUnwritten), the estimate's planes and
// those of the half-size step's operator take its pages: faulted in once for both uses, and
// no memory of their own; the second loan starts where the first reached. Each loan ends
// before anything writes dst.
void reduceHighlights(const RDFX_RowSource& rows, float* dst, size_t W, size_t H, bool dstUnwritten = false) {
    size_t lent = 0;
    auto onLoan = [&](const std::function<void()>& work) {
        if (!dstUnwritten) return work();
        tbb::this_task_arena::isolate([&] {
            const LargeBufferLoan loan(reinterpret_cast<char*>(dst) + lent, W * H * 16 - lent);
            work();
            lent += loan.reachedBytes();
        });
    };
    float amount = 0;
    onLoan([&] { amount = RDFX_HighlightsEstimateRows(rows, int(W), int(H), 1.0f); });
    GWLOG(kGWLogLevelDebug, "highlights: %f", amount);
    returnFreedHeapMemory();
    if (amount > 0.0001f) {
        RDFX_FastApplyingRows(rows, dst, int(W), int(H), [&](float* src, float* out, int w, int h) {
            onLoan([&] { RDFX_Highlights(src, out, w, h, amount, 1.0f); });
            returnFreedHeapMemory();
        });
        return;
    }
    parallelFor(H, [&](size_t y) {
        float* d = dst + y * W * 4;
        const float* s = rows(y, d);
        if (s != d) std::memcpy(d, s, W * 16);
    });
}

}  // namespace

void widenRawSamples(const uint16_t* samples, float* argb, size_t count) {
    for (size_t i = 0; i < count; ++i, samples += 3, argb += 4) {
        argb[0] = 1.0f;
        argb[1] = float(samples[0]) * kSampleScale;
        argb[2] = float(samples[1]) * kSampleScale;
        argb[3] = float(samples[2]) * kSampleScale;
    }
}

void narrowToRawSamples(const float* argb, uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i, samples += 3, argb += 4)
        for (size_t c = 0; c < 3; ++c) {
            // NaN goes to 0 with the clamp's first comparison.
            const float v = argb[1 + c] > 0 ? std::min(argb[1 + c], 1.0f) : 0.0f;
            samples[c] = uint16_t(std::lrint(v * 65535.0f));
        }
}

void GWImage::widenRawPixels(float* argb) const {
    const size_t W = size_t(imageWidth_);
    GW_REQUIRE(rawPixels != nullptr, "raw pixels to widen");
    parallelFor(size_t(imageHeight_), [&](size_t y) {
        widenRawSamples(rawPixels.get() + y * W * kRawSamplesPerPixel, argb + y * W * 4, W);
    });
}

PixelBuffer GWImage::exchangePixels(PixelBuffer pixels) {
    std::swap(data_, pixels);
    return pixels;
}

bool GWImage::initWithLibrawData(raw::RawHandle* handle, Size overridenSize, bool /*highlightsRecovery*/,
                                 const ProgressCallback& progressCallback) {
    using raw::RawLoader;
    GWLOG(kGWLogLevelDebug, "%s", "");
    RawLoader::setDecoderParameters(handle, halfSizeRAW_, int64_t(overridenSize.width), int64_t(overridenSize.height));
    const raw::RawShotInfo shot = RawLoader::shotInfo(handle);
    if (exifData_.iso_speed == 0) exifData_.iso_speed = shot.iso_speed;
    if (exifData_.shutter == 0) exifData_.shutter = shot.shutter;
    if (exifData_.FNumber == 0) exifData_.FNumber = shot.aperture;
    if (exifData_.focal_len == 0) exifData_.focal_len = shot.focal_len;

    GWLOG(kGWLogLevelDebug, "extractRawData");
    uint64_t width = 0, height = 0;
    // The preview's bytes are taken first and decoded on a thread of their own while LibRaw
    // unpacks the sensor data (on one thread). The preview decode's frees raise the
    // allocator's mmap threshold, so LibRaw's later buffers (the interpolation's tiles) stay
    // in the heap after their release: handed back once LibRaw is gone.
    raw::RawPreviewBytes preview = RawLoader::takePreview(handle);
    uint64_t thumbWidth = 0, thumbHeight = 0;
    PixelBuffer thumb;
    bool haveThumb = false;
    // The float pixels' buffer is taken now, and its first pages (as many as LibRaw's work
    // leaves room for under the decode's peak) are faulted in on the cores LibRaw's unpacking
    // leaves idle: the highlight reduction's planes and the last pass then find them ready.
    uint64_t expectedWidth = 0, expectedHeight = 0;
    RawLoader::expectedSize(handle, expectedWidth, expectedHeight);
    const size_t expectedBytes = checkedImageBytes(double(expectedWidth), double(expectedHeight), 16);
    PixelBuffer pixels = expectedBytes && !halfSizeRAW_ ? allocatePixels(expectedBytes) : nullptr;
    // The samples' buffer likewise, all of it: LibRaw writes it as soon as it has processed.
    const size_t expectedPixels = size_t(expectedWidth) * size_t(expectedHeight);
    RawSampleBuffer samples = pixels ? allocateRawSamples(expectedPixels) : nullptr;
    if (pixels) {  // the decode's answer: its pixels and its samples
        noteExpectedBuffer(expectedBytes);
        noteExpectedBuffer(rawSampleBytes(expectedPixels));
    }
    std::thread previewDecode([&] {
        if (samples) faultInPages(samples.get(), rawSampleBytes(expectedPixels));
        if (pixels) faultInPages(pixels.get(), pixelBytesFaultedEarly(expectedBytes));
        try {
            haveThumb = RawLoader::decodePreview(std::move(preview), thumbWidth, thumbHeight, thumb, 512);
        } catch (const std::exception& e) {
            GWLOG(kGWLogLevelError, "the RAW file's preview cannot be decoded: %s", e.what());
        } catch (...) {  // LibRaw throws values of its own
            GWLOG(kGWLogLevelError, "the RAW file's preview cannot be decoded");
        }
    });
    const bool extracted = RawLoader::extractData(handle, width, height, samples, expectedPixels, progressCallback);
    previewDecode.join();
    if (!extracted) return false;
    RawLoader::recycle(handle);
    returnFreedHeapMemory();
    const size_t W = size_t(width), H = size_t(height);

    // The corrections work from the samples: the histogram, the stretch it asks for, the
    // exposure estimate on the stretched decode reduced to the preview's size.
    const float stretch = stretchFactor(countBrightness(samples.get(), W, H), W, H);
    if (progressCallback) progressCallback(0.0);
    GWLOG(kGWLogLevelDebug, "normalizeImage");
    float scale = 1.0f;
    exposure = kIdentityExposure;
    // A preview larger than the decode (tiny RAWs) cannot be matched by reduction.
    if (haveThumb && thumbWidth > 0 && thumbHeight > 0 && thumbWidth <= W && thumbHeight <= H) {
        PixelBuffer reduced = reducedStretched(samples.get(), W, H, stretch, thumbWidth, thumbHeight);
        if (reduced) {
            ::auto_exposure_data_t record{};
            autoScaleEstimate(thumb.get(), reduced.get(), int(thumbWidth), int(thumbHeight), &record);
            GWLOG(kGWLogLevelDebug, "exposureM: %f", record.exposureM);
            exposure = imageRecord(record);
            scale = record.exposureM;
        }
    }
    thumb.reset();

    // The corrected rows are made from the samples whenever a step reads them: the highlight
    // reduction's estimate and half-size copy come before the float pixels exist, and its
    // last pass writes them.
    const RDFX_RowSource corrected = correctedRows(samples.get(), W, stretch, scale);
    if (!pixels || W != expectedWidth || H != expectedHeight) {
        pixels.reset();
        pixels = allocatePixels(W * H * 16);
    }
    if (!pixels) return false;
    reduceHighlights(corrected, pixels.get(), W, H, true);
    colorSpace = ColorProfile::working();
    data_ = std::move(pixels);
    rawPixels = std::move(samples);
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = width * 16;
    imageWidth_ = width;
    imageHeight_ = height;
    std::memset(&camData_, 0, sizeof camData_);
    return true;
}

void GWImage::normalizeImage() {
    GWLOG(kGWLogLevelDebug, "%s", "");
    float* pixels = data_.get();
    const size_t W = size_t(imageWidth_), H = size_t(imageHeight_);
    if (!pixels || W == 0 || H == 0) return;
    stretchToHistogram(pixels, W, H, countBrightness(pixels, W, H));
}

void GWImage::exposureAutoCorrectWithData(float* pixels, int32_t width, int32_t height, const float* imageThumb,
                                          uint64_t imageThumbWidth, uint64_t imageThumbHeight) {
    const int w = int(imageThumbWidth), h = int(imageThumbHeight);
    if (!pixels || !imageThumb || w <= 0 || h <= 0 || w > width || h > height) {
        // A preview larger than the decode (tiny RAWs) cannot be matched by reduction.
        exposure = kIdentityExposure;
        return;
    }
    PixelBuffer reduced(downsample_argb(pixels, width, height, w, h));
    PixelBuffer reference(static_cast<float*>(std::malloc(size_t(w) * size_t(h) * 16)));
    if (!reduced || !reference) {
        exposure = kIdentityExposure;
        return;
    }
    std::memcpy(reference.get(), imageThumb, size_t(w) * size_t(h) * 16);
    ::auto_exposure_data_t record{};
    autoScaleEstimate(reference.get(), reduced.get(), w, h, &record);
    GWLOG(kGWLogLevelDebug, "exposureM: %f", record.exposureM);
    autoScaleApply(pixels, pixels, width, height, &record);
    exposure = imageRecord(record);
}

void GWImage::exposureAutoCorrectWithExData(float* pixels, int32_t width, int32_t height,
                                            auto_exposure_data_t record) {
    // A zero factor is the record of an image decoded without a preview: no estimate.
    if (record.exposureM == 0) return;
    const ::auto_exposure_data_t k = kernelRecord(record);
    autoScaleApply(pixels, pixels, width, height, &k);
}

void GWImage::highlightsReduce() {
    GWLOG(kGWLogLevelDebug, "%s", "");
    float* pixels = data_.get();
    const size_t W = size_t(imageWidth_), H = size_t(imageHeight_);
    if (!pixels || W == 0 || H == 0) return;
    reduceHighlights([pixels, W](size_t y, float*) -> const float* { return pixels + y * W * 4; }, pixels, W, H);
}

void GWImage::reapplyRawCorrections(auto_exposure_data_t record) {
    float* pixels = data_.get();
    const size_t W = size_t(imageWidth_), H = size_t(imageHeight_);
    if (!pixels || W == 0 || H == 0) return;
    const float stretch = stretchFactor(countBrightness(pixels, W, H), W, H);
    // A zero factor is the record of an image decoded without a preview: no scale.
    const float scale = record.exposureM == 0 ? 1.0f : record.exposureM;
    // In place: each value is read just before its corrected value is written.
    reduceHighlights(
        [pixels, W, stretch, scale](size_t y, float* row) -> const float* {
            const float* p = pixels + y * W * 4;
            for (size_t i = 0; i < W * 4; i += 4) {
                row[i] = p[i];
                for (size_t c = 1; c < 4; ++c) row[i + c] = stretched(p[i + c], stretch) * scale;
            }
            return row;
        },
        pixels, W, H);
}

void GWImage::clamp() {
    pixelsAreRawDecode = false;
    float* pixels = data_.get();
    if (!pixels) return;
    // By rows over the cores: every export render passes here whole.
    const size_t width = size_t(imageWidth_);
    parallelFor(size_t(imageHeight_), [&](size_t y) {
        float* row = pixels + y * width * 4;
        for (size_t i = 0; i < width; ++i)
            for (size_t c = 1; c < 4; ++c) row[i * 4 + c] = std::clamp(row[i * 4 + c], 0.0f, 1.0f);
    });
}

namespace raw {
namespace {
// A RAW decode holds LibRaw's sensor data and processed image with the highlight step's
// planes, then our float pixels, the 16-bit samples and the highlight reduction's half-size
// ratio: under 32 bytes a sensor pixel at any time; 64 (a quarter of that at half size)
// leaves room for the rest of the process.
bool rawDecodeFits(const RawHandle* handle, bool halfSize, const std::string& name, GWError* error) {
    const RawFrameInfo frame = RawLoader::frameInfo(handle);
    const double width = frame.rawWidth, height = frame.rawHeight;
    return decodeFitsMemory(name, width, height, width * height * (halfSize ? 16 : 64), error);
}
}  // namespace

// A DNG decode peaks at about 24 bytes a raw pixel (bench_raw: the 16-bit output beside the
// decoded image's float pixels, after the stage-1 and rendered planes); 26 leaves a margin.
bool dngDecodeFits(const std::filesystem::path& path, GWError* error) {
    uint32_t width = 0, height = 0;
    // A file without a readable raw frame takes the reader's own error road.
    if (!dng::readRawFrameSize(path, width, height)) return true;
    return decodeFitsMemory(path.filename().string(), width, height, double(width) * double(height) * 26, error);
}

std::shared_ptr<PlatformImage> readDNG(const std::filesystem::path& path, GWError* error) {
    return GWDNGLoader::extractDataFromFile(path, error);
}

std::shared_ptr<PlatformImage> embeddedPreview(const ImageSource& source) { return GWDNGLoader::embeddedPreview(source); }

namespace {
// The file opened by LibRaw when its raw data may be unpacked; null when LibRaw does not take
// it or its frame is refused (RawBounds.h: error says why, and the preview may stand in).
RawHandlePtr takenByLibRaw(RawHandlePtr handle, const std::string& name, GWError* error) {
    if (!handle) return nullptr;
    const std::string why = RawLoader::frameRefusal(handle.get());
    if (why.empty()) return handle;
    GWLOG(kGWLogLevelInfo, "the RAW decoder refuses %s: %s", name.c_str(), why.c_str());
    if (error) *error = unavailableSourceError(name + ": its camera RAW data is refused: " + why);
    return nullptr;
}
}  // namespace

bool canDecodeRAW(const std::filesystem::path& path, bool halfSize, GWError* error) {
    const std::string name = path.filename().string();
    RawHandlePtr handle = takenByLibRaw(RawLoader::loadDataFromPath(path), name, error);
    if (!handle) {
        if (error && error->description.empty()) *error = unavailableSourceError(name + ": the RAW decoder does not take it");
        return false;
    }
    return rawDecodeFits(handle.get(), halfSize, name, error);
}

std::shared_ptr<GWImage> decodeRAW(const std::filesystem::path& path, std::shared_ptr<GWImage> image,
                                   const Value& sourceProperties, const GWImage::ProgressCallback& progressCallback,
                                   bool& opened, GWError* error) {
    const std::string name = path.filename().string();
    RawHandlePtr handle = takenByLibRaw(RawLoader::loadDataFromPath(path), name, error);
    opened = handle != nullptr;
    if (!handle || !rawDecodeFits(handle.get(), image->halfSizeRAW(), name, error)) return nullptr;
    if (sourceProperties[ImageProperty::kOrientation].toInt() == 8) RawLoader::setFlip(handle.get(), 5);
    // No crop box: the properties' size need not be LibRaw's, and a larger one fails the decode.
    if (!image->initWithLibrawData(handle.get(), Size{0, 0}, true, progressCallback)) {
        if (error) *error = unavailableSourceError(name + ": its camera RAW data cannot be decoded");
        return nullptr;
    }
    return image;
}

std::shared_ptr<GWImage> decodeRAWData(std::span<const uint8_t> bytes, std::shared_ptr<GWImage> image, bool& opened) {
    RawHandlePtr handle = takenByLibRaw(RawLoader::loadDataFromData(bytes.data(), bytes.size()), "the image", nullptr);
    opened = handle != nullptr;
    if (!handle || !rawDecodeFits(handle.get(), false, "the image", nullptr)) return nullptr;
    if (!image->initWithLibrawData(handle.get(), Size{0, 0}, true, nullptr)) return nullptr;
    return image;
}

}  // namespace raw
}  // namespace gw
