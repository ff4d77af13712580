#pragma once
// The readers behind ImageSource, one per library. Each reads a header without decoding
// pixels, and decodes into a PlatformImage after checking the size limit.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw::codecs {

struct Header {
    int64_t width = 0;
    int64_t height = 0;
    int depth = 8;  // bits per sample as stored
    ColorModel model = ColorModel::RGB;
    bool hasAlpha = false;
    bool indexed = false;
    bool isFloat = false;
    std::vector<uint8_t> icc;
    double dpiWidth = 0, dpiHeight = 0;
    std::string refusal;  // why the header was not read, where a bound refused the file
    bool unsupported = false;  // refused as a kind of file the reader does not read, not as damage
    bool damagedData = false;  // refused for its image data (cut short, not what the header declares)
};

using Bytes = std::span<const uint8_t>;

// Whether data holds what at offset.
inline bool startsWith(Bytes data, size_t offset, std::string_view what) {
    return offset <= data.size() && data.size() - offset >= what.size() &&
           std::memcmp(data.data() + offset, what.data(), what.size()) == 0;
}

bool readJPEGHeader(Bytes data, Header& header);
// The most pixels the file's bytes can hold: Huffman coding spends at least one bit on every
// 8 x 8 block of a component, so a file that declares more pixels than 512 per byte is
// missing its data (a header grafted onto a few kilobytes). Arithmetic coding has no such
// floor: no bound (INT64_MAX).
int64_t jpegPixelsTheDataCanHold(Bytes data);
std::shared_ptr<PlatformImage> decodeJPEG(Bytes data, int64_t maxPixels, std::string& why);
// The bands may come in any order (a file with restart markers decodes in strips side by
// side), one at a time.
bool decodeJPEGBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why);
// How many strips the file decodes in side by side; 0 or 1 for one pass.
size_t jpegDecodeStrips(Bytes data);

bool readPNGHeader(Bytes data, Header& header);
std::shared_ptr<PlatformImage> decodePNG(Bytes data, int64_t maxPixels, std::string& why);
// The rows in bands handed to sink as they are read (an interlaced image in one).
bool decodePNGBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why);
// The same with the text entries (keyword -> text) before and after the image data.
std::shared_ptr<PlatformImage> decodePNGWithText(Bytes data, int64_t maxPixels,
                                                 std::map<std::string, std::string>& text, std::string& why);

bool readTIFFHeader(Bytes data, Header& header);
std::shared_ptr<PlatformImage> decodeTIFF(Bytes data, int64_t maxPixels, std::string& why);

bool readWebPHeader(Bytes data, Header& header);
// What libwebp's animation decoder takes a pixel of the canvas: the composed frame, the one
// before it and the frame being decoded, four bytes each.
constexpr double kWebPAnimationCanvasBytes = 12;
std::shared_ptr<PlatformImage> decodeWebP(Bytes data, int64_t maxPixels, std::string& why);

bool readHEIFHeader(Bytes data, Header& header);
// The most items a HEIF file may hold, and the longest chain of derived images (iden, grid,
// overlay) above a coded picture: libheif parses every item and follows one link per call.
constexpr size_t kMostHEIFItems = 1024;
constexpr int kMostHEIFDerivations = 4;
// Why libheif must not be given these bytes, read from the boxes: a derived image whose
// canvas or placements do not match its inputs, a picture coded larger than its header, a
// chain of derivations too long, too many items. Empty when the file is within the bounds.
std::string heifRefusal(Bytes data, int64_t maxPixels);
std::shared_ptr<PlatformImage> decodeHEIF(Bytes data, int64_t maxPixels, std::string& why);
// libheif parses a file once for the steps of a decode (its header for the properties, its
// pixels, a thumbnail's): the last file parsed is kept, with a copy of its bytes, until
// another one is parsed or it is forgotten (the decode worker does so after each request).
// How many parses this process made.
size_t heifParseCount();
void forgetParsedHEIF();

// A JP2 file or a bare JPEG 2000 codestream (OpenJPEG): gray or RGB, alpha kept.
bool readJP2Header(Bytes data, Header& header);
std::shared_ptr<PlatformImage> decodeJP2(Bytes data, int64_t maxPixels, std::string& why);

// OpenEXR: scene-linear float samples tagged with a linear profile
// of the file's chromaticities; the bands may come in any order, one at a time.
bool readEXRHeader(Bytes data, Header& header);
std::shared_ptr<PlatformImage> decodeEXR(Bytes data, int64_t maxPixels, std::string& why);
bool decodeEXRBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why);

// Photoshop documents (PSD, PSB): the composite image, gray, RGB or CMYK of 8, 16 or 32 bits
// (1-bit bitmaps as gray), raw or RLE; the composite's transparency kept as alpha.
bool readPSDHeader(Bytes data, Header& header);
std::shared_ptr<PlatformImage> decodePSD(Bytes data, int64_t maxPixels, std::string& why);

// GraphicsMagick for the less common formats; magick is its format name ("BMP", "GIF"...).
// Only the first frame of a file of several is read.
bool readMagickHeader(Bytes data, const std::string& magick, Header& header);
std::shared_ptr<PlatformImage> decodeMagick(Bytes data, const std::string& magick, int64_t maxPixels,
                                            std::string& why);
// Whether this process's GraphicsMagick has a reader for the format (false when the library
// cannot be loaded): its coders depend on how it was built.
bool magickReads(const std::string& magick);

// The bytes exiv2 may read of a file: true with copy empty when they are the file's own, or
// with a copy in which an EXIF block declaring far more value bytes than it holds (tags
// sharing one range, each copied) has lost its directories and an XMP packet of too many
// properties is blanked; false when the EXIF directories alone are more than the file's
// bytes can justify (no metadata is read). why, when given, says what was left out.
bool boundMetadata(Bytes data, std::vector<uint8_t>& copy, std::string* why);
// Metadata through exiv2: the "{TIFF}", "{Exif}" and "{GPS}" dictionaries and the top-level
// orientation, merged into properties.
void readMetadata(Bytes data, Value& properties);
// What an exported file carries of a property tree: the mapped "{TIFF}", "{Exif}" and
// "{GPS}" entries and the "{XMP}" packet, with orientation 1 (the pixels are upright), the
// pixel dimensions of the new image and the EXIF colour space of its profile. Source
// thumbnails and image-structure entries are never copied.
struct WrittenMetadata {
    const Value& properties;
    int64_t width = 0;
    int64_t height = 0;
    const ColorProfile* profile = nullptr;
};
// Adds the metadata (and the profile, where the encoder could not) to an encoded JPEG, PNG
// or TIFF file in place. False with why set when exiv2 refuses.
bool writeMetadata(std::vector<uint8_t>& file, const WrittenMetadata& metadata, std::string& why);
// The same metadata as an Exif block (TIFF header first) and an XMP packet, for containers
// whose encoder embeds them itself; empty when there is nothing to write.
std::vector<uint8_t> exifBlock(const WrittenMetadata& metadata);
std::string xmpPacket(const WrittenMetadata& metadata);

// Embedded previews through exiv2, largest first: bytes of each.
std::vector<std::vector<uint8_t>> embeddedPreviews(Bytes data);

// Whether width x height is within the limit (and both positive).
inline bool withinLimit(int64_t width, int64_t height, int64_t maxPixels) {
    return width > 0 && height > 0 && width <= maxPixels && height <= maxPixels && width * height <= maxPixels;
}

// Fills layout and row bytes and allocates; false when the size is refused.
bool allocateImage(PlatformImage& image, int64_t width, int64_t height, int bitsPerComponent, PixelLayout layout,
                   uint32_t alphaInfo, int64_t maxPixels);

// Keeps an embedded profile only when it parses and fits the pixels' colour model.
std::shared_ptr<const ColorProfile> embeddedProfile(std::vector<uint8_t> icc, ColorModel model);

// Replaces CMYK samples (ink amounts, 0 = none) by RGB, for CMYK without a usable profile.
void convertCMYKToRGB(PlatformImage& image);

}  // namespace gw::codecs
