// Metadata through exiv2 (EXIF, XMP, IPTC, embedded previews). What the metadata of a file of
// F bytes may cost exiv2, and where each bound is kept (boundMetadata):
//   EXIF, in any container (every TIFF header in the file is walked as exiv2 walks it: IFD0
//     and the ones chained after it, the Exif, GPS, interoperability and sub-directories):
//     exiv2 copies every value, a range as many times as tags name it. The declared value
//     bytes of a block stay within 2 x its bytes + 64 KB; beyond, its first directory is
//     emptied in the copy exiv2 reads, and the rest of the metadata stays. The walks read at
//     most F / 4 + 4096 directory entries together; beyond, no metadata is read.
//     -> memory: exiv2's copies within 2F + 64 KB, beside the file and the copy (F) when one
//     was needed; time linear in them. Maker notes are parsed by exiv2 inside their tag's
//     value, within the block, and not walked here.
//   XMP, in any container: the XMP toolkit's time grows with the square of a packet's
//     properties (436 KB, 21 s): at most kMostXMPProperties (4000) elements and attributes a
//     packet, under a second; a packet beyond is blanked in the copy exiv2 reads, its pixels
//     and the rest of its metadata stay. A packet beyond either bound is first cut in one pass
//     over its text (cutXMP), before the XMP toolkit builds its tree (ten times the text: a
//     40 MB description took 530 MB and 15 s): it loses Photoshop's DocumentAncestors list
//     (megabytes of document ids in real files), which often is all that makes it large, each
//     property of more than kMostXMPBytes (2 MB) and, largest first, the properties that keep
//     it over; the rest is kept byte for byte. The cut lies where the packet did, padded with
//     spaces; a TIFF directory's packet also has its count lowered, so that exiv2 copies
//     no more than the cut. The export's XMP is held to the same bounds (fillXMP). A packet
//     compressed in a PNG iTXt chunk is not looked into.
//     The packet handed out is at most kMostXMPBytes: one that exiv2 encodes larger is made
//     again from its properties, largest first left out, or left out with a log line.
//     exiv2 registers each namespace a packet uses in a table of the process: they are
//     unregistered once no read or write is under way (NamespaceScope).
//   IPTC: read once, each record within its block: linear in F.
//   Writing: a JPEG's XMP fits one segment (fitXMP leaves out the largest properties).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "platform/imaging/codecs.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/simd.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace gw::codecs {
namespace {

enum class Kind { String, Number, Integer, IntegerArray, NumberArray };

struct Mapping {
    const char* exiv2Key;
    const char* dictionary;
    const char* key;
    Kind kind;
};

// exiv2 keys and the platform's names for them.
constexpr Mapping kMappings[] = {
    {"Exif.Image.Make", "{TIFF}", "Make", Kind::String},
    {"Exif.Image.Model", "{TIFF}", "Model", Kind::String},
    {"Exif.Image.Software", "{TIFF}", "Software", Kind::String},
    {"Exif.Image.DateTime", "{TIFF}", "DateTime", Kind::String},
    {"Exif.Image.Artist", "{TIFF}", "Artist", Kind::String},
    {"Exif.Image.Copyright", "{TIFF}", "Copyright", Kind::String},
    {"Exif.Image.ImageDescription", "{TIFF}", "ImageDescription", Kind::String},
    {"Exif.Image.Orientation", "{TIFF}", "Orientation", Kind::Integer},
    {"Exif.Image.XResolution", "{TIFF}", "XResolution", Kind::Number},
    {"Exif.Image.YResolution", "{TIFF}", "YResolution", Kind::Number},
    {"Exif.Image.ResolutionUnit", "{TIFF}", "ResolutionUnit", Kind::Integer},
    {"Exif.Photo.ExposureTime", "{Exif}", "ExposureTime", Kind::Number},
    {"Exif.Photo.FNumber", "{Exif}", "FNumber", Kind::Number},
    {"Exif.Photo.ExposureProgram", "{Exif}", "ExposureProgram", Kind::Integer},
    {"Exif.Photo.ISOSpeedRatings", "{Exif}", "ISOSpeedRatings", Kind::IntegerArray},
    {"Exif.Photo.ExifVersion", "{Exif}", "ExifVersion", Kind::IntegerArray},
    {"Exif.Photo.DateTimeOriginal", "{Exif}", "DateTimeOriginal", Kind::String},
    {"Exif.Photo.DateTimeDigitized", "{Exif}", "DateTimeDigitized", Kind::String},
    {"Exif.Photo.ShutterSpeedValue", "{Exif}", "ShutterSpeedValue", Kind::Number},
    {"Exif.Photo.ApertureValue", "{Exif}", "ApertureValue", Kind::Number},
    {"Exif.Photo.BrightnessValue", "{Exif}", "BrightnessValue", Kind::Number},
    {"Exif.Photo.ExposureBiasValue", "{Exif}", "ExposureBiasValue", Kind::Number},
    {"Exif.Photo.MaxApertureValue", "{Exif}", "MaxApertureValue", Kind::Number},
    {"Exif.Photo.MeteringMode", "{Exif}", "MeteringMode", Kind::Integer},
    {"Exif.Photo.LightSource", "{Exif}", "LightSource", Kind::Integer},
    {"Exif.Photo.Flash", "{Exif}", "Flash", Kind::Integer},
    {"Exif.Photo.FocalLength", "{Exif}", "FocalLength", Kind::Number},
    {"Exif.Photo.SubSecTimeOriginal", "{Exif}", "SubsecTimeOriginal", Kind::String},
    {"Exif.Photo.ColorSpace", "{Exif}", "ColorSpace", Kind::Integer},
    {"Exif.Photo.PixelXDimension", "{Exif}", "PixelXDimension", Kind::Integer},
    {"Exif.Photo.PixelYDimension", "{Exif}", "PixelYDimension", Kind::Integer},
    {"Exif.Photo.ExposureMode", "{Exif}", "ExposureMode", Kind::Integer},
    {"Exif.Photo.WhiteBalance", "{Exif}", "WhiteBalance", Kind::Integer},
    {"Exif.Photo.DigitalZoomRatio", "{Exif}", "DigitalZoomRatio", Kind::Number},
    {"Exif.Photo.FocalLengthIn35mmFilm", "{Exif}", "FocalLenIn35mmFilm", Kind::Integer},
    {"Exif.Photo.SceneCaptureType", "{Exif}", "SceneCaptureType", Kind::Integer},
    {"Exif.Photo.BodySerialNumber", "{Exif}", "BodySerialNumber", Kind::String},
    {"Exif.Photo.LensSpecification", "{Exif}", "LensSpecification", Kind::NumberArray},
    {"Exif.Photo.LensMake", "{Exif}", "LensMake", Kind::String},
    {"Exif.Photo.LensModel", "{Exif}", "LensModel", Kind::String},
    {"Exif.GPSInfo.GPSLatitudeRef", "{GPS}", "LatitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSLongitudeRef", "{GPS}", "LongitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSAltitudeRef", "{GPS}", "AltitudeRef", Kind::Integer},
    {"Exif.GPSInfo.GPSAltitude", "{GPS}", "Altitude", Kind::Number},
    {"Exif.GPSInfo.GPSDateStamp", "{GPS}", "DateStamp", Kind::String},
    {"Exif.GPSInfo.GPSSpeed", "{GPS}", "Speed", Kind::Number},
    {"Exif.GPSInfo.GPSSpeedRef", "{GPS}", "SpeedRef", Kind::String},
    {"Exif.GPSInfo.GPSImgDirection", "{GPS}", "ImgDirection", Kind::Number},
    {"Exif.GPSInfo.GPSImgDirectionRef", "{GPS}", "ImgDirectionRef", Kind::String},
};

// The XMP toolkit is shared by every thread that reads or writes metadata.
void lockXMP(void* mutex, bool lock) {
    if (lock)
        static_cast<std::mutex*>(mutex)->lock();
    else
        static_cast<std::mutex*>(mutex)->unlock();
}

void initialize() {
    static std::once_flag once;
    static std::mutex xmpMutex;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXMP, &xmpMutex);
    });
}

// exiv2 registers each namespace a packet uses that it does not know, in one table shared by
// the threads of the process, for the life of the process: a pooled worker grew with each
// photo. Those registered while reads and writes are under way are unregistered when the
// last of them ends (until then their keys still need them); those registered before stay.
class NamespaceScope {
public:
    NamespaceScope() {
        std::lock_guard lock(state().mutex);
        if (state().users++ == 0) state().before = registered();
    }
    ~NamespaceScope() {
        std::lock_guard lock(state().mutex);
        if (--state().users > 0) return;
        for (const std::string& ns : registered())
            if (!state().before.contains(ns)) Exiv2::XmpProperties::unregisterNs(ns);
    }
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

private:
    struct State {
        std::mutex mutex;
        size_t users = 0;
        std::set<std::string> before;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::set<std::string> registered() {
        std::set<std::string> names;
        Exiv2::XmpProperties::rwLock_.rdlock();
        for (const auto& entry : Exiv2::XmpProperties::nsRegistry_) names.insert(entry.first);
        Exiv2::XmpProperties::rwLock_.rdunlock();
        return names;
    }
};

// Exiv2's video readers can loop for good on a damaged file (a still image never needs
// them): bytes they would take are not read for metadata.
bool isVideoContainer(Bytes data) {
    // Exiv2's image types riff 20, mkv 21, qtime 22 and asf 24 (their headers do not stand alone).
    const int type = Exiv2::ImageFactory::getType(data.data(), long(data.size()));
    return type == 20 || type == 21 || type == 22 || type == 24;
}

Exiv2::Image::AutoPtr open(Bytes data) {
    initialize();
    if (isVideoContainer(data)) return Exiv2::Image::AutoPtr();
    auto image = Exiv2::ImageFactory::open(data.data(), long(data.size()));
    if (image.get()) image->readMetadata();
    return image;
}

// Reads a TIFF-structured block (an EXIF block, or a TIFF file) as exiv2 would, adding up
// the value bytes its directories declare, each directory once.
class ExifWalk {
public:
    ExifWalk(Bytes block, size_t& budget) : d_(block), budget_(budget) {}
    // The value bytes within the block that exiv2 would copy; SIZE_MAX when the walk ran out
    // of the work it may do.
    uint64_t declaredBytes() {
        if (d_.size() < 8) return 0;
        little_ = d_[0] == 'I';
        walk(u32(4), 0);
        return exhausted_ ? UINT64_MAX : bytes_;
    }
    // Where the first directory lies, to empty it.
    size_t firstDirectory() { return u32(4); }
    // The XMP packet of the first directory (exiv2 reads it from no other): where its entry
    // lies, and its bytes; bytes is 0 when there is none within the block.
    struct Slot {
        size_t entry = 0, offset = 0, bytes = 0;
    };
    Slot xmpSlot() const { return xmp_; }
    bool littleEndian() const { return little_; }

private:
    uint32_t u16(size_t o) const {
        if (o + 2 > d_.size()) return 0;
        return little_ ? uint32_t(d_[o]) | uint32_t(d_[o + 1]) << 8 : uint32_t(d_[o]) << 8 | uint32_t(d_[o + 1]);
    }
    uint32_t u32(size_t o) const { return little_ ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2); }
    void walk(size_t ifd, int depth) {
        // Directories chain and nest a few deep in a photo; each is read once.
        while (ifd >= 8 && ifd + 2 <= d_.size() && depth < 8 && seen_.size() < 256 && seen_.insert(ifd).second) {
            const size_t count = u16(ifd);
            if (count > budget_) {
                exhausted_ = true;
                return;
            }
            budget_ -= count;
            for (size_t i = 0; i < count; ++i) {
                const size_t entry = ifd + 2 + i * 12;
                if (entry + 12 > d_.size()) return;
                static constexpr uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
                const uint32_t tag = u16(entry), type = u16(entry + 2);
                const uint64_t bytes = uint64_t(u32(entry + 4)) * (type < std::size(kTypeBytes) ? kTypeBytes[type] : 0);
                const size_t offset = u32(entry + 8);
                // Values of four bytes or less sit in the entry; values past the block are not read.
                if (bytes > 4 && offset <= d_.size() && bytes <= d_.size() - offset) {
                    bytes_ += bytes;
                    if (tag == 0x02BC && depth == 0 && ifd == u32(4) && kTypeBytes[type] == 1) xmp_ = {entry, offset, bytes};
                }
                if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) walk(offset, depth + 1);
                if (tag == 0x014A)  // SubIFDs
                    for (uint64_t k = 0; k < std::min<uint64_t>(u32(entry + 4), 64); ++k)
                        walk(u32(u32(entry + 4) == 1 ? entry + 8 : offset + k * 4), depth + 1);
            }
            ifd = u32(ifd + 2 + count * 12);
        }
    }
    Bytes d_;
    size_t& budget_;
    bool little_ = true, exhausted_ = false;
    uint64_t bytes_ = 0;
    std::set<size_t> seen_;
    Slot xmp_;
};

// How far a file's metadata may cost exiv2: the values its EXIF directories declare, with
// ranges shared by many tags counted each time (exiv2 copies each), within twice the bytes
// the block holds and 64 KB; an XMP packet of at most kMostXMPProperties elements and
// attributes (the XMP toolkit's time grows with the square of their number).
constexpr size_t kMostXMPProperties = 4000;
uint64_t exifBound(size_t blockBytes) { return 2 * uint64_t(blockBytes) + 65536; }
// The most bytes of XMP handed out: what a photo's own metadata takes, history and develop
// settings included, is a few hundred kilobytes; beyond, it is lists and blobs no export
// needs, each costing the program several copies of itself.
constexpr size_t kMostXMPBytes = size_t(2) << 20;

// The elements and attributes of an XMP packet: its properties, give or take its frame.
size_t xmpProperties(std::string_view packet) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < packet.size(); ++i)
        if ((packet[i] == '<' && packet[i + 1] != '/' && packet[i + 1] != '?' && packet[i + 1] != '!') ||
            (packet[i] == '=' && (packet[i + 1] == '"' || packet[i + 1] == '\'')))
            ++n;
    return n;
}

// A property of an XMP packet's text: an element or an attribute of a top-level
// rdf:Description, as the bytes [from, to) that leave it out when cut.
struct XMPProperty {
    size_t from, to;
    bool ancestors;  // Photoshop's DocumentAncestors
};

// Reads the top-level properties of an XMP packet's text in one pass, without a tree: the
// elements open are held as their names only, at most kMostXMPDepth of them. False when the
// text is not well-formed enough to cut (an element left open, a closing tag that matches no
// opening, a tag, quote, comment or section without its end).
constexpr size_t kMostXMPDepth = 256;
bool readXMPProperties(std::string_view text, std::vector<XMPProperty>& properties) {
    constexpr size_t kNone = std::string_view::npos;
    auto local = [](std::string_view name) { return name.substr(name.find(':') + 1); };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::vector<std::string_view> open;
    size_t rdf = kNone;       // where rdf:RDF is among the elements open
    size_t property = kNone;  // where the top-level property element open began
    const size_t n = text.size();
    size_t i = 0;
    auto skip = [&](std::string_view opening, std::string_view closing) {
        const size_t end = text.find(closing, i + opening.size());
        i = end == kNone ? kNone : end + closing.size();
        return end != kNone;
    };
    auto name = [&] {
        const size_t from = i;
        while (i < n && !isSpace(text[i]) && text[i] != '>' && text[i] != '/' && text[i] != '=') ++i;
        return text.substr(from, i - from);
    };
    auto spaces = [&] {
        while (i < n && isSpace(text[i])) ++i;
    };
    for (i = text.find('<'); i < n; i = text.find('<', i)) {
        const std::string_view at = text.substr(i);
        if (at.starts_with("<!--")) {
            if (!skip("<!--", "-->")) return false;
        } else if (at.starts_with("<![CDATA[")) {
            if (!skip("<![CDATA[", "]]>")) return false;
        } else if (at.starts_with("<?")) {
            if (!skip("<?", "?>")) return false;
        } else if (at.starts_with("<!")) {
            if (!skip("<!", ">")) return false;
        } else if (at.starts_with("</")) {
            i += 2;
            const std::string_view closed = name();
            spaces();
            if (i >= n || text[i] != '>' || open.empty() || open.back() != closed) return false;
            ++i;
            open.pop_back();
            if (rdf != kNone && open.size() == rdf + 2 && property != kNone) {
                properties.push_back({property, i, local(closed) == "DocumentAncestors"});
                property = kNone;
            }
            if (open.size() == rdf) rdf = kNone;
        } else {
            const size_t from = i++;
            const std::string_view element = name();
            if (element.empty()) return false;
            const bool topLevel = rdf != kNone && open.size() == rdf + 2 && local(open.back()) == "Description";
            const bool description = rdf != kNone && open.size() == rdf + 1 && local(element) == "Description";
            bool closes = false;
            for (;;) {
                const size_t before = i;
                spaces();
                if (i >= n) return false;
                if (text[i] == '>') {
                    ++i;
                    break;
                }
                if (at.substr(i - from).starts_with("/>")) {
                    i += 2;
                    closes = true;
                    break;
                }
                const std::string_view attribute = name();
                spaces();
                if (attribute.empty() || i >= n || text[i] != '=') return false;
                ++i;
                spaces();
                if (i >= n || (text[i] != '"' && text[i] != '\'')) return false;
                const size_t end = text.find(text[i], i + 1);
                if (end == kNone) return false;
                i = end + 1;
                // The description's own attributes (its namespaces, its subject) are no properties.
                if (description && !attribute.starts_with("xmlns") && !attribute.starts_with("xml:") &&
                    !attribute.starts_with("rdf:"))
                    properties.push_back({before, i, false});
            }
            if (closes) {
                if (topLevel) properties.push_back({from, i, local(element) == "DocumentAncestors"});
                continue;
            }
            if (open.size() >= kMostXMPDepth) return false;
            if (topLevel) property = from;
            if (rdf == kNone && local(element) == "RDF") rdf = open.size();
            open.push_back(element);
        }
    }
    return open.empty();
}

// An XMP packet's text cut to at most kMostXMPBytes in one pass before the XMP toolkit
// builds a tree of it (which costs ten times the text): without Photoshop's DocumentAncestors,
// without each property larger than the bound and then, largest first, the properties that
// keep it over. The properties kept are copied byte for byte. Empty when the text cannot be
// cut or nothing of it fits.
std::string cutXMP(std::string_view text) {
    std::vector<XMPProperty> properties;
    if (!readXMPProperties(text, properties)) return {};
    std::vector<bool> out(properties.size());
    size_t kept = text.size();
    for (size_t k = 0; k < properties.size(); ++k)
        if (properties[k].ancestors || properties[k].to - properties[k].from > kMostXMPBytes) {
            out[k] = true;
            kept -= properties[k].to - properties[k].from;
        }
    std::vector<size_t> largest;
    for (size_t k = 0; k < properties.size(); ++k)
        if (!out[k]) largest.push_back(k);
    auto bytes = [&](size_t k) { return properties[k].to - properties[k].from; };
    std::stable_sort(largest.begin(), largest.end(), [&](size_t a, size_t b) { return bytes(a) > bytes(b); });
    for (size_t k : largest) {
        if (kept <= kMostXMPBytes) break;
        out[k] = true;
        kept -= bytes(k);
    }
    if (kept > kMostXMPBytes) return {};
    std::string cut;
    cut.reserve(kept);
    size_t from = 0;
    for (size_t k = 0; k < properties.size(); ++k) {
        if (!out[k]) continue;
        cut.append(text.substr(from, properties[k].from - from));
        from = properties[k].to;
    }
    cut.append(text.substr(from));
    return cut;
}

// Calls found(at) at every place whose two bytes opens(a, b) takes, in order. opens is
// written with & and | so that it takes 32 pairs at once: the pass runs at memory speed,
// where a search for an opening's first byte stops at every such byte of the pixels.
template <class Opens, class Found>
GW_HOT void forEachOpening(Bytes data, Opens opens, Found found) {
    using Lanes = uint8_t __attribute__((vector_size(32)));
    using Words = uint64_t __attribute__((vector_size(32)));
    constexpr size_t kBlock = sizeof(Lanes);
    const uint8_t* d = data.data();
    const size_t pairs = data.size() < 2 ? 0 : data.size() - 1;
    size_t at = 0;
    for (; at + kBlock <= pairs; at += kBlock) {
        Lanes a, b;
        std::memcpy(&a, d + at, kBlock);
        std::memcpy(&b, d + at + 1, kBlock);
        const auto hits = opens(a, b);
        Words words;
        std::memcpy(&words, &hits, kBlock);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
        for (size_t i = 0; i < kBlock; ++i)
            if (opens(d[at + i], d[at + i + 1])) found(at + i);
    }
    for (; at < pairs; ++at)
        if (opens(d[at], d[at + 1])) found(at);
}

}  // namespace

bool boundMetadata(Bytes data, std::vector<uint8_t>& copy, std::string* why) {
    copy.clear();
    auto edit = [&]() -> std::vector<uint8_t>& {
        if (copy.empty()) copy.assign(data.begin(), data.end());
        return copy;
    };
    // EXIF blocks are TIFF-structured wherever a format keeps them (a JPEG's APP1, a PNG's
    // eXIf, a WebP's EXIF chunk, the TIFF file itself): every TIFF header is looked at, and
    // one whose directories declare too much loses its first directory in the copy exiv2
    // reads. The walks together read at most a directory entry for every 4 bytes.
    size_t budget = data.size() / 4 + 4096;
    bool exhausted = false;
    // Each walk spends its own entries of the budget, so the headers' order changes nothing.
    auto opensHeader = [](auto a, auto b) { return (a == b) & ((a == 'I') | (a == 'M')); };
    forEachOpening(data, opensHeader, [&](size_t at) {
        const bool header =
            startsWith(data, at, std::string_view("II*\0", 4)) || startsWith(data, at, std::string_view("MM\0*", 4));
        if (exhausted || !header) return;
        ExifWalk walk(data.subspan(at), budget);
        const uint64_t declared = walk.declaredBytes();
        if (declared == UINT64_MAX) {
            exhausted = true;
            return;
        }
        if (declared > exifBound(data.size() - at)) {
            if (why) *why = "its EXIF values declare " + std::to_string(declared) + " bytes in a block of " +
                            std::to_string(data.size() - at);
            const size_t ifd = at + walk.firstDirectory();
            auto& bytes = edit();
            if (ifd + 6 <= bytes.size()) std::fill(bytes.begin() + ptrdiff_t(ifd), bytes.begin() + ptrdiff_t(ifd + 6), 0);
            return;
        }
        // A large XMP packet of the first directory is cut where it lies, and its count
        // lowered to the cut's bytes: exiv2 copies, parses and keeps no more than those.
        const auto slot = walk.xmpSlot();
        if (slot.bytes <= kMostXMPBytes) return;
        const std::string cut =
            cutXMP(std::string_view(reinterpret_cast<const char*>(data.data()) + at + slot.offset, slot.bytes));
        if (why) *why = "its XMP packet of " + std::to_string(slot.bytes) + " bytes is cut to " + std::to_string(cut.size());
        auto& bytes = edit();
        const auto value = bytes.begin() + ptrdiff_t(at + slot.offset);
        std::fill(std::copy(cut.begin(), cut.end(), value), value + ptrdiff_t(slot.bytes), uint8_t(' '));
        for (size_t k = 0; k < 4; ++k)
            bytes[at + slot.entry + 4 + k] = uint8_t(cut.size() >> (8 * (walk.littleEndian() ? k : 3 - k)));
    });
    if (exhausted) {
        if (why) *why = "its EXIF directories are more than its bytes can hold";
        return false;
    }
    // XMP packets, in whatever container: one of more than the bounds is cut where it lies,
    // padded with spaces after its end (so that every offset of the file stays as it was), or
    // blanked out when its properties remain too many.
    for (std::string_view open : {"<x:xmpmeta", "<rdf:RDF"}) {
        const std::string close = open == "<x:xmpmeta" ? "</x:xmpmeta>" : "</rdf:RDF>";
        const Bytes now = copy.empty() ? data : Bytes(copy);
        const std::string_view all(reinterpret_cast<const char*>(now.data()), now.size());
        std::vector<std::pair<size_t, size_t>> spans;
        std::vector<std::string> cuts;
        size_t after = 0;
        auto opensPacket = [second = uint8_t(open[1])](auto a, auto b) { return (a == '<') & (b == second); };
        forEachOpening(now, opensPacket, [&](size_t at) {
            if (at < after || !startsWith(now, at, open)) return;
            size_t end = all.find(close, at);
            const bool closed = end != std::string_view::npos;
            end = closed ? end + close.size() : all.size();
            after = end;
            const std::string_view packet = all.substr(at, end - at);
            if (packet.size() <= kMostXMPBytes && xmpProperties(packet) <= kMostXMPProperties) return;
            // A packet without its end runs into the bytes after it, which stay.
            std::string cut = closed ? cutXMP(packet) : std::string(packet);
            const size_t properties = xmpProperties(cut);
            if (properties > kMostXMPProperties) {
                if (why) *why = "its XMP packet has " + std::to_string(properties) + " properties, more than " +
                                std::to_string(kMostXMPProperties);
                cut.clear();
            } else if (!closed) {
                return;
            } else if (why) {
                *why = "its XMP packet of " + std::to_string(packet.size()) + " bytes is cut to " + std::to_string(cut.size());
            }
            spans.emplace_back(at, end);
            cuts.push_back(std::move(cut));
        });
        for (size_t k = 0; k < spans.size(); ++k) {
            const auto [from, to] = spans[k];
            auto& bytes = edit();
            const auto start = bytes.begin() + ptrdiff_t(from);
            std::fill(std::copy(cuts[k].begin(), cuts[k].end(), start), bytes.begin() + ptrdiff_t(to), uint8_t(' '));
        }
    }
    return true;
}

namespace {

double toDouble(const Exiv2::Value& v, long i) {
    Exiv2::Rational r = v.toRational(i);
    if (v.typeId() == Exiv2::unsignedRational || v.typeId() == Exiv2::signedRational)
        return r.second != 0 ? double(r.first) / double(r.second) : 0.0;
    return double(v.toFloat(i));
}

Value convert(const Exiv2::Value& v, Kind kind) {
    long n = v.count();
    switch (kind) {
        case Kind::String: {
            std::string s = v.toString();
            while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
            return s;
        }
        case Kind::Number: return n > 0 ? Value(toDouble(v, 0)) : Value();
        case Kind::Integer: return n > 0 ? Value(int64_t(v.toLong(0))) : Value();
        case Kind::IntegerArray:
        case Kind::NumberArray: {
            ValueArray a;
            for (long i = 0; i < n && i < 64; ++i)
                a.push_back(kind == Kind::IntegerArray ? Value(int64_t(v.toLong(i))) : Value(toDouble(v, i)));
            return a;
        }
    }
    return {};
}

// Whether a GPS reference names a side of the axis: N or S for a latitude, E or W for a
// longitude.
bool isGPSReference(const std::string& reference, bool latitude) {
    return latitude ? reference == "N" || reference == "S" : reference == "E" || reference == "W";
}

// A GPS coordinate's degrees, minutes and seconds as one decimal number of degrees; null when
// they are no position: a zero denominator (which would be read as 0), a part that is negative
// or past 32 bits (an unsigned rational taken as signed gives -1), minutes or seconds of 60 or
// more, degrees beyond the globe.
Value degrees(const Exiv2::ExifData& exif, const char* key, bool latitude) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 3) return {};
    const Exiv2::Value& v = it->value();
    double parts[3];
    for (long i = 0; i < 3; ++i) {
        double numerator, denominator;
        if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&v))
            numerator = u->value_[size_t(i)].first, denominator = u->value_[size_t(i)].second;
        else if (const auto* r = dynamic_cast<const Exiv2::RationalValue*>(&v))
            numerator = r->value_[size_t(i)].first, denominator = r->value_[size_t(i)].second;
        else
            return {};
        if (!(denominator > 0 && numerator >= 0)) return {};
        parts[i] = numerator / denominator;
    }
    if (!(parts[0] <= (latitude ? 90.0 : 180.0) && parts[1] < 60.0 && parts[2] < 60.0)) return {};
    const double value = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    if (!(value <= (latitude ? 90.0 : 180.0))) return {};
    return value;
}

// The text form exiv2 reads for one number of a value of type id.
std::string numberText(double d, Exiv2::TypeId id, bool integral) {
    if (!std::isfinite(d)) return {};
    if (id == Exiv2::unsignedRational || id == Exiv2::signedRational) {
        if (id == Exiv2::unsignedRational && d < 0) return {};
        if (integral || d == std::floor(d)) return std::to_string(std::llround(d)) + "/1";
        Exiv2::Rational r = Exiv2::floatToRationalCast(float(d));
        return std::to_string(r.first) + "/" + std::to_string(r.second);
    }
    return std::to_string(std::llround(d));
}

std::string valueText(const Value& v, Kind kind, Exiv2::TypeId id) {
    switch (kind) {
        case Kind::String: return v.isString() ? v.toString() : std::string();
        case Kind::Number:
        case Kind::Integer: return v.isNumber() ? numberText(v.toDouble(), id, kind == Kind::Integer) : std::string();
        case Kind::IntegerArray:
        case Kind::NumberArray: {
            std::string text;
            auto append = [&](const Value& e) {
                std::string t = e.isNumber() ? numberText(e.toDouble(), id, kind == Kind::IntegerArray) : std::string();
                if (t.empty()) return false;
                text += (text.empty() ? "" : " ") + t;
                return true;
            };
            if (v.isNumber()) return append(v) ? text : std::string();
            for (size_t i = 0; i < v.size() && i < 64; ++i)
                if (!append(v.at(i))) return {};
            return text;
        }
    }
    return {};
}

void setExif(Exiv2::ExifData& exif, const char* key, const std::string& text) {
    if (text.empty()) return;
    Exiv2::ExifKey k(key);
    auto value = Exiv2::Value::create(k.defaultTypeId());
    if (value->read(text) != 0) return;
    for (auto it = exif.findKey(k); it != exif.end(); it = exif.findKey(k)) exif.erase(it);
    exif.add(k, value.get());
}

// Decimal degrees as degrees, minutes and seconds.
std::string dmsText(double degrees) {
    degrees = std::fabs(degrees);
    const double d = std::floor(degrees), minutes = (degrees - d) * 60.0, m = std::floor(minutes);
    const long long s = std::llround((minutes - m) * 60.0 * 10000.0);
    return std::to_string((long long)d) + "/1 " + std::to_string((long long)m) + "/1 " + std::to_string(s) + "/10000";
}

void fillExif(Exiv2::ExifData& exif, const WrittenMetadata& m) {
    const Value& p = m.properties;
    const Value& gps = p[ImageProperty::kGPSDictionary];
    for (const auto& map : kMappings) {
        const Value& v = p[map.dictionary][map.key];
        // The coordinates' references are written with their coordinates, below.
        const std::string_view key = map.exiv2Key;
        if (v.isNull() || key == "Exif.GPSInfo.GPSLatitudeRef" || key == "Exif.GPSInfo.GPSLongitudeRef") continue;
        setExif(exif, map.exiv2Key, valueText(v, map.kind, Exiv2::ExifKey(map.exiv2Key).defaultTypeId()));
    }
    bool hasGPS = false;
    for (const char* axis : {"Latitude", "Longitude"}) {
        const Value& v = gps[axis];
        const bool latitude = axis[1] == 'a';
        const std::string refKey = latitude ? "LatitudeRef" : "LongitudeRef";
        const Value& reference = gps[refKey];
        // Off the globe (a damaged file's) there are no degrees, minutes and seconds to write,
        // and a reference that names no side leaves the coordinate no position.
        if (!v.isNumber() || !(std::fabs(v.toDouble()) <= (latitude ? 90.0 : 180.0))) continue;
        if (reference.isString() && !isGPSReference(reference.toString(), latitude)) continue;
        setExif(exif, latitude ? "Exif.GPSInfo.GPSLatitude" : "Exif.GPSInfo.GPSLongitude", dmsText(v.toDouble()));
        setExif(exif, latitude ? "Exif.GPSInfo.GPSLatitudeRef" : "Exif.GPSInfo.GPSLongitudeRef",
                reference.isString() ? reference.toString()
                                     : v.toDouble() < 0 ? (latitude ? "S" : "W") : (latitude ? "N" : "E"));
        hasGPS = true;
    }
    for (const auto& e : exif)
        if (e.groupName() == "GPSInfo") hasGPS = true;
    if (hasGPS && exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end())
        setExif(exif, "Exif.GPSInfo.GPSVersionID", "2 2 0 0");
    setExif(exif, "Exif.Image.Orientation", "1");
    if (m.width > 0 && m.height > 0) {
        setExif(exif, "Exif.Photo.PixelXDimension", std::to_string(m.width));
        setExif(exif, "Exif.Photo.PixelYDimension", std::to_string(m.height));
    }
    if (m.profile) {
        const bool sRGB = m.profile->description().find("sRGB") != std::string::npos;
        setExif(exif, "Exif.Photo.ColorSpace", sRGB ? "1" : "65535");
    }
}

// The source's XMP with the same corrections as the Exif; false when there is none.
bool fillXMP(Exiv2::XmpData& xmp, const WrittenMetadata& m) {
    const Value& packet = m.properties[ImageProperty::kXMPPacket];
    if (!packet.isString() || packet.toString().empty()) return false;
    if (packet.toString().size() > kMostXMPBytes || xmpProperties(packet.toString()) > kMostXMPProperties) return false;
    if (Exiv2::XmpParser::decode(xmp, packet.toString()) != 0) return false;
    auto setIfPresent = [&](const char* key, const std::string& text) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end()) it->setValue(text);
    };
    setIfPresent("Xmp.tiff.Orientation", "1");
    if (m.width > 0 && m.height > 0) {
        for (const char* key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"}) setIfPresent(key, std::to_string(m.width));
        for (const char* key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"}) setIfPresent(key, std::to_string(m.height));
    }
    return !xmp.empty();
}

// What one JPEG segment holds of an XMP packet: 65535 bytes less the length field, the
// namespace that names it and a margin for exiv2's own framing.
constexpr size_t kJPEGXMPBytes = 65535 - 2 - 29 - 512;

// Leaves out the largest properties until the packet fits in limit bytes: the rest of the
// XMP is written, and the photo never fails for it.
void fitXMP(Exiv2::XmpData& xmp, size_t limit) {
    std::string packet;
    while (!xmp.empty() && (Exiv2::XmpParser::encode(packet, xmp) != 0 || packet.size() > limit)) {
        // The largest values first, enough of them to cover the excess.
        std::vector<std::pair<long, std::string>> sizes;
        for (const auto& d : xmp) sizes.emplace_back(d.size(), d.key());
        std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        long excess = long(packet.size()) - long(limit);
        for (const auto& [size, key] : sizes) {
            auto it = xmp.findKey(Exiv2::XmpKey(key));
            if (it != xmp.end()) xmp.erase(it);
            excess -= std::max(size, 1L);
            if (excess <= 0) break;
        }
    }
}

// A packet of more than kMostXMPBytes (of bytes bytes) made again from its properties,
// without Photoshop's ancestors list and, largest first, the values that keep it over; empty,
// logged, when none is left.
std::string boundedXMP(Exiv2::XmpData& xmp, size_t bytes) {
    // A value that alone passes the bound goes before the packet is made again from the rest.
    for (auto it = xmp.begin(); it != xmp.end();)
        it = it->key().starts_with("Xmp.photoshop.DocumentAncestors") || size_t(it->size()) > kMostXMPBytes
                 ? xmp.erase(it)
                 : std::next(it);
    fitXMP(xmp, kMostXMPBytes);
    std::string packet;
    if (xmp.empty() || Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        GWLOG(kGWLogLevelInfo, "an XMP packet of %zu bytes is left out: nothing of it fits in %zu", bytes, kMostXMPBytes);
        return {};
    }
    GWLOG(kGWLogLevelInfo, "an XMP packet of %zu bytes is cut to %zu, its largest values left out", bytes, packet.size());
    return packet;
}

}  // namespace

bool writeMetadata(std::vector<uint8_t>& file, const WrittenMetadata& metadata, std::string& why) {
    NamespaceScope namespaces;
    try {
        auto image = open(file);
        if (!image.get()) {
            why = "exiv2 does not know the file";
            return false;
        }
        fillExif(image->exifData(), metadata);
        Exiv2::XmpData xmp;
        if (fillXMP(xmp, metadata)) {
            if (image->mimeType() == "image/jpeg") fitXMP(xmp, kJPEGXMPBytes);
            if (!xmp.empty()) image->setXmpData(xmp);
        }
        if (!image->iccProfileDefined() && metadata.profile && !metadata.profile->iccData().empty()) {
            const auto& icc = metadata.profile->iccData();
            Exiv2::DataBuf buffer(icc.data(), long(icc.size()));
            image->setIccProfile(buffer, false);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) {
            why = "cannot read back the file";
            return false;
        }
        Exiv2::DataBuf written = io.read(long(io.size()));
        io.close();
        file.assign(written.pData_, written.pData_ + written.size_);
        return true;
    } catch (const std::exception& e) {
        why = std::string("exiv2: ") + e.what();
        return false;
    }
}

std::vector<uint8_t> exifBlock(const WrittenMetadata& metadata) {
    try {
        initialize();
        Exiv2::ExifData exif;
        fillExif(exif, metadata);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return {blob.begin(), blob.end()};
    } catch (const std::exception&) {
        return {};
    }
}

std::string xmpPacket(const WrittenMetadata& metadata) {
    NamespaceScope namespaces;
    try {
        initialize();
        Exiv2::XmpData xmp;
        std::string packet;
        if (!fillXMP(xmp, metadata) || Exiv2::XmpParser::encode(packet, xmp) != 0) return {};
        return packet;
    } catch (const std::exception&) {
        return {};
    }
}

void readMetadata(Bytes data, Value& properties) {
    NamespaceScope namespaces;
    try {
        std::vector<uint8_t> bounded;
        std::string why;
        if (!boundMetadata(data, bounded, &why)) return;
        if (!bounded.empty()) GWLOG(kGWLogLevelInfo, "metadata is bounded before it is read: %s", why.c_str());
        auto image = open(bounded.empty() ? data : Bytes(bounded));
        if (!image.get()) return;
        const Exiv2::ExifData& exif = image->exifData();
        for (const auto& m : kMappings) {
            auto it = exif.findKey(Exiv2::ExifKey(m.exiv2Key));
            if (it == exif.end()) continue;
            Value v = convert(it->value(), m.kind);
            if (!v.isNull()) properties[m.dictionary][m.key] = std::move(v);
        }
        std::string packet = image->xmpPacket();
        if (packet.size() > kMostXMPBytes) packet = boundedXMP(image->xmpData(), packet.size());
        if (xmpProperties(packet) > 0) properties[ImageProperty::kXMPPacket] = std::move(packet);
        // A coordinate that is no position is left out with its reference, and a reference
        // that names no side with its coordinate.
        for (const bool latitude : {true, false}) {
            const char* axis = latitude ? "Latitude" : "Longitude";
            const std::string refKey = std::string(axis) + "Ref";
            Value value = degrees(exif, latitude ? "Exif.GPSInfo.GPSLatitude" : "Exif.GPSInfo.GPSLongitude", latitude);
            const Value& reference = std::as_const(properties)["{GPS}"][refKey];
            const bool placed = !value.isNull() && (reference.isNull() || isGPSReference(reference.toString(), latitude));
            if (placed)
                properties["{GPS}"][axis] = std::move(value);
            else if (!reference.isNull())
                properties["{GPS}"].dictionary()->erase(refKey);
        }
        if (properties["{GPS}"].size() == 0) properties.dictionary()->erase("{GPS}");
        if (properties["{TIFF}"].contains("Orientation")) {
            int64_t o = properties["{TIFF}"]["Orientation"].toInt();
            if (o >= 1 && o <= 8)
                properties["Orientation"] = o;
            else
                properties["{TIFF}"].dictionary()->erase("Orientation");
        }
    } catch (...) {
        // Damaged metadata leaves the properties without it.
    }
}

std::vector<std::vector<uint8_t>> embeddedPreviews(Bytes data) {
    NamespaceScope namespaces;
    std::vector<std::vector<uint8_t>> out;
    try {
        std::vector<uint8_t> bounded;
        if (!boundMetadata(data, bounded, nullptr)) return out;
        auto image = open(bounded.empty() ? data : Bytes(bounded));
        if (!image.get()) return out;
        Exiv2::PreviewManager manager(*image);
        auto list = manager.getPreviewProperties();
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return uint64_t(a.width_) * a.height_ > uint64_t(b.width_) * b.height_;
        });
        for (const auto& p : list) {
            Exiv2::PreviewImage preview = manager.getPreviewImage(p);
            out.emplace_back(preview.pData(), preview.pData() + preview.size());
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

}  // namespace gw::codecs
