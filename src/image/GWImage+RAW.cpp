// The RAW path of the decoder and the corrections of RAW decodes: histogram normalisation,
// exposure matched to the camera's embedded preview, highlight reduction; and clamping.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/GWImage.h"
#include "image/raw/GWDNGLoader.h"
#include "image/raw/RawLoader.h"
#include "kernels/detail_operators.h"
#include "kernels/exposure.h"
#include "kernels/resample.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {
namespace {

// The estimate of an image without a usable preview: scale by 1, so that reapplying it
// later leaves the pixels as they are.
constexpr auto_exposure_data_t kIdentityExposure{0.0f, 0.0f, 1.0f, 0.0f};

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

// Counts the rows of pixels by chunks in parallel; when copy is given, the rows are copied
// there in the same pass. Integer counts: the sum does not depend on the chunking.
BrightnessHistogram countBrightness(const float* pixels, size_t width, size_t height, float* copy) {
    BrightnessHistogram histogram{};
    std::mutex merge;
    parallelForRange(height, [&](size_t begin, size_t end) {
        std::array<uint32_t, 256> counts{};
        for (size_t y = begin; y < end; ++y) {
            const float* row = pixels + y * width * 4;
            if (copy) std::memcpy(copy + y * width * 4, row, width * 16);
            const float* p = row;
            for (size_t x = 0; x < width; ++x, p += 4) {
                const float m = std::max(p[1], std::max(p[2], p[3]));
                const int bin = m > 0 ? int(std::min(255.0f, m * 255.0f)) : 0;
                ++counts[size_t(bin)];
            }
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t b = 0; b < 256; ++b) histogram[b] += counts[b];
    }, 16);
    return histogram;
}

// Stretches R, G, B so that the brightest well-filled bin reaches 1 (at most 2 after).
void stretchToHistogram(float* pixels, size_t width, size_t height, const BrightnessHistogram& histogram) {
    const uint64_t T = uint64_t(int64_t(width) * int64_t(height) * 800 / 36152320);
    float maxV = 0;
    for (int i = 255; i >= 0; --i) {
        if (histogram[size_t(i)] > T) {
            maxV = float(i) / 256.0f;
            break;
        }
    }
    GWLOG(kGWLogLevelDebug, "maxV: %f", maxV);
    // maxV = 0 (a nearly black image) has no meaningful stretch: leave it as it is.
    if (maxV <= 0 || maxV >= 1) return;
    const float s = 1.0f / maxV;
    forEachRGB(pixels, width, height, [s](float& r, float& g, float& b) {
        r = std::min(2.0f, r * s);
        g = std::min(2.0f, g * s);
        b = std::min(2.0f, b * s);
    });
}

}  // namespace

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
    // The preview first: its decode's buffers come and go before the peak of the RAW decode,
    // and LibRaw's data can all be released as soon as the pixels are taken.
    uint64_t thumbWidth = 0, thumbHeight = 0;
    PixelBuffer thumb;
    const bool haveThumb = RawLoader::extractThumbnailData(handle, thumbWidth, thumbHeight, thumb, 512);
    PixelBuffer pixels;
    if (!RawLoader::extractData(handle, width, height, pixels)) return false;
    RawLoader::recycle(handle);
    colorSpace = ColorProfile::working();
    data_ = std::move(pixels);
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = width * 16;
    imageWidth_ = width;
    imageHeight_ = height;
    std::memset(&camData_, 0, sizeof camData_);

    // The uncorrected copy is taken in the normalisation's counting pass.
    rawPixels = allocatePixels(pixelBytes());
    if (!rawPixels) return false;
    const BrightnessHistogram histogram = countBrightness(data_.get(), width, height, rawPixels.get());
    if (progressCallback) progressCallback(0.0);
    GWLOG(kGWLogLevelDebug, "normalizeImage");
    stretchToHistogram(data_.get(), width, height, histogram);
    exposure = kIdentityExposure;
    if (haveThumb)
        exposureAutoCorrectWithData(data_.get(), int32_t(width), int32_t(height), thumb.get(), thumbWidth, thumbHeight);
    thumb.reset();
    highlightsReduce();
    return true;
}

void GWImage::normalizeImage() {
    GWLOG(kGWLogLevelDebug, "%s", "");
    float* pixels = data_.get();
    const size_t W = size_t(imageWidth_), H = size_t(imageHeight_);
    if (!pixels || W == 0 || H == 0) return;
    stretchToHistogram(pixels, W, H, countBrightness(pixels, W, H, nullptr));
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
    const int W = int(imageWidth_), H = int(imageHeight_);
    if (!pixels || W <= 0 || H <= 0) return;
    const float amount = RDFX_HighlightsEstimate(pixels, W, H, 1.0f);
    GWLOG(kGWLogLevelDebug, "highlights: %f", amount);
    if (amount > 0.0001f) {
        RDFX_FastApplying(pixels, pixels, W, H, [amount](float* src, float* dst, int w, int h) {
            RDFX_Highlights(src, dst, w, h, amount, 1.0f);
        });
    }
}

void GWImage::clamp() {
    float* pixels = data_.get();
    if (!pixels) return;
    const size_t count = size_t(imageWidth_) * size_t(imageHeight_);
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 1; c < 4; ++c) pixels[i * 4 + c] = std::clamp(pixels[i * 4 + c], 0.0f, 1.0f);
}

namespace raw {
namespace {
// At its peak a RAW decode holds LibRaw's sensor data and processed image, its output, our
// float pixels and their uncorrected copy: about 64 bytes a sensor pixel (a quarter of
// that at half size).
bool rawDecodeFits(const RawHandle* handle, bool halfSize) {
    const RawFrameInfo frame = RawLoader::frameInfo(handle);
    return memoryAllows(double(frame.rawWidth) * double(frame.rawHeight) * (halfSize ? 16 : 64), "decoding the RAW file");
}
}  // namespace

std::shared_ptr<PlatformImage> readDNG(const std::filesystem::path& path) {
    return GWDNGLoader::extractDataFromFile(path);
}

std::shared_ptr<PlatformImage> embeddedPreview(const ImageSource& source) { return GWDNGLoader::embeddedPreview(source); }

std::shared_ptr<GWImage> decodeRAW(const std::filesystem::path& path, std::shared_ptr<GWImage> image,
                                   const Value& sourceProperties, const GWImage::ProgressCallback& progressCallback,
                                   bool& opened) {
    RawHandlePtr handle = RawLoader::loadDataFromPath(path);
    opened = handle != nullptr;
    if (!handle || !rawDecodeFits(handle.get(), image->halfSizeRAW())) return nullptr;
    if (sourceProperties[ImageProperty::kOrientation].toInt() == 8) RawLoader::setFlip(handle.get(), 5);
    // No crop box: the properties' size need not be LibRaw's, and a larger one fails the decode.
    if (!image->initWithLibrawData(handle.get(), Size{0, 0}, true, progressCallback)) return nullptr;
    return image;
}

std::shared_ptr<GWImage> decodeRAWData(std::span<const uint8_t> bytes, std::shared_ptr<GWImage> image, bool& opened) {
    RawHandlePtr handle = RawLoader::loadDataFromData(bytes.data(), bytes.size());
    opened = handle != nullptr;
    if (!handle || !rawDecodeFits(handle.get(), false)) return nullptr;
    if (!image->initWithLibrawData(handle.get(), Size{0, 0}, true, nullptr)) return nullptr;
    return image;
}

}  // namespace raw
}  // namespace gw
