// OpenEXR through the OpenEXR library (single-part scan-line and tiled files, every
// compression the library has; RGB, RGBA, luminance and luminance-chroma). What a file of F
// bytes declaring P pixels may cost, and where each bound is kept:
//   the header: read here before the library sees it (readLayout): every attribute's declared
//     size within the bytes left of F (the library allocates an attribute's declared size
//     before reading it), at most kMostAttributes of them; an attribute of a fixed-size type
//     exactly that size and a channel list ending with its bytes (the library reads its own
//     length of them, the rest as the next attributes); a preview's pixels exactly its
//     attribute's bytes, a string list's strings within theirs; one part, no deep data
//   P: the data window within the decode limit (withinLimit) and each side within kMostSide,
//     which the library is told too (Header::setMaxImageSize)
//   channels: at most kMostBytesAPixel bytes a pixel over all of them, read or not (the
//     library decompresses every channel of a chunk into one buffer)
//   the chunk offset table: 8 bytes a chunk (a chunk is 1 to 256 rows by compression, or a
//     tile of each level) within the bytes after the header, before the library allocates it
//   tiles: each side within the image's in whole 16s or 256 and kMostTileSide (the library
//     is told too, Header::setMaxTileSize), a tile's pixels within the image's rounded so
//     (tileRefusal); the library holds one tile and a band of tile rows across the image
//   each chunk read: its stored size against the size its rows or tile take (exact when
//     uncompressed, never above it otherwise: writers store a chunk that does not shrink as
//     it is), and a compressed one decompressed by OpenEXR's core to exactly that size, before
//     the library decodes it (ChunkCheck)
//   the pixels: 4 bytes a sample (float) in bands of at least kBandRows rows, a strip's
//     reader each, up to 2 x the loop's threads strips at once, and the library's chunk
//     buffers (a chunk's rows of every channel) beside each, and the core's as many again;
//     the whole image only for createImage (up to 16 bytes a pixel)
//   time: the chunks' bytes (F) and the decompression of P pixels, twice: a chunk of DWA or
//     ZIP data may expand far beyond its bytes, so P is bounded by the limit alone
// Threads: the library's own thread pool is not used (0 threads); the strips decode side by
// side on the program's parallel loops, each with its own reader of the same bytes.
#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <half.h>
#include <Iex.h>
#include <openexr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw::codecs {
namespace {

constexpr int64_t kMostSide = int64_t(1) << 20;
constexpr int64_t kMostTileSide = int64_t(1) << 16;
constexpr size_t kMostAttributes = 1024;
constexpr int64_t kMostBytesAPixel = 64;
// Rows handed on at a time: the sink converts one band while the next is decompressed.
constexpr int64_t kBandRows = 64;

enum PixelKind { kUInt = 0, kHalf = 1, kFloat = 2 };

struct Channel {
    std::string name;
    int kind = kHalf;
    int32_t xSampling = 1, ySampling = 1;
};

// What the header says, read here within the file's bytes.
struct Layout {
    bool tiled = false;
    std::vector<Channel> channels;
    int compression = -1;
    bool hasDataWindow = false;
    int32_t xMin = 0, yMin = 0, xMax = -1, yMax = -1;
    bool hasTiles = false;
    uint32_t tileWidth = 0, tileHeight = 0;
    int levelMode = 0, roundingMode = 0;
    bool hasChromaticities = false;
    ColorProfile::Chromaticities chromaticities = ColorProfile::kRec709;
    size_t headerEnd = 0;

    int64_t width() const { return int64_t(xMax) - xMin + 1; }
    int64_t height() const { return int64_t(yMax) - yMin + 1; }
    const Channel* channel(const char* name) const {
        for (const auto& c : channels)
            if (c.name == name) return &c;
        return nullptr;
    }
};

uint32_t le32(Bytes d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
float leFloat(Bytes d, size_t at) {
    const uint32_t bits = le32(d, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A null-terminated name of at most longest characters at at; false past the bytes.
bool readName(Bytes d, size_t& at, size_t longest, std::string& name) {
    const size_t end = std::min(d.size(), at + longest + 1);
    for (size_t i = at; i < end; ++i)
        if (d[i] == 0) {
            name.assign(reinterpret_cast<const char*>(d.data()) + at, i - at);
            at = i + 1;
            return true;
        }
    return false;
}

// Rows a chunk of scan lines holds, by compression (NONE, RLE, ZIPS, ZIP, PIZ, PXR24, B44,
// B44A, DWAA, DWAB); 0 for a compression the library does not know.
int linesPerChunk(int compression) {
    static constexpr int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression >= 0 && compression < int(std::size(kLines)) ? kLines[compression] : 0;
}

bool readChannels(Bytes value, std::vector<Channel>& channels) {
    size_t at = 0;
    while (at < value.size() && value[at] != 0) {
        Channel c;
        if (!readName(value, at, 255, c.name) || value.size() - at < 16) return false;
        c.kind = int(le32(value, at));
        c.xSampling = int32_t(le32(value, at + 8));
        c.ySampling = int32_t(le32(value, at + 12));
        at += 16;
        if (c.kind < kUInt || c.kind > kFloat || c.xSampling < 1 || c.ySampling < 1) return false;
        channels.push_back(std::move(c));
    }
    return at + 1 == value.size();
}

// The bytes the library reads of an attribute of a fixed-size type, whatever size the file
// declares; 0 for the others.
size_t fixedSize(const std::string& type) {
    static const std::pair<const char*, size_t> kSizes[] = {
        {"box2i", 16}, {"box2f", 16},       {"chromaticities", 32}, {"compression", 1}, {"double", 8},
        {"envmap", 1}, {"float", 4},        {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
        {"m33f", 36},  {"m33d", 72},        {"m44f", 64},           {"m44d", 128},      {"rational", 8},
        {"tiledesc", 9}, {"timecode", 8},   {"v2i", 8},             {"v2f", 8},         {"v2d", 16},
        {"v3i", 12},   {"v3f", 12},         {"v3d", 24},            {"deepImageState", 1}};
    for (const auto& [name, size] : kSizes)
        if (type == name) return size;
    return 0;
}

// Why an attribute's value is refused: where the library would read it otherwise than its
// declared size (and so read the rest of the header otherwise than here) or allocate more
// than it holds.
std::string attributeRefusal(const std::string& name, const std::string& type, Bytes value) {
    if (const size_t size = fixedSize(type); size != 0 && value.size() != size)
        return "its attribute \"" + name + "\" is damaged";
    std::vector<Channel> channels;  // the library reads a channel list to its end, whatever its size
    if ((type == "floatvector" && value.size() % 4 != 0) || (type == "chlist" && !readChannels(value, channels)))
        return "its attribute \"" + name + "\" is damaged";
    if (type == "preview") {
        if (value.size() < 8) return "its preview is cut short";
        const uint64_t pixels = uint64_t(le32(value, 0)) * le32(value, 4);
        if (pixels > (value.size() - 8) / 4 || pixels * 4 != value.size() - 8)
            return "its preview declares more pixels than it holds";
    } else if (type == "stringvector") {
        for (size_t at = 0; at < value.size();) {
            if (value.size() - at < 4) return "a list of texts in its header is cut short";
            const uint64_t length = le32(value, at);
            at += 4;
            if (length > value.size() - at) return "a list of texts in its header declares more than it holds";
            at += size_t(length);
        }
    }
    return {};
}

// Reads the header's attributes that decide what the library allocates; refusal says why
// the file is refused before the library sees it.
bool readLayout(Bytes d, Layout& layout, std::string& refusal) {
    if (d.size() < 8 || !startsWith(d, 0, "\x76\x2F\x31\x01")) return false;
    const uint32_t version = le32(d, 4);
    if ((version & 0xFF) != 2) return false;
    if (version & 0x1800) {
        refusal = version & 0x800 ? "it holds deep data, not an image" : "it holds several parts";
        return false;
    }
    layout.tiled = (version & 0x200) != 0;
    const size_t longestName = version & 0x400 ? 255 : 31;
    size_t at = 8;
    for (size_t count = 0;; ++count) {
        if (at >= d.size()) {
            refusal = "its header is cut short";
            return false;
        }
        if (d[at] == 0) {
            layout.headerEnd = at + 1;
            break;
        }
        if (count == kMostAttributes) {
            refusal = "its header has more than " + std::to_string(kMostAttributes) + " attributes";
            return false;
        }
        std::string name, type;
        if (!readName(d, at, longestName, name) || !readName(d, at, longestName, type) || d.size() - at < 4) {
            refusal = "its header is cut short or damaged";
            return false;
        }
        const uint64_t size = le32(d, at);
        at += 4;
        if (size > d.size() - at) {
            refusal = "its attribute \"" + name + "\" declares " + std::to_string(size) + " bytes, more than the file holds";
            return false;
        }
        const Bytes value = d.subspan(at, size_t(size));
        at += size_t(size);
        if (refusal = attributeRefusal(name, type, value); !refusal.empty()) return false;
        bool sound = true;
        if (name == "channels" && type == "chlist") {
            layout.channels.clear();
            sound = readChannels(value, layout.channels);
        } else if (name == "compression" && type == "compression") {
            sound = size == 1;
            if (sound) layout.compression = value[0];
        } else if (name == "dataWindow" && type == "box2i") {
            sound = size == 16;
            if (sound) {
                layout.hasDataWindow = true;
                layout.xMin = int32_t(le32(value, 0)), layout.yMin = int32_t(le32(value, 4));
                layout.xMax = int32_t(le32(value, 8)), layout.yMax = int32_t(le32(value, 12));
            }
        } else if (name == "tiles" && type == "tiledesc") {
            sound = size == 9;
            if (sound) {
                layout.hasTiles = true;
                layout.tileWidth = le32(value, 0), layout.tileHeight = le32(value, 4);
                layout.levelMode = value[8] & 0x0F, layout.roundingMode = value[8] >> 4;
            }
        } else if (name == "chromaticities" && type == "chromaticities") {
            sound = size == 32;
            if (sound) {
                layout.hasChromaticities = true;
                double* c = &layout.chromaticities.red[0];
                for (int i = 0; i < 8; ++i) c[i] = double(leFloat(value, size_t(i) * 4));
            }
        }
        if (!sound) {
            refusal = "its attribute \"" + name + "\" is damaged";
            return false;
        }
    }
    if (layout.channels.empty() || !layout.hasDataWindow || linesPerChunk(layout.compression) == 0 ||
        (layout.tiled && !layout.hasTiles)) {
        refusal = "its header lacks the channels, data window, compression or tiles";
        return false;
    }
    return true;
}

int roundedLog2(uint64_t x, int roundingMode) {
    int y = 0;
    if (roundingMode == 0) {
        while (x > 1) x >>= 1, ++y;
    } else {
        uint64_t r = 0;
        while (x > 1) r |= x & 1, x >>= 1, ++y;
        y += int(r);
    }
    return y;
}

uint64_t levelSide(uint64_t side, int level, int roundingMode) {
    const uint64_t s = roundingMode == 0 ? side >> level : (side + (uint64_t(1) << level) - 1) >> level;
    return std::max<uint64_t>(s, 1);
}

// The chunks of the file's offset table: its scan-line blocks, or its tiles over every level.
uint64_t chunkCount(const Layout& l) {
    const uint64_t w = uint64_t(l.width()), h = uint64_t(l.height());
    if (!l.tiled) {
        const uint64_t lines = uint64_t(linesPerChunk(l.compression));
        return (h + lines - 1) / lines;
    }
    auto tiles = [&](int lx, int ly) {
        return (levelSide(w, lx, l.roundingMode) + l.tileWidth - 1) / l.tileWidth *
               ((levelSide(h, ly, l.roundingMode) + l.tileHeight - 1) / l.tileHeight);
    };
    uint64_t total = 0;
    if (l.levelMode == 0) return tiles(0, 0);
    if (l.levelMode == 1) {
        const int levels = roundedLog2(std::max(w, h), l.roundingMode) + 1;
        for (int i = 0; i < levels; ++i) total += tiles(i, i);
        return total;
    }
    const int xLevels = roundedLog2(w, l.roundingMode) + 1, yLevels = roundedLog2(h, l.roundingMode) + 1;
    for (int x = 0; x < xLevels; ++x)
        for (int y = 0; y < yLevels; ++y) total += tiles(x, y);
    return total;
}

std::string tileRefusal(const Layout& l) {
    if (l.tileWidth == 0 || l.tileHeight == 0) return "its tiles have no size";
    if (l.levelMode > 2 || l.roundingMode > 1) return "its tiles' levels are of an unknown kind";
    auto rounded = [](int64_t side) { return std::max<int64_t>((side + 15) / 16 * 16, 256); };
    const int64_t tw = l.tileWidth, th = l.tileHeight;
    if (tw > std::min(rounded(l.width()), kMostTileSide) || th > std::min(rounded(l.height()), kMostTileSide) ||
        tw * th > std::max<int64_t>(((l.width() + 15) / 16 * 16) * ((l.height() + 15) / 16 * 16), 256 * 256))
        return "its tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels are larger than its image";
    return {};
}

// Why the file costs more than its bytes and the limit allow; empty when within them.
std::string boundsRefusal(Bytes d, const Layout& l, int64_t maxPixels) {
    const int64_t width = l.width(), height = l.height();
    if (width < 1 || height < 1) return "its data window is empty";
    if (width > kMostSide || height > kMostSide || !withinLimit(width, height, maxPixels))
        return "its data window of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is more than a photo may have";
    // The library's arithmetic on coordinates is in int.
    constexpr int32_t kFar = int32_t(1) << 30;
    if (l.xMin < -kFar || l.yMin < -kFar || l.xMax > kFar || l.yMax > kFar) return "its data window lies too far out";
    int64_t bytes = 0;
    for (const auto& c : l.channels) bytes += c.kind == kHalf ? 2 : 4;
    if (bytes > kMostBytesAPixel)
        return "its pixels have " + std::to_string(l.channels.size()) + " channels of " + std::to_string(bytes) +
               " bytes, more than " + std::to_string(kMostBytesAPixel);
    if (l.tiled)
        if (auto why = tileRefusal(l); !why.empty()) return why;
    const uint64_t chunks = chunkCount(l);
    if (chunks > (d.size() - l.headerEnd) / 8)
        return "its header declares " + std::to_string(chunks) + " chunks, more than its " +
               std::to_string(d.size()) + " bytes can list";
    return {};
}

// How the colours are read: RGB (and alpha) or luminance channels as they are, or
// luminance with subsampled chroma through the library's RGBA reader.
enum class Mode { RGB, Gray, LuminanceChroma };

struct Plan {
    Layout layout;
    Mode mode = Mode::RGB;
    std::vector<const Channel*> read;  // in the order of the pixel's samples
    bool alpha = false;
    bool deep = false;  // a channel of 32 bits
    std::shared_ptr<const ColorProfile> profile;
    int64_t bandRows = kBandRows;
};

// Why the channels cannot stand for a photo; empty when the plan is made.
std::string planChannels(Plan& p) {
    const Layout& l = p.layout;
    const Channel *r = l.channel("R"), *g = l.channel("G"), *b = l.channel("B"), *y = l.channel("Y"),
                  *a = l.channel("A");
    if (r && g && b) {
        p.mode = Mode::RGB;
        p.read = {r, g, b};
    } else if (y && l.channel("RY") && l.channel("BY")) {
        p.mode = Mode::LuminanceChroma;
        if (y->xSampling != 1 || y->ySampling != 1) return "its luminance is subsampled";
        p.deep = false;  // the RGBA reader gives half floats
    } else if (y) {
        p.mode = Mode::Gray;
        p.read = {y};
    } else {
        return "it has no red, green and blue channels, nor luminance";
    }
    p.alpha = a != nullptr;
    if (a && p.mode != Mode::LuminanceChroma) p.read.push_back(a);
    for (const Channel* c : p.read) {
        if (c->xSampling != 1 || c->ySampling != 1) return "its channel \"" + c->name + "\" is subsampled";
        p.deep = p.deep || c->kind != kHalf;
    }
    return {};
}

// The file's bytes as the library's input stream.
class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(Bytes data) : Imf::IStream("memory"), data_(data) {}
    bool read(char c[], int n) override {
        if (n < 0 || position_ > data_.size() || uint64_t(n) > data_.size() - position_)
            throw Iex::InputExc("the file is cut short");
        std::memcpy(c, data_.data() + position_, size_t(n));
        position_ += uint64_t(n);
        return position_ < data_.size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    Bytes data_;
    uint64_t position_ = 0;
};

void setLibraryLimits() {
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::Header::setMaxImageSize(int(kMostSide), int(kMostSide));
        Imf::Header::setMaxTileSize(int(kMostTileSide), int(kMostTileSide));
    });
}

// The plan of a file within the bounds, its header read by the library too; false with why.
bool makePlan(Bytes data, int64_t maxPixels, Plan& p, std::string& why) {
    if (!readLayout(data, p.layout, why)) {
        if (why.empty()) why = "not an OpenEXR file";
        return false;
    }
    if (why = boundsRefusal(data, p.layout, maxPixels); !why.empty()) return false;
    if (why = planChannels(p); !why.empty()) return false;
    setLibraryLimits();
    try {
        // The library reads the header and the offset table as it will for the pixels; what
        // it reads must be what was bounded here.
        MemoryStream stream(data);
        Imf::InputFile file(stream, 0);
        const Imf::Header& h = file.header();
        const Imath::Box2i window = h.dataWindow();
        bool same = window.min.x == p.layout.xMin && window.min.y == p.layout.yMin &&
                    window.max.x == p.layout.xMax && window.max.y == p.layout.yMax &&
                    int(h.compression()) == p.layout.compression &&
                    (h.channels().findChannel("Y") == nullptr) == (p.layout.channel("Y") == nullptr);
        for (const Channel* c : p.read) {
            const Imf::Channel* theirs = h.channels().findChannel(c->name);
            same = same && theirs && int(theirs->type) == c->kind && theirs->xSampling == 1 && theirs->ySampling == 1;
        }
        if (!same) {
            why = "its header does not read the same twice";
            return false;
        }
    } catch (const std::exception& e) {
        GWLOG(kGWLogLevelDebug, "OpenEXR refuses the header: %s", e.what());
        why = "damaged OpenEXR header";
        return false;
    }
    const ColorProfile::Chromaticities& c = p.layout.chromaticities;
    if (p.mode == Mode::Gray) {
        p.profile = ColorProfile::linearGray();
    } else {
        p.profile = ColorProfile::linearRGB(c);
        if (!p.profile) {
            GWLOG(kGWLogLevelInfo, "OpenEXR chromaticities make no RGB space: taken as Rec. 709");
            p.profile = ColorProfile::linearRGB(ColorProfile::kRec709);
        }
    }
    const int64_t chunkRows = p.layout.tiled ? int64_t(p.layout.tileHeight) : linesPerChunk(p.layout.compression);
    p.bandRows = std::min(p.layout.height(), (kBandRows + chunkRows - 1) / chunkRows * chunkRows);
    return true;
}

PlatformImage formatOf(const Plan& p) {
    PlatformImage f;
    f.width = p.layout.width();
    f.height = p.layout.height();
    f.bitsPerComponent = 32;
    f.layout.model = p.mode == Mode::Gray ? ColorModel::Monochrome : ColorModel::RGB;
    f.layout.bytesPerSample = 4;
    f.layout.alpha = p.alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    // OpenEXR's colours are premultiplied by their alpha.
    f.layout.alphaPremultiplied = p.alpha;
    f.alphaInfo = p.alpha ? kAlphaInfoPremultipliedLast : kAlphaInfoNone;
    f.bytesPerRow = size_t(f.width) * f.layout.bytesPerPixel();
    f.colorSpace = p.profile;
    return f;
}

// Cleans a band's samples as decoded: no infinity or NaN reaches the converter (an infinite
// highlight is white, as in float TIFFs), alpha within 0..1, integers scaled to 0..1.
void cleanBand(const Plan& p, PlatformImage& band) {
    const int channels = band.layout.channels();
    const int alphaAt = p.alpha ? channels - 1 : -1;
    std::vector<float> scale(size_t(channels), 1.0f);
    for (size_t i = 0; i < p.read.size(); ++i)
        if (p.read[i]->kind == kUInt) scale[i] = float(1.0 / 4294967295.0);
    for (int64_t y = 0; y < band.height; ++y) {
        auto* row = reinterpret_cast<float*>(band.row(y));
        for (int64_t x = 0; x < band.width; ++x)
            for (int c = 0; c < channels; ++c) {
                float& v = row[x * channels + c];
                v *= scale[size_t(c)];
                if (!std::isfinite(v)) v = std::isnan(v) ? 0.0f : v > 0 ? 1.0f : 0.0f;
                if (c == alphaAt) v = std::clamp(v, 0.0f, 1.0f);
            }
    }
}

// A chunk that does not hold what its rows or tile need, found before the library's reader
// decodes it: that reader takes a chunk shorter than its pixels and leaves stale samples where
// the rest would be, and shears a tile whose data holds more.
struct DamagedChunk : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// OpenEXR's core on the file's bytes, which reports each chunk's stored (packed) size and the
// size its pixels take (unpacked, from the header), and decompresses a chunk to check it makes
// exactly that many bytes.
class ChunkCheck {
public:
    explicit ChunkCheck(Bytes data) : data_(data) {
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = this;
        init.read_fn = &readAt;
        init.size_fn = &sizeOf;
        init.error_handler_fn = [](exr_const_context_t, exr_result_t, const char*) {};
        init.max_image_width = init.max_image_height = int(kMostSide);
        init.max_tile_width = init.max_tile_height = int(kMostTileSide);
        init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
        if (exr_start_read(&context_, "memory", &init) != EXR_ERR_SUCCESS) context_ = nullptr;
    }
    ~ChunkCheck() {
        if (decoding_) exr_decoding_destroy(context_, &decoder_);
        if (context_) exr_finish(&context_);
    }
    ChunkCheck(const ChunkCheck&) = delete;
    ChunkCheck& operator=(const ChunkCheck&) = delete;

    // Throws DamagedChunk unless every chunk of rows y0..y1 (the file's coordinates, from the
    // start of a chunk) holds what its pixels need.
    void check(const Layout& l, int y0, int y1) {
        if (!context_) throw DamagedChunk("OpenEXR's core cannot read its header");
        exr_chunk_info_t chunk;
        if (!l.tiled) {
            for (int64_t y = y0; y <= y1; y += linesPerChunk(l.compression)) {
                if (exr_read_scanline_chunk_info(context_, 0, int(y), &chunk) != EXR_ERR_SUCCESS)
                    throw DamagedChunk("its chunk of row " + std::to_string(y) + " is damaged");
                check(chunk, "of row " + std::to_string(y));
            }
            return;
        }
        const int64_t across = (l.width() + l.tileWidth - 1) / l.tileWidth;
        for (int64_t ty = (y0 - l.yMin) / l.tileHeight; ty <= (y1 - l.yMin) / l.tileHeight; ++ty)
            for (int64_t tx = 0; tx < across; ++tx) {
                const std::string where = "of tile " + std::to_string(tx) + ", " + std::to_string(ty);
                if (exr_read_tile_chunk_info(context_, 0, int(tx), int(ty), 0, 0, &chunk) != EXR_ERR_SUCCESS)
                    throw DamagedChunk("its chunk " + where + " is damaged");
                check(chunk, where);
            }
    }

private:
    void check(const exr_chunk_info_t& chunk, const std::string& where) {
        const uint64_t packed = chunk.packed_size, unpacked = chunk.unpacked_size;
        const std::string holds = "its chunk " + where + " holds " + std::to_string(packed) + " bytes";
        // A writer stores a chunk that compression would not shrink as it is.
        if (packed == 0 || packed > unpacked || (chunk.compression == EXR_COMPRESSION_NONE && packed != unpacked))
            throw DamagedChunk(holds + " for the " + std::to_string(unpacked) + " its pixels need");
        if (packed == unpacked) return;
        exr_result_t r = decoding_ ? exr_decoding_update(context_, 0, &chunk, &decoder_)
                                   : exr_decoding_initialize(context_, 0, &chunk, &decoder_);
        if (!decoding_ && r == EXR_ERR_SUCCESS) {
            decoding_ = true;
            r = exr_decoding_choose_default_routines(context_, 0, &decoder_);
        }
        // No channel is given a place to go: the chunk is decompressed, not unpacked.
        if (r == EXR_ERR_SUCCESS) r = exr_decoding_run(context_, 0, &decoder_);
        // The core of OpenEXR 3.1 has no DWA decompressor: the library's own checks the sizes.
        if (r != EXR_ERR_SUCCESS && r != EXR_ERR_FEATURE_NOT_IMPLEMENTED)
            throw DamagedChunk(holds + ", which do not decompress to the " + std::to_string(unpacked) +
                               " its pixels need");
    }

    static int64_t readAt(exr_const_context_t, void* self, void* buffer, uint64_t size, uint64_t offset,
                          exr_stream_error_func_ptr_t) {
        const Bytes d = static_cast<ChunkCheck*>(self)->data_;
        if (offset >= d.size()) return -1;
        const size_t n = size_t(std::min<uint64_t>(size, d.size() - offset));
        std::memcpy(buffer, d.data() + offset, n);
        return int64_t(n);
    }
    static int64_t sizeOf(exr_const_context_t, void* self) {
        return int64_t(static_cast<ChunkCheck*>(self)->data_.size());
    }

    Bytes data_;
    exr_context_t context_ = nullptr;
    exr_decode_pipeline_t decoder_ = EXR_DECODE_PIPELINE_INITIALIZER;
    bool decoding_ = false;
};

// One strip's reader of the file: reads rows [first, first + band->height) of the image
// into band, each chunk checked before it is decoded.
class StripReader {
public:
    StripReader(Bytes data, const Plan& plan) : plan_(plan), stream_(data), chunks_(data) {
        if (plan.mode == Mode::LuminanceChroma)
            rgba_ = std::make_unique<Imf::RgbaInputFile>(stream_, 0);
        else
            file_ = std::make_unique<Imf::InputFile>(stream_, 0);
    }
    void read(PlatformImage& band, int64_t first) {
        const Layout& l = plan_.layout;
        const int y0 = int(l.yMin + first), y1 = int(l.yMin + first + band.height - 1);
        chunks_.check(l, y0, y1);
        if (rgba_) {
            readLuminanceChroma(band, y0, y1);
            return;
        }
        Imf::FrameBuffer frame;
        const Imath::Box2i window(Imath::V2i(l.xMin, y0), Imath::V2i(l.xMax, y1));
        const size_t pixelBytes = band.layout.bytesPerPixel();
        for (size_t i = 0; i < plan_.read.size(); ++i)
            frame.insert(plan_.read[i]->name, Imf::Slice::Make(Imf::FLOAT, band.pixels.get() + i * 4, window,
                                                               pixelBytes, band.bytesPerRow));
        file_->setFrameBuffer(frame);
        file_->readPixels(y0, y1);
    }

private:
    void readLuminanceChroma(PlatformImage& band, int y0, int y1) {
        const Layout& l = plan_.layout;
        const size_t width = size_t(band.width);
        halves_.resize(width * size_t(band.height));
        // The reader writes at base + x + y * width for the file's coordinates (an address
        // below the buffer, worked out as an integer).
        const int64_t origin = int64_t(l.xMin) + int64_t(y0) * int64_t(width);
        auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<uintptr_t>(halves_.data()) -
                                                  uintptr_t(origin) * sizeof(Imf::Rgba));
        rgba_->setFrameBuffer(base, 1, width);
        rgba_->readPixels(y0, y1);
        const int channels = band.layout.channels();
        for (int64_t y = 0; y < band.height; ++y) {
            auto* row = reinterpret_cast<float*>(band.row(y));
            const Imf::Rgba* in = halves_.data() + size_t(y) * width;
            for (size_t x = 0; x < width; ++x) {
                row[x * channels + 0] = float(in[x].r);
                row[x * channels + 1] = float(in[x].g);
                row[x * channels + 2] = float(in[x].b);
                if (channels == 4) row[x * channels + 3] = float(in[x].a);
            }
        }
    }

    const Plan& plan_;
    MemoryStream stream_;
    ChunkCheck chunks_;
    std::unique_ptr<Imf::InputFile> file_;
    std::unique_ptr<Imf::RgbaInputFile> rgba_;
    std::vector<Imf::Rgba> halves_;
};

// Decodes the bands of the plan, strips of them side by side, each band handed to sink as
// it is read (in any order).
bool readBands(Bytes data, const Plan& p, ImageBandSink& sink, std::string& why) {
    const PlatformImage format = formatOf(p);
    if (!sink.begin(format)) {
        why = "refused";
        return false;
    }
    const int64_t height = format.height;
    const size_t bands = size_t((height + p.bandRows - 1) / p.bandRows);
    const size_t strips = std::min(bands, std::max<size_t>(1, 2 * parallelWidth()));
    std::mutex sinkLock;
    std::atomic<bool> failed{false};
    std::string failure;
    parallelFor(strips, [&](size_t k) {
        try {
            StripReader reader(data, p);
            for (size_t b = k * bands / strips; b < (k + 1) * bands / strips; ++b) {
                if (failed.load(std::memory_order_relaxed)) return;
                const int64_t first = int64_t(b) * p.bandRows;
                auto band = std::make_shared<PlatformImage>(format.format());
                band->height = std::min(p.bandRows, height - first);
                if (!band->allocate()) throw std::bad_alloc();
                reader.read(*band, first);
                cleanBand(p, *band);
                const std::lock_guard lock(sinkLock);
                sink.consumeBand(std::move(band), first);
            }
        } catch (const std::bad_alloc&) {
            const std::lock_guard lock(sinkLock);
            if (!failed.exchange(true)) failure = "there is no memory for its pixels";
        } catch (const DamagedChunk& e) {
            const std::lock_guard lock(sinkLock);
            if (!failed.exchange(true)) failure = e.what();
        } catch (const std::exception& e) {
            const std::lock_guard lock(sinkLock);
            GWLOG(kGWLogLevelDebug, "OpenEXR cannot read the pixels: %s", e.what());
            if (!failed.exchange(true)) failure = "damaged OpenEXR data";
        } catch (...) {
            const std::lock_guard lock(sinkLock);
            if (!failed.exchange(true)) failure = "damaged OpenEXR data";
        }
    });
    if (failed) why = failure;
    return !failed;
}

// Gathers the bands into one image.
struct WholeImage : ImageBandSink {
    std::shared_ptr<PlatformImage> image;
    bool begin(const PlatformImage& format) override {
        image = std::make_shared<PlatformImage>(format.format());
        if (image->allocate()) return true;
        image.reset();
        return false;
    }
    void consumeBand(std::shared_ptr<const PlatformImage> band, int64_t first) override {
        std::memcpy(image->row(first), band->pixels.get(), band->bytesPerRow * size_t(band->height));
    }
};

}  // namespace

bool readEXRHeader(Bytes data, Header& header) {
    Plan p;
    if (!makePlan(data, INT64_MAX, p, header.refusal)) {
        // Kinds of OpenEXR file this reader does not take are not damage.
        static const char* const kNotTaken[] = {"it holds deep data", "it holds several parts",
                                                "it has no red, green and blue", "its header has more than"};
        for (const char* kind : kNotTaken) header.unsupported = header.unsupported || header.refusal.starts_with(kind);
        header.unsupported = header.unsupported || header.refusal.ends_with(" is subsampled");
        return false;
    }
    header.width = p.layout.width();
    header.height = p.layout.height();
    header.depth = p.deep ? 32 : 16;
    header.model = p.mode == Mode::Gray ? ColorModel::Monochrome : ColorModel::RGB;
    header.hasAlpha = p.alpha;
    header.isFloat = true;
    header.icc = p.profile->iccData();
    return true;
}

std::shared_ptr<PlatformImage> decodeEXR(Bytes data, int64_t maxPixels, std::string& why) {
    WholeImage whole;
    if (!decodeEXRBands(data, maxPixels, whole, why)) {
        if (why == "refused") why = "image too large";
        return nullptr;
    }
    return whole.image;
}

bool decodeEXRBands(Bytes data, int64_t maxPixels, ImageBandSink& sink, std::string& why) {
    Plan p;
    if (!makePlan(data, maxPixels, p, why)) return false;
    return readBands(data, p, sink, why);
}

}  // namespace gw::codecs
