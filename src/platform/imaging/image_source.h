#pragma once
// gw::ImageSource: the image file reader in place of the platform's image I/O. A source
// knows its type identifier ("public.jpeg", "com.canon.cr2-raw-image", ...), the
// properties of its first image under the platform's key names (read from the header and
// the metadata only, so opening is cheap), and decodes that image into a PlatformImage.
// Camera RAW files are typed and described here; their pixels come from the RAW decoder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/imaging/color_profile.h"
#include "platform/large_buffer.h"
#include "platform/value.h"

namespace gw {

// The platform's alpha-info enumeration.
enum AlphaInfo : uint32_t {
    kAlphaInfoNone = 0,
    kAlphaInfoPremultipliedLast = 1,
    kAlphaInfoPremultipliedFirst = 2,
    kAlphaInfoLast = 3,
    kAlphaInfoFirst = 4,
    kAlphaInfoNoneSkipLast = 5,
    kAlphaInfoNoneSkipFirst = 6,
};

// A decoded bitmap (the platform image): interleaved samples of 8 or 16 bits (native byte
// order) or 32-bit float, gray, RGB or CMYK with an optional alpha channel. Palettes and
// samples below 8 bits are expanded by the readers.
struct PlatformImage {
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerComponent = 8;
    PixelLayout layout;
    uint32_t alphaInfo = kAlphaInfoNone;
    // The embedded profile; null when the file carries none (or an unusable one).
    std::shared_ptr<const ColorProfile> colorSpace;
    size_t bytesPerRow = 0;
    std::unique_ptr<uint8_t, FreeDeleter> pixels;

    // Allocates the pixels for the size and layout set (uninitialised).
    bool allocate();
    // A copy of everything but the pixels.
    PlatformImage format() const {
        PlatformImage f;
        f.width = width, f.height = height, f.bitsPerComponent = bitsPerComponent, f.layout = layout;
        f.alphaInfo = alphaInfo, f.colorSpace = colorSpace, f.bytesPerRow = bytesPerRow;
        return f;
    }
    uint8_t* row(int64_t y) { return pixels.get() + size_t(y) * bytesPerRow; }
    const uint8_t* row(int64_t y) const { return pixels.get() + size_t(y) * bytesPerRow; }
};

// Properties keys, as the platform spells them.
namespace ImageProperty {
inline constexpr const char* kPixelWidth = "PixelWidth";
inline constexpr const char* kPixelHeight = "PixelHeight";
inline constexpr const char* kOrientation = "Orientation";
inline constexpr const char* kDepth = "Depth";
inline constexpr const char* kColorModel = "ColorModel";
inline constexpr const char* kProfileName = "ProfileName";
inline constexpr const char* kHasAlpha = "HasAlpha";
inline constexpr const char* kIsIndexed = "IsIndexed";
inline constexpr const char* kDPIWidth = "DPIWidth";
inline constexpr const char* kDPIHeight = "DPIHeight";
inline constexpr const char* kTIFFDictionary = "{TIFF}";
inline constexpr const char* kExifDictionary = "{Exif}";
inline constexpr const char* kGPSDictionary = "{GPS}";
inline constexpr const char* kTIFFModel = "Model";
inline constexpr const char* kTIFFMake = "Make";
inline constexpr const char* kTIFFOrientation = "Orientation";
inline constexpr const char* kTIFFSoftware = "Software";
inline constexpr const char* kExifExposureTime = "ExposureTime";
inline constexpr const char* kExifISOSpeedRatings = "ISOSpeedRatings";
inline constexpr const char* kExifFNumber = "FNumber";
inline constexpr const char* kExifApertureValue = "ApertureValue";
inline constexpr const char* kExifExposureBiasValue = "ExposureBiasValue";
inline constexpr const char* kExifFocalLength = "FocalLength";
inline constexpr const char* kExifColorSpace = "ColorSpace";
}  // namespace ImageProperty

// Type identifiers.
namespace ImageType {
inline constexpr const char* kJPEG = "public.jpeg";
inline constexpr const char* kPNG = "public.png";
inline constexpr const char* kTIFF = "public.tiff";
inline constexpr const char* kWebP = "org.webmproject.webp";
inline constexpr const char* kHEIC = "public.heic";
inline constexpr const char* kHEIF = "public.heif";
inline constexpr const char* kAVIF = "public.avif";
inline constexpr const char* kDNG = "com.adobe.raw-image";
inline constexpr const char* kOpenEXR = "com.ilm.openexr-image";
inline constexpr const char* kPSD = "com.adobe.photoshop-image";
}  // namespace ImageType

// Receives a decoded image in bands of full-width rows, top to bottom.
class ImageBandSink {
public:
    virtual ~ImageBandSink() = default;
    // The image's format (pixels null) before the first band; false stops the decode.
    virtual bool begin(const PlatformImage& format) = 0;
    // band holds band->height rows starting at firstRow; the sink may keep it.
    virtual void consumeBand(std::shared_ptr<const PlatformImage> band, int64_t firstRow) = 0;
};

class ImageSource {
public:
    // Null when the file cannot be read or is not a regular file (a FIFO, a device, a file
    // under /proc) or is larger than kMaxFileSize. An unrecognised file gives a source with
    // an empty type and no properties. Paths are taken byte for byte.
    static constexpr size_t kMaxFileSize = size_t{2} << 30;
    static std::unique_ptr<ImageSource> createWithPath(const std::filesystem::path& path);
    static std::unique_ptr<ImageSource> createWithData(std::vector<uint8_t> data);
    ~ImageSource();

    // Whether createWithPath maps files instead of reading them: only pages that are looked
    // at are touched, and no copy of the file is faulted in. A file shortened while it is
    // mapped ends the process with SIGBUS when a lost page is read, so only a process whose
    // end is one photo's failure (the decode worker) maps; off by default.
    static void setMapsFiles(bool maps);

    // The type identifier; empty when the content is not an image this layer knows.
    const std::string& type() const { return type_; }
    // Properties of the first image (a dictionary), or null when they cannot be read or
    // the image is larger than the decode limit.
    const Value& properties() const;

    // Why properties() is null, in words for the user ("its header cannot be read", a size
    // beyond what may be decoded); empty when it is not, or for a camera RAW file.
    std::string headerRefusal() const;
    // Whether the file is of a kind recognised that this build has no reader for (a format its
    // GraphicsMagick lacks): it is refused as unsupported, never as a damaged file.
    bool formatUnsupported() const;
    // The error of a file whose properties are null: unsupportedFormatError for such a kind,
    // damagedSourceError for image data other than its header declares (cut short), else
    // unavailableSourceError; headerRefusal's words, after prefix.
    GWError headerError(const std::string& prefix = {}) const;

    // Decodes the first image; null with *error set on failure (unavailableSourceError, saying
    // why).
    std::shared_ptr<PlatformImage> createImage(GWError* error = nullptr) const;
    // The same decode handed over band by band as rows come out of the codec (JPEG, PNG and
    // OpenEXR stream; the other readers give one band), so that converting can overlap
    // decoding. False with *error on failure, possibly after some bands.
    bool decodeBands(ImageBandSink& sink, GWError* error = nullptr) const;

    // The bytes of the largest embedded preview image (EXIF thumbnail, RAW preview) whose
    // longer side is at least minimumSize, else the largest one; empty when there is none.
    std::vector<uint8_t> copyEmbeddedPreview(int64_t minimumSize = 0) const;

    // The most pixels a decode will allocate (default 268 megapixels).
    static int64_t maxPixelCount();
    static void setMaxPixelCount(int64_t pixels);

    std::span<const uint8_t> bytes() const { return bytes_; }
    const std::filesystem::path& path() const { return path_; }

private:
    ImageSource() = default;
    void identify();

    std::filesystem::path path_;
    std::span<const uint8_t> bytes_;
    std::vector<uint8_t> owned_;
    std::shared_ptr<const void> mapping_;  // unmaps the file's bytes
    std::string type_;
    mutable std::once_flag propertiesOnce_;
    mutable Value properties_;
};

// The bytes of a width x height buffer of bytesPerPixel, or 0 when a side is not a positive
// finite number or the pixels are more than the decode limit. Checked in floating point
// before any conversion, so a hostile size can neither wrap nor overflow.
size_t checkedImageBytes(double width, double height, size_t bytesPerPixel);

// A PNG stream's first image with its text entries (keyword -> text, tEXt, zTXt and iTXt,
// before and after the image data), within the decode limit; a null image when the bytes
// are not a whole PNG stream.
struct PNGWithText {
    std::shared_ptr<PlatformImage> image;
    std::map<std::string, std::string> text;
};
PNGWithText decodePNGWithText(std::span<const uint8_t> bytes);

// The domain of the errors of reading and decoding image files.
inline constexpr const char* kGWImageSourceErrorDomain = "com.kestrova.gwimage";
// The error of image files that cannot be opened or read (code 1); why, when given, replaces
// the general words.
GWError unavailableSourceError(std::string why = {});
// The error of a file of a known image type whose image data cannot be decoded whole (cut
// short or damaged).
GWError damagedSourceError();
// The error of a file whose kind is recognised but which this build has no reader for
// (code 3): the user is told its format is not supported, not that it is damaged.
GWError unsupportedFormatError(std::string why = {});
// The error of a photo whose decoder ended (a signal, a crash, the system's memory killer)
// in a fresh worker as well as in the first (code 4): the file is valid as far as is known.
GWError decoderFailedError(std::string why = {});
// The error of a photo whose check or decode passed its time limit (code 5).
GWError decoderTimeoutError(std::string why = {});
// Whether a decode of the photo (its name, width x height pixels) that holds about bytes at
// once fits the memory there is; when not, logs the memory check's words and sets error to
// them (code ENOMEM), before anything of the decode is allocated.
bool decodeFitsMemory(const std::string& name, double width, double height, double bytes, GWError* error);

}  // namespace gw
