#pragma once
// GWImage: the image in memory that the system hands around. One tight buffer of ARGB
// float pixels (16 bytes a pixel, rows packed) in the working colour space, with the
// source's properties, the camera-data record, the EXIF summary and the exposure estimate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernels/exposure.h"
#include "platform/error.h"
#include "platform/geometry.h"
#include "platform/keyed_archive.h"
#include "platform/large_buffer.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_source.h"
#include "platform/value.h"

namespace gw {

namespace raw {
class RawHandle;
}

// Camera data of a RAW decode. A stored format: archived and compared byte for byte.
struct cam_data_t {
    float default_temperature;
    float default_green;
    int32_t rgbMax;
    int32_t colors;
    float pre_mul[4];
    double cam_rgb[4][3];
    double rgb_cam[4][3];
    double cam_xyz[4][3];
    char CFAPattern[4];
    uint32_t filters;
    char cdesc[5];
    uint8_t reserved0;
    uint16_t raw_height;
    uint16_t raw_width;
    uint16_t height;
    uint16_t width;
    uint16_t top_margin;
    uint16_t left_margin;
    uint16_t iheight;
    uint16_t iwidth;
    uint8_t reserved1[2];
    uint32_t raw_pitch;
    int32_t flip;
    uint16_t* raw_image;
};
static_assert(sizeof(cam_data_t) == 368);
static_assert(offsetof(cam_data_t, rgbMax) == 8 && offsetof(cam_data_t, colors) == 12);
static_assert(offsetof(cam_data_t, pre_mul) == 16 && offsetof(cam_data_t, cam_rgb) == 32);
static_assert(offsetof(cam_data_t, rgb_cam) == 128 && offsetof(cam_data_t, cam_xyz) == 224);
static_assert(offsetof(cam_data_t, CFAPattern) == 320 && offsetof(cam_data_t, filters) == 324);
static_assert(offsetof(cam_data_t, cdesc) == 328 && offsetof(cam_data_t, raw_height) == 334);
static_assert(offsetof(cam_data_t, iwidth) == 348 && offsetof(cam_data_t, raw_pitch) == 352);
static_assert(offsetof(cam_data_t, flip) == 356 && offsetof(cam_data_t, raw_image) == 360);

// The record of images that did not come from the RAW decoder: every padding byte zero.
cam_data_t neutralCamData();
bool isNeutralCamData(const cam_data_t& data);

struct exif_data_t {
    float iso_speed;
    float shutter;  // seconds
    float FNumber;
    float focal_len;  // millimetres
    float ev;         // exposure bias
};
static_assert(sizeof(exif_data_t) == 20);

// The kernels' record itself: one type whichever namespace names it.
using ::auto_exposure_data_t;
static_assert(sizeof(auto_exposure_data_t) == 16);

// The EXIF summary of image properties (the "{Exif}" dictionary).
exif_data_t ExtractTechnnicalInfo(const Value& properties);
// The stored form of a source's properties: orientation entries and the EXIF colour space
// removed, an empty "{TIFF}" dictionary added when missing. Null stays null.
Value ExtractProperties(const Value& properties);

// The export colour-space type (0 working, 1 sRGB, 2 Adobe RGB, 3 ProPhoto) a decode gives a
// bitmap, from its profile's description (sRGB assumed without one).
int32_t colorSpaceTypeFor(const std::string& description);
int32_t colorSpaceTypeOf(const PlatformImage& bitmap);

using PixelBuffer = std::unique_ptr<float, FreeDeleter>;
inline PixelBuffer allocatePixels(size_t bytes) { return allocateBufferOf<float>(bytes); }

// The uncorrected decode of a RAW file, kept beside its corrected pixels: R, G, B of every
// pixel as 16-bit samples (value x 65535), 6 bytes a pixel instead of the 16 of ARGB float.
// Its readers widen it to ARGB float on demand; a decode's samples widen to exactly the
// floats the decoder made of them.
using RawSampleBuffer = std::unique_ptr<uint16_t, FreeDeleter>;
inline constexpr size_t kRawSamplesPerPixel = 3;
inline constexpr size_t rawSampleBytes(size_t pixels) { return pixels * kRawSamplesPerPixel * sizeof(uint16_t); }
inline RawSampleBuffer allocateRawSamples(size_t pixels) { return allocateBufferOf<uint16_t>(rawSampleBytes(pixels)); }
// The ARGB float pixels (alpha 1) of count pixels of samples.
void widenRawSamples(const uint16_t* samples, float* argb, size_t count);
// The nearest samples of count ARGB float pixels (R, G, B clamped to [0, 1]): within half a
// step, 0.5 / 65535, of the floats; alpha is not kept.
void narrowToRawSamples(const float* argb, uint16_t* samples, size_t count);

class GWImage : public Coding {
public:
    using ProgressCallback = std::function<void(double)>;

    // Decoding (null on failure).
    static std::shared_ptr<GWImage> imageWithURL(const std::filesystem::path& path);
    static std::shared_ptr<GWImage> imageWithPath(const std::filesystem::path& path);
    // As imageWithPath; a failure sets error to why, never in no words: a DNG file that
    // neither the DNG reader nor a fallback decodes to the DNG reader's error (its domain and
    // code, the photo and the reason), a photo too large for the memory there is to the
    // memory check's (code ENOMEM), any other to the photo's name and the reason.
    static std::shared_ptr<GWImage> imageWithPath(const std::filesystem::path& path, GWError* error);
    static std::shared_ptr<GWImage> imageWithData(std::vector<uint8_t> data);
    static std::shared_ptr<GWImage> halfSizeImageWithPath(const std::filesystem::path& path);
    static std::shared_ptr<GWImage> halfSizeImageWithPath(const std::filesystem::path& path, GWError* error);
    static std::shared_ptr<GWImage> initWithURL(const std::filesystem::path& path);
    static std::shared_ptr<GWImage> _initWithURL(const std::filesystem::path& path, bool highlightsRecovery,
                                                 bool halfSizeRAW, const ProgressCallback& progressCallback,
                                                 GWError* error = nullptr);
    static std::shared_ptr<GWImage> initWithData(std::vector<uint8_t> data);
    // The decodes above run in a limited worker process (decode/DecodeWorkerPool.h); these are
    // the same decodes in this process, for the worker itself and the fuzz targets.
    static std::shared_ptr<GWImage> decodeURLInProcess(const std::filesystem::path& path, bool highlightsRecovery,
                                                       bool halfSizeRAW, const ProgressCallback& progressCallback,
                                                       GWError* error = nullptr);
    static std::shared_ptr<GWImage> initWithDataInProcess(std::vector<uint8_t> data);
    static bool canOpenImageAtURLInProcess(const std::filesystem::path& path, GWError* error);
    // Preview decodes. initWithURL: the file's thumbnail data decoded at a bounded size (the
    // longer side at most the box's longer side), isThumbnail set; thumbImageWithURL: for DNG
    // and RAW-decoder files the half-size decode, else (or when that fails) initWithURL.
    // Null on failure.
    static std::shared_ptr<GWImage> thumbImageWithURL(const std::filesystem::path& path, Size thumbnailSize);
    static std::shared_ptr<GWImage> initWithURL(const std::filesystem::path& path, Size thumbnailSize);
    // Takes a malloc'd ARGB float buffer of width x height pixels.
    static std::shared_ptr<GWImage> initWithBuffer(float* buffer, int64_t width, int64_t height);

    // The open check that runs on every added file.
    static bool canOpenImageAtURL(const std::filesystem::path& path, GWError* error);
    static bool isSupportedRAWImage(const std::filesystem::path& path);
    static bool checkForUnsupportedLibrawFormat(const ImageSource& source);
    static const std::vector<std::string>& exceptionalImageTypes();
    static const std::vector<std::string>& librawSkippedFormats();
    static bool isLibrawSkippedCameraForImageProperties(const Value& properties);
    static bool isLibrawForcedCameraForImageProperties(const Value& properties);

    // Fills the pixels and the source fields from a decoded bitmap, upright.
    bool extractBitmap(const PlatformImage& image, int32_t orientation);

    // The RAW path: decodes an opened LibRaw handle into this image; false on failure.
    // The crop size is used only when non-zero and no larger than the camera image.
    bool initWithLibrawData(raw::RawHandle* handle, Size overridenSize, bool highlightsRecovery,
                            const ProgressCallback& progressCallback);

    // Corrections of RAW decodes, in place on the pixels.
    void normalizeImage();
    void exposureAutoCorrectWithData(float* pixels, int32_t width, int32_t height, const float* imageThumb,
                                     uint64_t imageThumbWidth, uint64_t imageThumbHeight);
    void exposureAutoCorrectWithExData(float* pixels, int32_t width, int32_t height, auto_exposure_data_t exposure);
    void highlightsReduce();
    // normalizeImage, exposureAutoCorrectWithExData(record) and highlightsReduce on the pixels,
    // the same pixels in fewer passes: the stretch and the scale are made as the highlight
    // reduction reads its rows.
    void reapplyRawCorrections(auto_exposure_data_t record);
    void clamp();

    // The process-wide working colour space.
    static std::shared_ptr<const ColorProfile> imageColorSpace();

    std::shared_ptr<GWImage> copyNoData() const;
    std::shared_ptr<GWImage> copy() const;

    // Metadata.
    Size size() const { return {double(imageWidth_), double(imageHeight_)}; }
    int32_t orientation() const;
    void setOrientation(int32_t orientation);
    std::string cameraModel() const;
    bool isAppleMobileImage() const;
    float noiseEstimateByBaseISO(float baseISO) const { return exifData_.iso_speed * 100.0f / baseISO; }
    std::string description() const;
    void setExportDepth(int64_t depth);

    // Platform images of the pixels; null when one cannot be made. The display bitmap is in
    // the working colour space; the export bitmap in colorSpaceType's space at exportDepth.
    std::shared_ptr<PlatformImage> CGImage();
    std::shared_ptr<PlatformImage> CGImageWithDepth(uint64_t depth);
    std::shared_ptr<PlatformImage> newCGImageForExport() const;
    // type: 0 working (then as newCGImageForExport), 1 sRGB, 2 Adobe RGB (1998), 3 ProPhoto;
    // null for any other type.
    std::shared_ptr<PlatformImage> newCGImageForExportWithColorspace(int32_t type) const;
    // What a debugger shows of the image: its pixels as 8-bit RGB in the working colour space.
    std::shared_ptr<PlatformImage> debugQuickLookObject() const;
    // The target profile of an export colour-space type 1..3; null for any other.
    static std::shared_ptr<const ColorProfile> exportColorSpace(int32_t type);

    // Region copies. Rectangles count y upwards from the bottom edge; regions are never
    // enlarged. Null when the region misses the image or memory runs out.
    PixelBuffer newDataFromRect(Rect rect, Size size, bool fitToSize, Size* newSize, bool highQuality,
                                bool forExport, const float* data) const;
    std::shared_ptr<GWImage> GWImageFromRect(Rect rect, Size size, bool fitToSize, bool highQuality) const;
    std::shared_ptr<GWImage> GWImageFromRect(Rect rect, Size size, bool highQuality) const;
    std::shared_ptr<GWImage> GWImageConstrainedToSize(Size size) const;
    std::shared_ptr<GWImage> clampedGWImageConstrainedToSize(Size size) const;
    // The rectangle's area of the image turned by -rotation (radians) about its centre.
    std::shared_ptr<GWImage> cropByRect(Rect rect, double rotation) const;

    // Swap files (pixels held in a file instead of memory).
    static void registerSwapPath(const std::string& path);
    static void unregisterSwapPath(const std::string& path);
    void makeEmptyData();
    bool load();

    // Keyed archiving. Pixels are read back only when every stored length fits the stored
    // size; rawPixels, exposure, the thumbnail fields and swapPath are not archived.
    std::string className() const override { return "GWImage"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

    ~GWImage() override;
    GWImage(const GWImage&) = delete;
    GWImage& operator=(const GWImage&) = delete;

    uint64_t imageWidth() const { return imageWidth_; }
    uint64_t imageHeight() const { return imageHeight_; }
    uint64_t bytesPerRow() const { return bytesPerRow_; }
    uint64_t bitsPerPixel() const { return bitsPerPixel_; }
    uint64_t bitsPerComponent() const { return bitsPerComponent_; }
    float* data() const { return data_.get(); }
    const Value& imageProperties() const { return imageProperties_; }
    const std::string& type() const { return type_; }
    int64_t originalBitsPerComponent() const { return originalBitsPerComponent_; }
    int64_t exportDepth() const { return exportDepth_; }
    int32_t colorSpaceType() const { return colorSpaceType_; }
    void setColorSpaceType(int32_t v) { colorSpaceType_ = v; }
    bool restoreAlpha() const { return restoreAlpha_; }
    void setRestoreAlpha(bool v) { restoreAlpha_ = v; }
    int32_t mode() const { return mode_; }
    void setMode(int32_t v) { mode_ = v; }
    bool isRawImage() const { return isRawImage_; }
    bool isThumbnail() const { return isThumbnail_; }
    Size thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(Size v) { thumbnailSize_ = v; }
    bool halfSizeRAW() const { return halfSizeRAW_; }
    void setHalfSizeRAW(bool v) { halfSizeRAW_ = v; }
    bool locked() const { return locked_.load(); }
    void setLocked(bool v) { locked_.store(v); }
    cam_data_t camData() const { return camData_; }
    exif_data_t exifData() const { return exifData_; }

    // Fields that the colour-temperature effect and the export paths read directly.
    std::shared_ptr<const ColorProfile> colorSpace;
    std::shared_ptr<const ColorProfile> originalColorSpace;
    uint32_t originalAlphaInfo = 0;
    auto_exposure_data_t exposure{};
    // imageWidth x imageHeight pixels, or null.
    RawSampleBuffer rawPixels;
    // True while the pixels are exactly what the decoder made of rawPixels (its finishing
    // steps on the widened samples): set by the RAW decode and kept by copy(); whoever
    // writes the pixels and keeps rawPixels clears it.
    bool pixelsAreRawDecode = false;
    // rawPixels widened into ARGB float pixels of the image's size, rows in parallel.
    void widenRawPixels(float* argb) const;
    // Puts pixels of the image's size in place of its pixels and hands back the previous ones.
    PixelBuffer exchangePixels(PixelBuffer pixels);

private:
    GWImage();
    friend struct GWImageFactory;
    friend struct DecodedImageTransfer;  // the decode worker's answer carries every field
    size_t pixelBytes() const { return size_t(bytesPerRow_) * size_t(imageHeight_); }
    // rawPixels' share of a region copy (see newDataFromRect); null without rawPixels.
    RawSampleBuffer rawPixelsFromRect(Rect rect, Size size, bool highQuality) const;
    // Takes converted working-space pixels of the format's size and applies the orientation.
    bool adoptPixels(const PlatformImage& format, PixelBuffer pixels, int32_t orientation);
    // bitmap: the pixels when already decoded (a RAW file's embedded preview), else null.
    // error, when given, says why a decode failed.
    static std::shared_ptr<GWImage> decodeWithImageIO(std::unique_ptr<ImageSource> source, Value preparedProperties,
                                                      std::shared_ptr<GWImage> image,
                                                      std::shared_ptr<PlatformImage> bitmap = nullptr,
                                                      GWError* error = nullptr);

    uint64_t imageWidth_ = 0, imageHeight_ = 0, bytesPerRow_ = 0, bitsPerPixel_ = 0, bitsPerComponent_ = 0;
    PixelBuffer data_;
    Value imageProperties_;
    std::string type_;
    int64_t originalBitsPerComponent_ = 0;
    int64_t exportDepth_ = 0;
    int32_t colorSpaceType_ = 0;
    bool restoreAlpha_ = false;
    int32_t mode_ = 0;
    bool isRawImage_ = false;
    bool isThumbnail_ = false;
    Size thumbnailSize_;
    bool halfSizeRAW_ = false;
    std::atomic<bool> locked_{false};
    cam_data_t camData_{};
    exif_data_t exifData_{};
    std::string swapPath_;
};

// The RAW decoder and the DNG reader as the decoder calls them.
namespace raw {
// The DNG reader's rendering of the file, or null when it rejects the file.
std::shared_ptr<PlatformImage> readDNG(const std::filesystem::path& path, GWError* error = nullptr);
// Whether the memory left can hold the DNG reader's work on the file; logs why not and sets
// error to it (code ENOMEM).
bool dngDecodeFits(const std::filesystem::path& path, GWError* error = nullptr);
// The embedded preview of a RAW file the decoders rejected, or null.
std::shared_ptr<PlatformImage> embeddedPreview(const ImageSource& source);
// Decodes a RAW-decoder eligible file (or RAW bytes) into image. opened is false when the
// RAW decoder does not take the file (the caller then tries the ordinary readers; error says
// why when its frame was refused); a file it takes and cannot decode sets error to why.
std::shared_ptr<GWImage> decodeRAW(const std::filesystem::path& path, std::shared_ptr<GWImage> image,
                                   const Value& sourceProperties, const GWImage::ProgressCallback& progressCallback,
                                   bool& opened, GWError* error = nullptr);
std::shared_ptr<GWImage> decodeRAWData(std::span<const uint8_t> bytes, std::shared_ptr<GWImage> image,
                                       bool& opened);
// Whether the RAW decoder takes the file: LibRaw opens it and the decode's checks of its frame
// and of the memory pass, without unpacking it; else error says why.
bool canDecodeRAW(const std::filesystem::path& path, bool halfSize, GWError* error = nullptr);
}  // namespace raw

}  // namespace gw
