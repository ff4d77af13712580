/*
 * Recognises an image from its first bytes, reads its header and metadata, and decodes its pixels
 * through the codec for its type. A source is filled with bytes, either read or mapped, and
 * identified straight away; the header is read when properties() is first asked, and null
 * properties mean that the image was refused. The decoding methods consult that answer first, so a
 * header with too many pixels is turned away before a decoder runs. The refusal methods go through
 * the header again to find the reason. Buffer sizes and the process-wide pixel limit are handled
 * here too.
 */
#include "platform/imaging/image_source.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/imaging/codecs.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"

namespace gw {
namespace {

// The most whose 16-bit RGBA bytes (8 a pixel) still count within 31 bits, as do the float
// samples of a working image; the memory there is decides below it (the export's refusal).
std::atomic<int64_t> gMaxPixelCount{268'000'000};

using codecs::startsWith;

// Gives "nef" for "photo.NEF" and an empty string for a path without an extension. The cast is
// needed because tolower is undefined for negative char values.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// TIFF-structured camera files, by extension.
struct RawExtension {
    const char* extension;
    const char* type;
};
// Looked up only when the bytes are TIFF and neither the CR mark nor a DNG tag has settled the
// type. The extensions are lower case without a dot, as lowerExtension gives them, and the camera
// types contain "raw", which is how isRawType knows them.
constexpr RawExtension kTIFFRawExtensions[] = {
    {"nef", "com.nikon.raw-image"},      {"nrw", "com.nikon.nrw-raw-image"}, {"arw", "com.sony.arw-raw-image"},
    {"srf", "com.sony.raw-image"},       {"sr2", "com.sony.sr2-raw-image"},  {"pef", "com.pentax.raw-image"},
    {"dcr", "com.kodak.raw-image"},      {"mos", "com.leafamerica.raw-image"}, {"3fr", "com.hasselblad.3fr-raw-image"},
    {"fff", "com.hasselblad.fff-raw-image"}, {"erf", "com.epson.raw-image"}, {"iiq", "com.phaseone.raw-image"},
    {"srw", "com.samsung.raw-image"},    {"mef", "com.mamiya.raw-image"},    {"rwl", "com.leica.rwl-raw-image"},
    {"cr2", "com.canon.cr2-raw-image"},  {"dng", ImageType::kDNG},
};

// Whether the first directory of a TIFF-structured file has the DNGVersion tag.
bool hasDNGVersion(std::span<const uint8_t> d) {
    // Eight bytes hold the byte order mark, the magic number and the offset of the first
    // directory.
    if (d.size() < 8) return false;
    bool little = d[0] == 'I';
    // Neither reader checks its range: the caller must know that the 2 or 4 bytes at the offset
    // exist.
    auto u16 = [&](size_t o) -> uint32_t {
        return little ? uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 : uint32_t(d[o]) << 8 | uint32_t(d[o + 1]);
    };
    auto u32 = [&](size_t o) -> uint32_t { return little ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2); };
    size_t ifd = u32(4);
    if (ifd + 2 > d.size()) return false;
    size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after a 2-byte count: with the directory at 8 they start at
        // 10, 22, 34. The test below ends the walk when a count claims more entries than the file
        // holds.
        size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > d.size()) return false;
        if (u16(entry) == 50706) return true;
    }
    return false;
}

// An empty type means not recognised. ImageSource keeps the type alone and gets the GraphicsMagick
// name back through magickFor, so the two lists have to agree.
struct Identified {
    std::string type;
    std::string magick;  // GraphicsMagick format for the less common formats
};

// The content decides before the name does. The extension counts in two places: to tell camera
// files that look like plain TIFF apart, and for TGA. Signatures are tried in order and the first
// match wins.
Identified identify(std::span<const uint8_t> d, const std::string& ext) {
    if (startsWith(d, 0, "\xFF\xD8\xFF")) return {ImageType::kJPEG, {}};
    if (startsWith(d, 0, "\x89PNG\r\n\x1A\n")) return {ImageType::kPNG, {}};
    if (startsWith(d, 0, "RIFF") && startsWith(d, 8, "WEBP")) return {ImageType::kWebP, {}};
    if (startsWith(d, 4, "ftyp") && d.size() >= 12) {
        // The size test above guarantees these four bytes at offset 8.
        std::string brand(reinterpret_cast<const char*>(d.data()) + 8, 4);
        if (brand == "crx ") return {"com.canon.cr3-raw-image", {}};
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim" ||
            brand == "heis")
            return {ImageType::kHEIC, {}};
        if (brand == "avif" || brand == "avis") return {ImageType::kAVIF, {}};
        if (brand == "mif1" || brand == "msf1") return {ImageType::kHEIF, {}};
        // A container with another brand, such as a video, is left unrecognised; no later test is
        // tried on it.
        return {};
    }
    if (startsWith(d, 0, "II*\0") || startsWith(d, 0, {"MM\0*", 4})) {
        // These checks go from the most to the least certain: a mark in the bytes, then the DNG
        // tag, then the extension. A DNG file named .tiff is therefore still typed as DNG.
        if (startsWith(d, 8, "CR")) return {"com.canon.cr2-raw-image", {}};
        if (hasDNGVersion(d)) return {ImageType::kDNG, {}};
        for (const auto& r : kTIFFRawExtensions)
            if (ext == r.extension) return {r.type, {}};
        return {ImageType::kTIFF, {}};
    }
    if (startsWith(d, 0, "IIRO") || startsWith(d, 0, "IIRS") || startsWith(d, 0, "MMOR"))
        return {"com.olympus.raw-image", {}};
    if (startsWith(d, 0, {"IIU\0", 4})) return {"com.panasonic.rw2-raw-image", {}};
    if (startsWith(d, 0, "FUJIFILMCCD-RAW")) return {"com.fuji.raw-image", {}};
    if (startsWith(d, 0, {"\0MRM", 4})) return {"com.konicaminolta.raw-image", {}};
    if (startsWith(d, 0, {"\0\0\0\x0CjP  \r\n\x87\n", 12}) || startsWith(d, 0, "\xFF\x4F\xFF\x51"))
        return {ImageType::kJPEG2000, {}};
    if (startsWith(d, 0, "BM")) return {"com.microsoft.bmp", "BMP"};
    if (startsWith(d, 0, "GIF87a") || startsWith(d, 0, "GIF89a")) return {"com.compuserve.gif", "GIF"};
    if (startsWith(d, 0, "8BPS")) return {ImageType::kPSD, {}};
    if (startsWith(d, 0, "\x76\x2F\x31\x01")) return {ImageType::kOpenEXR, {}};
    if (startsWith(d, 0, {"\0\0\1\0", 4})) return {"com.microsoft.ico", "ICO"};
    if (startsWith(d, 0, "\x01\xDA")) return {"com.sgi.sgi-image", "SGI"};
    if (d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return {"public.pbm", "PNM"};
    if (startsWith(d, 0, "#?RADIANCE") || startsWith(d, 0, "#?RGBE")) return {"public.radiance", "HDR"};
    // TGA has no signature at its start, so the name is the sole hint, used after all the
    // signatures have failed.
    if (ext == "tga") return {"com.truevision.tga-image", "TGA"};
    return {};
}

// Empty for a type with a codec of its own, which is how callers tell whether GraphicsMagick is to
// read it. A type added to identify with a GraphicsMagick name needs its row here too.
std::string magickFor(const std::string& type) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"com.microsoft.bmp", "BMP"}, {"com.compuserve.gif", "GIF"},
        {"com.microsoft.ico", "ICO"}, {"com.sgi.sgi-image", "SGI"},
        {"public.pbm", "PNM"}, {"com.truevision.tga-image", "TGA"}, {"public.radiance", "HDR"}};
    for (const auto& [t, m] : kNames)
        if (type == t) return m;
    return {};
}

// Goes by the text of the identifier, so the type of a camera format must contain "raw" to be kept
// away from the codecs here.
bool isRawType(const std::string& type) { return type.find("raw") != std::string::npos; }

// The format a kind recognised has no reader for in this build, as the user may know it
// ("PSD"); empty when it has one. The less common kinds are read by GraphicsMagick, whose
// coders differ from one build to another: it is asked.
std::string missingReader(const std::string& type) {
    // An unknown or empty type also gives an empty answer, so callers have to test type_
    // themselves.
    std::string magick = magickFor(type);
    return magick.empty() || codecs::magickReads(magick) ? std::string() : magick;
}

bool isHEIFType(const std::string& type) {
    return type == ImageType::kHEIC || type == ImageType::kHEIF || type == ImageType::kAVIF;
}

// After a false return, callers still look in h for the refusal text and for the unsupported and
// damagedData flags. RAW and unknown types match no branch and give false with h untouched.
bool readHeader(const std::string& type, std::span<const uint8_t> d, codecs::Header& h) {
    if (type == ImageType::kJPEG) return codecs::readJPEGHeader(d, h);
    if (type == ImageType::kPNG) return codecs::readPNGHeader(d, h);
    if (type == ImageType::kTIFF) return codecs::readTIFFHeader(d, h);
    if (type == ImageType::kWebP) return codecs::readWebPHeader(d, h);
    if (isHEIFType(type)) return codecs::readHEIFHeader(d, h);
    if (type == ImageType::kJPEG2000) return codecs::readJP2Header(d, h);
    if (type == ImageType::kOpenEXR) return codecs::readEXRHeader(d, h);
    if (type == ImageType::kPSD) return codecs::readPSDHeader(d, h);
    if (auto m = magickFor(type); !m.empty()) return codecs::readMagickHeader(d, m, h);
    return false;
}

const char* modelName(ColorModel m) {
    switch (m) {
        case ColorModel::Monochrome: return "Gray";
        case ColorModel::CMYK: return "CMYK";
        default: return "RGB";
    }
}

}  // namespace

// The codes 1 to 5 in these functions tell the kinds of failure apart: unavailable, damaged,
// unsupported, failed decoder, timeout. An empty reason is replaced by a general sentence, so the
// description is not left blank.
GWError unavailableSourceError(std::string why) {
    return GWError{kGWImageSourceErrorDomain, 1, why.empty() ? "the file cannot be opened or read" : std::move(why)};
}
GWError damagedSourceError() { return GWError{kGWImageSourceErrorDomain, 2, "the image data cannot be read"}; }
GWError unsupportedFormatError(std::string why) {
    return GWError{kGWImageSourceErrorDomain, 3, why.empty() ? "its format is not supported" : std::move(why)};
}
GWError decoderFailedError(std::string why) {
    return GWError{kGWImageSourceErrorDomain, 4, why.empty() ? "it could not be decoded" : std::move(why)};
}
GWError decoderTimeoutError(std::string why) {
    return GWError{kGWImageSourceErrorDomain, 5, why.empty() ? "its decode took longer than allowed" : std::move(why)};
}

// An empty reason from memoryRefusalReason means that the decode may go ahead. A refusal carries
// ENOMEM as its code, not one of the codes above, so callers can tell lack of memory from a bad
// file. The text is logged before it is moved into the error, and error may be null.
bool decodeFitsMemory(const std::string& name, double width, double height, double bytes, GWError* error) {
    std::string why = memoryRefusalReason(name, width, height, bytes);
    if (why.empty()) return true;
    GWLOG(kGWLogLevelError, "%s", why.c_str());
    if (error) *error = GWError{kGWImageSourceErrorDomain, ENOMEM, std::move(why)};
    return false;
}

int64_t ImageSource::maxPixelCount() { return gMaxPixelCount.load(); }

namespace {

// The most pixels a decode of these bytes may give: the set limit, and for a JPEG what its
// data can hold (a header that declares more is refused like a too large photo).
int64_t pixelLimit(const std::string& type, std::span<const uint8_t> bytes) {
    // A JPEG whose data can hold 1 million pixels gets that as its limit even though the general
    // one is 268 million.
    const int64_t limit = ImageSource::maxPixelCount();
    return type == ImageType::kJPEG ? std::min(limit, codecs::jpegPixelsTheDataCanHold(bytes)) : limit;
}

// A codec's failure in words for the user, its own words after them.
std::string undecodedData(const std::string& why) {
    return why.empty() ? "its image data cannot be decoded" : "its image data cannot be decoded (" + why + ")";
}

}  // namespace
// Zero and negative limits become 1, so the limit is positive at all times.
void ImageSource::setMaxPixelCount(int64_t pixels) { gMaxPixelCount.store(std::max<int64_t>(pixels, 1)); }

// Returns the bytes of a packed bitmap, or 0 when the size is refused. The sides arrive as
// doubles, so multiplying them cannot overflow as integers would. With the default limit, 20000 x
// 13400 passes at exactly 268,000,000 pixels and 20000 x 13401 is refused.
size_t checkedImageBytes(double width, double height, size_t bytesPerPixel) {
    // Written as the negation of the wanted condition so that a NaN side, for which every
    // comparison is false, is refused too.
    if (!(width >= 1 && height >= 1 && std::isfinite(width) && std::isfinite(height)) || bytesPerPixel == 0) return 0;
    const double limit = double(ImageSource::maxPixelCount());
    if (width > limit || height > limit || width * height > limit) return 0;
    // Fractions are cut off here, so a side of 10.9 counts as 10. The conversion is defined
    // because both sides are known to be finite and within the limit.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Dividing the maximum avoids the overflow that multiplying first would risk where size_t is
    // narrow.
    if (pixels > SIZE_MAX / bytesPerPixel) return 0;
    return size_t(pixels) * bytesPerPixel;
}

namespace {
// Read once at the start of each createWithPath, so a change affects sources opened later and not
// those that exist.
std::atomic<bool> gMapsFiles{false};
}  // namespace

void ImageSource::setMapsFiles(bool maps) { gMapsFiles.store(maps); }

// Returns null when the file cannot be read. A file that is read but not recognised still gives a
// source, with an empty type that the later calls report.
std::unique_ptr<ImageSource> ImageSource::createWithPath(const std::filesystem::path& path) {
    if (gMapsFiles.load()) {
        uint64_t size = 0;
        const int fd = openRegularFile(path, &size);
        // Empty, too large or unopenable files take the reading road, which says why.
        void* p = fd >= 0 && size > 0 && size <= kMaxFileSize
                      ? mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0)
                      : MAP_FAILED;
        // A mapping outlives the descriptor it was made from, so the descriptor can be closed at
        // once, whether or not mmap worked.
        if (fd >= 0) ::close(fd);
        if (p != MAP_FAILED) {
            std::unique_ptr<ImageSource> source(new ImageSource());
            source->path_ = path;
            // The shared pointer owns the mapping and unmaps it with the length captured here.
            // bytes_ is only a view into it, so mapping_ has to be kept as long as the view is
            // used.
            source->mapping_ = std::shared_ptr<const void>(p, [size](const void* q) {
                munmap(const_cast<void*>(q), size_t(size));
            });
            source->bytes_ = {static_cast<const uint8_t*>(p), size_t(size)};
            // Has to come after path_ and bytes_ are set, as it reads both.
            source->identify();
            return source;
        }
    }
    // Read rather than mapped: a file that another program shortens while it is decoded
    // would end the process with SIGBUS; read, it is only this photo's error.
    auto bytes = readFile(path, kMaxFileSize);
    if (!bytes) {
        GWLOG(kGWLogLevelDebug, "%s", bytes.error().description.c_str());
        return nullptr;
    }
    std::unique_ptr<ImageSource> source(new ImageSource());
    source->path_ = path;
    source->owned_ = std::move(*bytes);
    // The view is taken after the move, from the vector in its final place. Changing owned_ later
    // would leave bytes_ pointing at old storage.
    source->bytes_ = source->owned_;
    source->identify();
    return source;
}

// There is no path here, so identify has no extension to go by: a camera file that needs one is
// typed as plain TIFF, and a TGA is not recognised.
std::unique_ptr<ImageSource> ImageSource::createWithData(std::vector<uint8_t> data) {
    std::unique_ptr<ImageSource> source(new ImageSource());
    source->owned_ = std::move(data);
    source->bytes_ = source->owned_;
    source->identify();
    return source;
}

ImageSource::~ImageSource() = default;

// The gw:: prefix picks the free function, which this member's name would otherwise hide.
void ImageSource::identify() { type_ = gw::identify(bytes_, lowerExtension(path_)).type; }

// Worked out on the first call and kept. call_once makes simultaneous first calls wait for one
// reading, which is why a const method may fill the fields. Each early return leaves properties_
// unset, and the other methods take a null value as the sign that the header was refused.
const Value& ImageSource::properties() const {
    std::call_once(propertiesOnce_, [this] {
        if (type_.empty()) return;
        Value props = ValueDictionary{};
        // For a camera file no header is read and no size is set here; its properties come from
        // the metadata alone.
        if (!isRawType(type_)) {
            if (!missingReader(type_).empty()) return;
            codecs::Header h;
            if (!readHeader(type_, bytes_, h)) return;
            // The declared size is checked before anything is stored, so no caller sees the
            // dimensions of an image it may not decode.
            if (!codecs::withinLimit(h.width, h.height, pixelLimit(type_, bytes_))) {
                GWLOG(kGWLogLevelDebug, "image of %lld x %lld pixels refused", (long long)h.width, (long long)h.height);
                return;
            }
            props[ImageProperty::kPixelWidth] = h.width;
            props[ImageProperty::kPixelHeight] = h.height;
            props[ImageProperty::kDepth] = h.depth;
            props[ImageProperty::kColorModel] = modelName(h.model);
            if (h.hasAlpha) props[ImageProperty::kHasAlpha] = true;
            if (h.indexed) props[ImageProperty::kIsIndexed] = true;
            if (h.isFloat) props["IsFloat"] = true;
            if (h.dpiWidth > 0) props[ImageProperty::kDPIWidth] = h.dpiWidth;
            if (h.dpiHeight > 0) props[ImageProperty::kDPIHeight] = h.dpiHeight;
            // h.icc is moved away and must not be read after this. The name is set only for a
            // profile that embeddedProfile accepts, so a profile ignored in decoding is not shown
            // either.
            if (auto profile = codecs::embeddedProfile(std::move(h.icc), h.model); profile && !profile->description().empty())
                props[ImageProperty::kProfileName] = profile->description();
        }
        // Runs after the header values are in place, and before the HEIF step, which has to remove
        // an orientation that this call may have added.
        codecs::readMetadata(bytes_, props);
        if (isHEIFType(type_)) {
            // The container's transformations are applied when decoding.
            props.dictionary()->erase(ImageProperty::kOrientation);
            if (auto* tiff = props[ImageProperty::kTIFFDictionary].dictionary()) tiff->erase(ImageProperty::kTIFFOrientation);
        }
        // Other types have at least their width and height by now, so this test is needed for
        // camera files alone: without metadata they count as unreadable.
        if (isRawType(type_) && props.size() == 0) return;
        // Stored as the last step, so an unfinished tree is never seen.
        properties_ = std::move(props);
    });
    return properties_;
}

// Repeats the checks of properties() in the same order to put the failure into words; empty means
// nothing was refused. The header is parsed again because properties() does not keep the reason.
std::string ImageSource::headerRefusal() const {
    if (type_.empty()) return "it is not an image of a kind this program reads";
    // Non-null properties prove that the header passed, so the second parse is spared. Camera
    // files have no header check here and are never refused by this method.
    if (isRawType(type_) || !properties().isNull()) return {};
    if (auto format = missingReader(type_); !format.empty()) return "its format (" + format + ") is not supported";
    if (isHEIFType(type_))
        if (auto why = codecs::heifRefusal(bytes_, maxPixelCount()); !why.empty()) return why;
    codecs::Header h;
    if (!readHeader(type_, bytes_, h)) {
        // A kind the reader does not take (a colour mode, a compression) is said as such, not as damage.
        if (h.unsupported && !h.refusal.empty()) return h.refusal;
        if (h.damagedData) return undecodedData(h.refusal);
        return h.refusal.empty() ? "its header cannot be read" : "its header cannot be read (" + h.refusal + ")";
    }
    // Reached when the header reads well, which leaves the pixel count as the thing to test.
    const int64_t limit = pixelLimit(type_, bytes_);
    if (codecs::withinLimit(h.width, h.height, limit)) return {};
    char text[200];
    // The limit is below the general one only for a JPEG with too little data for its declared
    // size, and the wording then blames the file rather than the program's limit.
    std::snprintf(text, sizeof text, "its header gives %lld x %lld pixels, more than %s", (long long)h.width,
                  (long long)h.height,
                  limit < maxPixelCount() ? "the file's data can hold" : "a photo may have to be decoded");
    return text;
}

// An unrecognised file gives false: it is not known to be an image at all, which is a different
// answer from a known format that cannot be read. Each call may parse the header again.
bool ImageSource::formatUnsupported() const {
    if (type_.empty()) return false;
    if (!missingReader(type_).empty()) return true;
    if (isRawType(type_)) return false;
    codecs::Header h;
    return !readHeader(type_, bytes_, h) && h.unsupported;
}

GWError ImageSource::headerError(const std::string& prefix) const {
    codecs::Header h;
    // The && chain parses the header only for a recognised type that has a reader and is not a
    // camera file.
    const bool damagedData = !type_.empty() && !isRawType(type_) && missingReader(type_).empty() &&
                             !readHeader(type_, bytes_, h) && h.damagedData;
    // An unsupported format takes precedence over damage, and the general error is what remains.
    // This choice fixes the code; the text is then replaced by headerRefusal's where it has one,
    // and the prefix goes in last so that it precedes either text.
    GWError error = formatUnsupported() ? unsupportedFormatError()
                    : damagedData       ? damagedSourceError()
                                        : unavailableSourceError();
    if (std::string why = headerRefusal(); !why.empty()) error.description = std::move(why);
    error.description.insert(0, prefix);
    return error;
}

// JPEG, PNG and OpenEXR are handed to the sink piece by piece, without one bitmap for the whole
// image here. Other types are decoded whole and passed on as a single band that starts at row 0,
// so a sink sees the same begin and consumeBand calls for them.
bool ImageSource::decodeBands(ImageBandSink& sink, GWError* error) const {
    const bool inBands = type_ == ImageType::kJPEG || type_ == ImageType::kPNG || type_ == ImageType::kOpenEXR;
    // A refused header also goes this way, since createImage already turns it into the right
    // error.
    if (!inBands || properties().isNull()) {
        auto image = createImage(error);
        if (!image) return false;
        // The sink may decline the format, and then it gets no band.
        if (!sink.begin(image->format())) {
            if (error) *error = unavailableSourceError(undecodedData("refused"));
            return false;
        }
        sink.consumeBand(std::move(image), 0);
        return true;
    }
    std::string why;
    const int64_t limit = pixelLimit(type_, bytes_);
    if (type_ == ImageType::kJPEG    ? codecs::decodeJPEGBands(bytes_, limit, sink, why)
        : type_ == ImageType::kPNG ? codecs::decodePNGBands(bytes_, limit, sink, why)
                                   : codecs::decodeEXRBands(bytes_, limit, sink, why))
        return true;
    GWLOG(kGWLogLevelDebug, "cannot decode %s: %s", path_.c_str(), why.c_str());
    if (error) *error = unavailableSourceError(undecodedData(why));
    return false;
}

// Returns the whole bitmap, or null with the reason logged and, when error is not null, stored
// there.
std::shared_ptr<PlatformImage> ImageSource::createImage(GWError* error) const {
    auto fail = [&](const std::string& why) -> std::shared_ptr<PlatformImage> {
        GWLOG(kGWLogLevelDebug, "cannot decode %s: %s", path_.c_str(), why.c_str());
        if (error) *error = unavailableSourceError(why);
        return nullptr;
    };
    if (type_.empty()) return fail(headerRefusal());
    if (isRawType(type_)) return fail("its camera RAW pixels come from the RAW decoder");
    // Asking for the properties runs the header and size checks before a decoder is started. fail
    // is not used for this case because it gives code 1 throughout, while headerError keeps
    // damaged and unsupported files apart.
    if (properties().isNull()) {
        GWLOG(kGWLogLevelDebug, "cannot decode %s: %s", path_.c_str(), headerRefusal().c_str());
        if (error) *error = headerError();
        return nullptr;
    }
    std::string why;
    std::shared_ptr<PlatformImage> image;
    int64_t limit = pixelLimit(type_, bytes_);
    if (type_ == ImageType::kJPEG)
        image = codecs::decodeJPEG(bytes_, limit, why);
    else if (type_ == ImageType::kPNG)
        image = codecs::decodePNG(bytes_, limit, why);
    else if (type_ == ImageType::kTIFF)
        image = codecs::decodeTIFF(bytes_, limit, why);
    else if (type_ == ImageType::kWebP)
        image = codecs::decodeWebP(bytes_, limit, why);
    else if (isHEIFType(type_))
        image = codecs::decodeHEIF(bytes_, limit, why);
    else if (type_ == ImageType::kJPEG2000)
        image = codecs::decodeJP2(bytes_, limit, why);
    else if (type_ == ImageType::kOpenEXR)
        image = codecs::decodeEXR(bytes_, limit, why);
    else if (type_ == ImageType::kPSD)
        image = codecs::decodePSD(bytes_, limit, why);
    else if (auto m = magickFor(type_); !m.empty())
        image = codecs::decodeMagick(bytes_, m, limit, why);
    // If no branch above took the type, why is still empty and the message is the general one.
    if (!image) return fail(undecodedData(why));
    return image;
}

// Picks the smallest preview whose longer side reaches minimumSize, or the largest one when none
// does. With sides 4000, 1600 and 160, a minimum of 1000 gives the 1600 one and a minimum of 5000
// gives the 4000 one. The result is empty when the file has no preview.
std::vector<uint8_t> ImageSource::copyEmbeddedPreview(int64_t minimumSize) const {
    auto previews = codecs::embeddedPreviews(bytes_);  // largest first
    if (previews.empty()) return {};
    std::vector<uint8_t>* chosen = &previews.front();
    for (auto& p : previews) {
        // createWithData takes its vector by value, so this measures a copy and p stays whole for
        // the move at the end.
        auto nested = ImageSource::createWithData(p);
        const Value& np = nested->properties();
        int64_t side = std::max(np[ImageProperty::kPixelWidth].toInt(), np[ImageProperty::kPixelHeight].toInt());
        // The list runs from large to small, so each later match is no larger than the one it
        // replaces.
        if (side >= minimumSize) chosen = &p;
    }
    return std::move(*chosen);
}

PNGWithText decodePNGWithText(std::span<const uint8_t> bytes) {
    PNGWithText result;
    std::string why;
    result.image = codecs::decodePNGWithText(bytes, ImageSource::maxPixelCount(), result.text, why);
    // Text chunks may have been collected before the decode failed; without an image they are not
    // passed on.
    if (!result.image) result.text.clear();
    return result;
}

// width, height and layout must be set first. Rows are packed without padding: 100 RGB pixels of 8
// bits take 300 bytes. A refused size leaves a null buffer and a row length of 0, and a buffer
// held before is replaced in either case.
bool PlatformImage::allocate() {
    const size_t bytes = checkedImageBytes(double(width), double(height), size_t(layout.bytesPerPixel()));
    bytesPerRow = bytes ? size_t(width) * layout.bytesPerPixel() : 0;
    pixels = bytes ? allocateBufferOf<uint8_t>(bytes) : nullptr;
    return pixels != nullptr;
}

namespace codecs {

// Two limits apply: maxPixels here, and the process-wide one inside allocate(). When the first
// refuses, image is untouched; when the second does, its size and layout have already been
// changed.
bool allocateImage(PlatformImage& image, int64_t width, int64_t height, int bitsPerComponent, PixelLayout layout,
                   uint32_t alphaInfo, int64_t maxPixels) {
    if (!withinLimit(width, height, maxPixels)) return false;
    image.width = width;
    image.height = height;
    image.bitsPerComponent = bitsPerComponent;
    image.layout = layout;
    image.alphaInfo = alphaInfo;
    return image.allocate();
}

// Returns a profile only if it opens, has the image's colour model and passes photoRefusal, which
// is asked last. Anything else gives null and a log line, so a bad profile does not stop the photo
// from being decoded.
std::shared_ptr<const ColorProfile> embeddedProfile(std::vector<uint8_t> icc, ColorModel model) {
    if (icc.empty()) return nullptr;
    std::string why;
    auto profile = ColorProfile::fromICC(std::move(icc), &why);
    if (profile && profile->colorModel() != model) why = "its colour model is not the image's";
    else if (profile) why = profile->photoRefusal();
    if (!why.empty()) {
        // The photo's colours are then taken as the model's usual space, as for no profile.
        GWLOG(kGWLogLevelInfo, "embedded colour profile ignored: %s", why.c_str());
        return nullptr;
    }
    return profile;
}

// Replaces image by an RGB bitmap of the same size, depth and alpha. If memory is refused it
// returns with image still CMYK, so layout.model tells whether the conversion took place.
void convertCMYKToRGB(PlatformImage& image) {
    PlatformImage rgb;
    PixelLayout layout = image.layout;
    layout.model = ColorModel::RGB;
    // The image's own pixel count is passed as the maximum, so that check cannot be what refuses
    // it.
    if (!allocateImage(rgb, image.width, image.height, image.bitsPerComponent, layout, image.alphaInfo,
                       image.width * image.height))
        return;
    const int in = image.layout.channels(), out = layout.channels();
    const bool alpha = layout.alpha != PixelLayout::Alpha::None;
    // One generic body serves all three sample types; maxValue is the number that stands for full
    // ink. In 8 bits, C = 51 and K = 51 give red 255 x 0.8 x 0.8 = 163.2, stored as 163.
    auto convert = [&](auto* src, auto* dst, double maxValue) {
        for (int64_t x = 0; x < image.width; ++x, src += in, dst += out) {
            double k = 1.0 - src[3] / maxValue;
            for (int c = 0; c < 3; ++c) {
                double v = maxValue * (1.0 - src[c] / maxValue) * k;
                using T = std::remove_reference_t<decltype(dst[c])>;
                // Integer samples are rounded, since a bare cast would cut the fraction off; float
                // samples are kept as computed.
                dst[c] = std::is_floating_point_v<T> ? T(v) : T(std::lround(v));
            }
            // Alpha is copied unchanged from the fifth sample, so it has to come after the four
            // inks.
            if (alpha) dst[3] = src[4];
        }
    };
    // Each row is addressed through row(y) because the source may pad its rows while the new
    // bitmap is packed.
    for (int64_t y = 0; y < image.height; ++y) {
        if (image.layout.bytesPerSample == 1)
            convert(image.row(y), rgb.row(y), 255.0);
        else if (image.layout.bytesPerSample == 2)
            convert(reinterpret_cast<uint16_t*>(image.row(y)), reinterpret_cast<uint16_t*>(rgb.row(y)), 65535.0);
        else
            convert(reinterpret_cast<float*>(image.row(y)), reinterpret_cast<float*>(rgb.row(y)), 1.0);
    }
    // The CMYK profile must not stay attached, as the samples are RGB now.
    rgb.colorSpace = nullptr;
    image = std::move(rgb);
}

}  // namespace codecs
}  // namespace gw
