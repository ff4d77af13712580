/*
 * Builds, copies, swaps and archives the in-memory image and the two metadata records beside it.
 * An image starts from a pixel buffer, from another image or from an archive, and its pixels sit
 * either in data_ or in a file named by swapPath_. Images may share one swap file, so a
 * process-wide count per path, guarded by a mutex, decides when that file is deleted. load()
 * brings swapped pixels back into memory, and must succeed before data() is usable on such an
 * image. Archiving writes named records, and decoding checks the layout and record sizes before
 * copying bytes into the image.
 */
#include "image/GWImage.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace gw {

cam_data_t neutralCamData() {
    cam_data_t d;
    // Zeroing the whole struct also covers the reserved bytes, the CFA fields and the pointer.
    // isNeutralCamData compares raw bytes, so one unset byte would make two neutral records
    // differ.
    std::memset(&d, 0, sizeof d);
    d.default_temperature = 6500.0f;
    d.default_green = 1.0f;
    d.rgbMax = 0xffff;
    d.colors = 3;
    for (float& m : d.pre_mul) m = 1.0f;
    for (int i = 0; i < 3; ++i) {
        // The matrices are 4 x 3: the top three rows form an identity and the fourth row stays
        // zero.
        d.cam_rgb[i][i] = 1.0;
        d.rgb_cam[i][i] = 1.0;
    }
    return d;
}

bool isNeutralCamData(const cam_data_t& data) {
    cam_data_t neutral = neutralCamData();
    return std::memcmp(&data, &neutral, sizeof neutral) == 0;
}

exif_data_t ExtractTechnnicalInfo(const Value& properties) {
    const Value& exif = properties[ImageProperty::kExifDictionary];
    exif_data_t e{};
    e.shutter = float(exif[ImageProperty::kExifExposureTime].toDouble());
    const Value& iso = exif[ImageProperty::kExifISOSpeedRatings];
    // ISO may be stored as a list or as a single number. A list gives its last entry, so [100,
    // 200] yields 200; an empty list falls through to the plain conversion.
    if (iso.isArray() && iso.size() > 0)
        e.iso_speed = float(iso.at(iso.size() - 1).toDouble());
    else
        e.iso_speed = float(iso.toDouble());
    e.FNumber = float(exif[ImageProperty::kExifFNumber].toDouble());
    e.ev = float(exif[ImageProperty::kExifExposureBiasValue].toDouble());
    e.focal_len = float(exif[ImageProperty::kExifFocalLength].toDouble());
    double aperture = exif[ImageProperty::kExifApertureValue].toDouble();
    // ApertureValue is logarithmic, f-number = sqrt(2)^value, so a value of 4 gives f/4. It is
    // used only when FNumber is absent or zero, and when both are zero FNumber stays 0.
    if (e.FNumber == 0 && aperture != 0) e.FNumber = float(std::pow(1.4142135623730951, aperture));
    return e;
}

Value ExtractProperties(const Value& properties) {
    if (!properties.isDictionary()) return {};
    Value prepared = properties;
    prepared.dictionary()->erase(ImageProperty::kOrientation);
    Value& tiff = prepared[ImageProperty::kTIFFDictionary];
    // Anything other than a dictionary is replaced, so the erase on the next line has a dictionary
    // to work on.
    if (!tiff.isDictionary()) tiff = ValueDictionary{};
    tiff.dictionary()->erase(ImageProperty::kTIFFOrientation);
    if (prepared.contains(ImageProperty::kExifDictionary))
        if (auto* exif = prepared[ImageProperty::kExifDictionary].dictionary()) exif->erase(ImageProperty::kExifColorSpace);
    return prepared;
}

GWImage::GWImage() = default;

// Gives back this image's share of the swap file; the last image to do so deletes it.
GWImage::~GWImage() {
    if (!swapPath_.empty()) unregisterSwapPath(swapPath_);
}

std::shared_ptr<const ColorProfile> GWImage::imageColorSpace() { return ColorProfile::working(); }

// Takes ownership of buffer, so the caller must not free it afterwards. Rows are packed: a width
// of 100 gives 4 bytes x 100 x 4 channels = 1600 bytes per row. The sizes are not checked against
// the buffer.
std::shared_ptr<GWImage> GWImage::initWithBuffer(float* buffer, int64_t width, int64_t height) {
    std::shared_ptr<GWImage> image(new GWImage());
    image->data_.reset(buffer);
    image->imageWidth_ = uint64_t(width);
    image->imageHeight_ = uint64_t(height);
    image->camData_ = neutralCamData();
    image->colorSpace = ColorProfile::working();
    image->originalColorSpace = ColorProfile::working();
    image->bitsPerComponent_ = 32;
    image->bitsPerPixel_ = 128;
    image->bytesPerRow_ = (image->bitsPerComponent_ / 8) * uint64_t(width) * 4;
    image->originalAlphaInfo = 0;
    image->originalBitsPerComponent_ = 32;
    // The setter limits 32 to 16, so the export depth of such an image is 16.
    image->setExportDepth(32);
    return image;
}

// Limits the depth to 8..16 without rounding: 1 becomes 8, 12 stays 12, 32 becomes 16.
void GWImage::setExportDepth(int64_t depth) { exportDepth_ = std::clamp<int64_t>(depth, 8, 16); }

int32_t GWImage::orientation() const { return int32_t(imageProperties_[ImageProperty::kOrientation].toInt()); }

void GWImage::setOrientation(int32_t orientation) {
    // Properties that are null or of another kind are replaced by an empty dictionary before the
    // key is set.
    if (!imageProperties_.isDictionary()) imageProperties_ = ValueDictionary{};
    imageProperties_[ImageProperty::kOrientation] = orientation;
}

std::string GWImage::cameraModel() const {
    return imageProperties_[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFModel].toString();
}

bool GWImage::isAppleMobileImage() const {
    return imageProperties_[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFMake].toString() == "Apple";
}

std::string GWImage::description() const {
    // Five 64-bit numbers of at most 20 digits plus 57 characters of wording and the terminator
    // need 158 bytes, so the text is not cut.
    char text[200];
    std::snprintf(text, sizeof text, "%" PRIu64 " x %" PRIu64 ", %" PRIu64 " bytes per row, %" PRIu64
                  " bits per pixel, %" PRIu64 " bits per component",
                  imageWidth_, imageHeight_, bytesPerRow_, bitsPerPixel_, bitsPerComponent_);
    return text;
}

// Leaves data_, rawPixels and pixelsAreRawDecode at their defaults, as well as the thumbnail
// fields, halfSizeRAW_ and the lock. A new field that copies should carry has to be added here,
// since copy() builds on this method.
std::shared_ptr<GWImage> GWImage::copyNoData() const {
    std::shared_ptr<GWImage> c(new GWImage());
    c->imageWidth_ = imageWidth_;
    c->imageHeight_ = imageHeight_;
    c->bytesPerRow_ = bytesPerRow_;
    c->bitsPerComponent_ = bitsPerComponent_;
    c->bitsPerPixel_ = bitsPerPixel_;
    c->camData_ = camData_;
    c->exifData_ = exifData_;
    c->type_ = type_;
    c->imageProperties_ = imageProperties_;
    c->originalBitsPerComponent_ = originalBitsPerComponent_;
    c->exportDepth_ = exportDepth_;
    c->originalAlphaInfo = originalAlphaInfo;
    c->restoreAlpha_ = restoreAlpha_;
    c->mode_ = mode_;
    c->colorSpaceType_ = colorSpaceType_;
    c->isRawImage_ = isRawImage_;
    c->exposure = exposure;
    // The copy names the same swap file and so needs its own count. Without it, the first of the
    // two images destroyed would delete the file under the other.
    if (!swapPath_.empty()) {
        c->swapPath_ = swapPath_;
        registerSwapPath(swapPath_);
    }
    // Profiles are immutable; sharing them is the same as recreating them from their bytes.
    c->colorSpace = colorSpace;
    c->originalColorSpace = originalColorSpace;
    return c;
}

// Copies both buffers in full and returns null if either allocation fails; the partial copy then
// gives back its swap count as it is destroyed. A swapped-out image yields a copy without pixels
// that can load() them from the shared file.
std::shared_ptr<GWImage> GWImage::copy() const {
    auto c = copyNoData();
    if (data_) {
        c->data_ = allocatePixels(pixelBytes());
        if (!c->data_) return nullptr;
        copyLargeBuffer(c->data_.get(), data_.get(), pixelBytes());
    }
    if (rawPixels) {
        const size_t bytes = rawSampleBytes(size_t(imageWidth_) * size_t(imageHeight_));
        c->rawPixels = allocateBufferOf<uint16_t>(bytes);
        if (!c->rawPixels) return nullptr;
        copyLargeBuffer(c->rawPixels.get(), rawPixels.get(), bytes);
    }
    // The flag relates the two buffers to each other, so it holds only when both were copied.
    c->pixelsAreRawDecode = pixelsAreRawDecode && c->data_ && c->rawPixels;
    return c;
}

namespace {
std::mutex gSwapMutex;
// Number of images holding each swap path. The map is built on first use, and callers must hold
// gSwapMutex.
std::map<std::string, int64_t>& swapCounts() {
    static std::map<std::string, int64_t> counts;
    return counts;
}
}  // namespace

void GWImage::registerSwapPath(const std::string& path) {
    std::lock_guard lock(gSwapMutex);
    ++swapCounts()[path];
}

// With two holders, the first call lowers the count from 2 to 1 and returns; the second erases the
// entry and removes the file. A path that was never registered is also removed from disk.
void GWImage::unregisterSwapPath(const std::string& path) {
    std::lock_guard lock(gSwapMutex);
    auto it = swapCounts().find(path);
    if (it != swapCounts().end() && it->second > 1) {
        --it->second;
        return;
    }
    if (it != swapCounts().end()) swapCounts().erase(it);
    // The error_code form reports a failed removal without throwing a filesystem error, which
    // matters because the destructor calls this method. The result is ignored.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Gives the image a buffer to be written. Existing pixels are kept, while swapped-out pixels are
// given up along with their file share. data() can still be null afterwards if the allocation
// fails.
void GWImage::makeEmptyData() {
    if (data_) return;
    if (!swapPath_.empty()) {
        unregisterSwapPath(swapPath_);
        swapPath_.clear();
    }
    data_ = allocatePixels(size_t(imageWidth_) * size_t(imageHeight_) * 16);
}

bool GWImage::load() {
    if (data_) return true;
    // Runs before the swap path is checked, so rawPixels is dropped even when the load then fails.
    rawPixels.reset();
    if (swapPath_.empty()) return false;
    size_t bytes = size_t(imageWidth_) * size_t(imageHeight_) * 16;
    PixelBuffer buffer = allocatePixels(bytes);
    std::ifstream in(swapPath_, std::ios::binary);
    if (!buffer || !in) return false;
    in.read(reinterpret_cast<char*>(buffer.get()), std::streamsize(bytes));
    // A short file counts as a failure: a 4000 x 3000 image must deliver exactly 192,000,000
    // bytes. data_ and swapPath_ are untouched up to here, so a failed load can be tried again.
    if (size_t(in.gcount()) != bytes) return false;
    data_ = std::move(buffer);
    // The file is given up only once the pixels are in memory. Other images that share it keep it
    // alive through their counts.
    unregisterSwapPath(swapPath_);
    swapPath_.clear();
    return true;
}

}  // namespace gw

namespace gw {

// The constructor is private, so the archive registry creates its blank image through this friend,
// to be filled by initWithCoder.
struct GWImageFactory {
    static std::shared_ptr<Coding> make() { return std::shared_ptr<GWImage>(new GWImage()); }
};

namespace {
// Registration happens during static initialisation. The name must equal what className() returns.
const bool registered = [] {
    ArchiveClassRegistry::shared().registerClass("GWImage", &GWImageFactory::make);
    return true;
}();

ValueData bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return ValueData(b, b + n);
}
}  // namespace

// The keys are a stored format shared with initWithCoder, so a change to a key or its kind has to
// be made in both.
void GWImage::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject("_colorSpaceType", Value(unsigned(colorSpaceType_)));
    coder.encodeInt64("_imageHeight", int64_t(imageHeight_));
    coder.encodeInt64("_imageWidth", int64_t(imageWidth_));
    coder.encodeInt64("_bitsPerPixel", int64_t(bitsPerPixel_));
    coder.encodeInt64("_bitsPerComponent", int64_t(bitsPerComponent_));
    coder.encodeInt64("_bytesPerRow", int64_t(bytesPerRow_));
    coder.encodeInt64("_originalBitsPerComponent", originalBitsPerComponent_);
    coder.encodeObject("_imageProperties", imageProperties_);
    coder.encodeObject("_type", type_.empty() ? Value() : Value(type_));
    coder.encodeInt64("_exportDepth", exportDepth_);
    coder.encodeInt64("_originalAlphaInfo", originalAlphaInfo);
    coder.encodeBool("_restoreAlpha", restoreAlpha_);
    coder.encodeInt32("_mode", mode_);
    coder.encodeBool("_isRawImage", isRawImage_);
    // An image without pixels (a metadata copy) stores an empty record.
    coder.encodeObject("_data", Value(data_ ? bytesOf(data_.get(), pixelBytes()) : ValueData{}));
    coder.encodeObject("_colorSpace", Value(colorSpace ? colorSpace->iccData() : ValueData{}));
    // The key is left out when there is no ICC data. The decoder tests for the key and otherwise
    // leaves originalColorSpace null.
    if (originalColorSpace && !originalColorSpace->iccData().empty())
        coder.encodeObject("_originalColorSpace", Value(originalColorSpace->iccData()));
    cam_data_t cam = camData_;
    cam.raw_image = nullptr;  // an address means nothing outside this process
    coder.encodeObject("_camData", Value(bytesOf(&cam, sizeof cam)));
    coder.encodeObject("_exifData", Value(bytesOf(&exifData_, sizeof exifData_)));
}

// Fills the image in place and returns false at the first bad record, so a rejected image may be
// half filled and should be discarded.
bool GWImage::initWithCoder(KeyedUnarchiver& coder) {
    // A missing record, or one that is not data, reads as empty. That means no pixels for _data,
    // but fails the size check for the camera and EXIF records.
    auto dataOf = [&](const char* key) -> ValueData {
        Value v = coder.decodeValue(key);
        return v.data() ? *v.data() : ValueData{};
    };
    colorSpaceType_ = int32_t(coder.decodeValue("_colorSpaceType").toInt());
    imageHeight_ = coder.decodeUInt64("_imageHeight");
    imageWidth_ = coder.decodeUInt64("_imageWidth");
    bitsPerPixel_ = coder.decodeUInt64("_bitsPerPixel");
    bitsPerComponent_ = coder.decodeUInt64("_bitsPerComponent");
    bytesPerRow_ = coder.decodeUInt64("_bytesPerRow");
    originalBitsPerComponent_ = coder.decodeInt64("_originalBitsPerComponent");
    imageProperties_ = coder.decodeValue("_imageProperties");
    type_ = coder.decodeValue("_type").toString();
    exportDepth_ = coder.decodeInt64("_exportDepth");
    originalAlphaInfo = uint32_t(coder.decodeInt64("_originalAlphaInfo"));
    restoreAlpha_ = coder.decodeBool("_restoreAlpha");
    mode_ = coder.decodeInt32("_mode");
    isRawImage_ = coder.decodeBool("_isRawImage");
    if (coder.error()) return false;

    // The stored bytes are untrusted: the layout must be ours and every record its length.
    if (bitsPerPixel_ != 128 || bitsPerComponent_ != 32 || bytesPerRow_ != imageWidth_ * 16 ||
        (imageWidth_ | imageHeight_) >> 31 || imageWidth_ * imageHeight_ > uint64_t(ImageSource::maxPixelCount()))
        return false;
    // Both sides are below 2^31 by now, so the size products fit in 64 bits.
    ValueData pixels = dataOf("_data");
    if (!pixels.empty()) {
        // The row length was checked as width x 16, so a 100 x 50 image must bring exactly 80,000
        // bytes.
        if (pixels.size() != pixelBytes()) return false;
        data_ = allocatePixels(pixels.size());
        if (!data_) return false;
        std::memcpy(data_.get(), pixels.data(), pixels.size());
    }
    colorSpace = ColorProfile::fromICC(dataOf("_colorSpace"));
    // An unreadable profile falls back to the working space here, whereas originalColorSpace gets
    // no such fallback.
    if (!colorSpace) colorSpace = ColorProfile::working();
    if (coder.containsValueForKey("_originalColorSpace"))
        originalColorSpace = ColorProfile::fromICC(dataOf("_originalColorSpace"));
    ValueData cam = dataOf("_camData"), exif = dataOf("_exifData");
    // The records are copied as raw structs, so their sizes must be exactly 368 and 20 bytes.
    if (cam.size() != sizeof camData_ || exif.size() != sizeof exifData_) return false;
    std::memcpy(&camData_, cam.data(), sizeof camData_);
    // The pointer is cleared on reading too, whatever address the stored bytes hold.
    camData_.raw_image = nullptr;
    std::memcpy(&exifData_, exif.data(), sizeof exifData_);
    // Covers errors raised by the reads made after the first check.
    return !coder.error();
}

}  // namespace gw
