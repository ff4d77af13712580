// The items of a HEIF file read from its boxes before libheif sees it, so that a file whose
// derived images libheif would compose unsafely, or whose pictures are larger than their
// headers say, is refused at once with its reason. See the bounds at the top of codec_heif.cpp.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/imaging/codecs.h"

namespace gw::codecs::heifitems {

// Reads big-endian fields from a range of the file; a read past its end sets bad.
class Reader {
public:
    Reader(Bytes data) : data_(data) {}
    // Once set, it stays set: left() then gives 0 and further reads give 0 or nothing. Callers can
    // therefore read several fields in a row and test it once, before they use the values.
    bool bad = false;
    size_t position = 0;
    size_t left() const { return bad || position > data_.size() ? 0 : data_.size() - position; }
    // A width of 0 takes no bytes and gives 0, which readLocations relies on for fields the file
    // leaves out. A width above 8 would not fit the result and sets bad.
    uint64_t uint(size_t bytes) {
        if (bytes > 8 || left() < bytes) {
            bad = true;
            position = data_.size();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | data_[position++];
        return v;
    }
    uint32_t u8() { return uint32_t(uint(1)); }
    uint32_t u16() { return uint32_t(uint(2)); }
    uint32_t u32() { return uint32_t(uint(4)); }
    Bytes take(size_t n) {
        if (left() < n) {
            bad = true;
            position = data_.size();
            return {};
        }
        position += n;
        return data_.subspan(position - n, n);
    }

private:
    Bytes data_;
};

// One box with its header stripped: body starts right after the size and type fields, so the
// version and flags of a full box are still its first four bytes.
struct Box {
    uint32_t type = 0;
    Bytes body;
};

// Packs four letters, first one highest, so the result compares directly with a type read by
// u32(): "meta" gives 0x6D657461. The array bound of 5 (four letters and the terminator) makes a
// literal of another length a compile error.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The boxes of a range, in order; false when one runs past it.
bool boxesOf(Bytes data, std::vector<Box>& boxes) {
    Reader r(data);
    while (r.left() > 0) {
        const size_t start = r.position;
        uint64_t size = r.u32();
        const uint32_t type = r.u32();
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes instead of 8. A size of 0 means that the box runs to the end of the range.
        if (size == 1) size = r.uint(8);
        else if (size == 0) size = data.size() - start;
        const size_t header = r.position - start;
        // The size counts the header too, so a smaller one is malformed, and refusing it keeps
        // size - header below from wrapping. Comparing with the bytes left, rather than adding
        // start to size, avoids overflow with 64-bit sizes.
        if (r.bad || size < header || size > data.size() - start) return false;
        boxes.push_back({type, data.subspan(r.position, size_t(size - header))});
        // Each accepted box is at least as long as its header, so the position moves forward and
        // the loop ends.
        r.position = start + size_t(size);
    }
    return true;
}

// Gives the first box of the type, or null. The pointer is into the vector, so it holds only while
// the vector is not changed.
const Box* find(const std::vector<Box>& boxes, uint32_t type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// The offset already includes the item's base offset. It counts from the start of the file or of
// idat, depending on the item's construction method.
struct Extent {
    uint64_t offset = 0, length = 0;
};

// What the separate boxes say about one item, gathered under its ID. Each reader fills its own
// fields and creates the entry when it is the first to name the ID, so an item may lack a type, a
// location or a size.
struct HeifItem {
    uint32_t type = 0;
    int method = -1;  // iloc construction method; -1 when the item has no location
    std::vector<Extent> extents;
    std::vector<uint32_t> inputs;  // dimg, in order
    std::vector<uint32_t> auxFor;  // auxl: the items this one is an auxiliary image of
    bool alpha = false;            // an auxiliary image of alpha (auxC), which libheif decodes
    std::optional<std::pair<uint32_t, uint32_t>> ispe;
    std::vector<uint32_t> properties;  // ipco indices, from 1
};

// The tables the read functions fill and heifRefusal then checks. Item IDs in inputs and auxFor
// come straight from the file and need not have an entry in items.
struct HeifLayout {
    Bytes data;
    Bytes idat;
    uint32_t primary = 0;
    std::map<uint32_t, HeifItem> items;
    std::vector<Box> properties;  // ipco's boxes, index 1 first
};

// The parameters are long long, so callers may pass narrower integers and each %lld still matches
// its argument. Text beyond 199 characters is cut off.
std::string text(const char* format, long long a = 0, long long b = 0, long long c = 0, long long d = 0) {
    char out[200];
    std::snprintf(out, sizeof out, format, a, b, c, d);
    return out;
}

// Fills method and extents from iloc. Field widths are declared once, in nibbles, for the whole
// box: 0x4400 means 4-byte offsets, 4-byte lengths and no base offset. A width above 8 makes
// Reader::uint fail, and with it this function.
bool readLocations(Bytes body, HeifLayout& f) {
    Reader r(body);
    const uint32_t version = r.u8();
    r.uint(3);
    const uint32_t sizes = r.u16();
    const size_t offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15, baseSize = sizes >> 4 & 15;
    // Only versions 1 and 2 have an extent index. In the others these four bits are reserved, and
    // taking them as a width would shift the fields that follow.
    const size_t indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
    const uint32_t count = version < 2 ? r.u16() : r.u32();
    for (uint32_t i = 0; i < count && !r.bad; ++i) {
        const uint32_t id = version < 2 ? r.u16() : r.u32();
        int method = 0;
        if (version == 1 || version == 2) method = int(r.u16() & 15);
        r.u16();  // data reference index
        const uint64_t base = r.uint(baseSize);
        const uint32_t extents = r.u16();
        // When all the widths are 0 an extent takes no bytes, so the loop below would not be
        // stopped by running out of data. This holds the number of extents to the bytes left.
        if (extents > r.left()) return false;
        HeifItem& item = f.items[id];
        item.method = method;
        for (uint32_t e = 0; e < extents && !r.bad; ++e) {
            r.uint(indexSize);
            const uint64_t offset = r.uint(offsetSize), length = r.uint(lengthSize);
            // Tested before the sum below, which would otherwise wrap round to a small offset that
            // looks valid.
            if (offset > UINT64_MAX - base) return false;
            item.extents.push_back({base + offset, length});
        }
    }
    return !r.bad;
}

// Takes the item types from iinf. The declared entry count is skipped, 2 bytes wide in version 0
// and 4 in later ones, and the entries are found by walking the boxes after it.
bool readItemInfos(Bytes body, HeifLayout& f) {
    Reader r(body);
    const uint32_t version = r.u8();
    r.uint(3);
    r.uint(version == 0 ? 2 : 4);
    std::vector<Box> entries;
    if (r.bad || !boxesOf(body.subspan(r.position), entries)) return false;
    for (const auto& entry : entries) {
        if (entry.type != fourcc("infe")) continue;
        Reader e(entry.body);
        const uint32_t v = e.u8();
        e.uint(3);
        if (v < 2) continue;  // the first forms name no item type
        const uint32_t id = v == 2 ? e.u16() : e.u32();
        // The protection index, which is not used here but stands between the ID and the type.
        e.u16();
        const uint32_t type = e.u32();
        if (e.bad) return false;
        f.items[id].type = type;
    }
    return true;
}

// Fills inputs and auxFor from iref. A reference runs from the derived image to its sources
// (dimg), or from the auxiliary image to the one it belongs to (auxl). Other kinds are read over.
// File order is kept, because an overlay's offsets are matched to its inputs by position.
bool readReferences(Bytes body, HeifLayout& f) {
    Reader r(body);
    const uint32_t version = r.u8();
    r.uint(3);
    const size_t idSize = version == 0 ? 2 : 4;
    std::vector<Box> refs;
    if (r.bad || !boxesOf(body.subspan(r.position), refs)) return false;
    for (const auto& ref : refs) {
        Reader e(ref.body);
        const uint32_t from = uint32_t(e.uint(idSize));
        const uint32_t count = e.u16();
        // Checks that the IDs announced fit in the box before the loop stores them. Dividing the
        // bytes left by idSize gives how many can follow.
        if (e.bad || count > e.left() / idSize) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t to = uint32_t(e.uint(idSize));
            if (ref.type == fourcc("dimg")) f.items[from].inputs.push_back(to);
            else if (ref.type == fourcc("auxl")) f.items[from].auxFor.push_back(to);
        }
    }
    return true;
}

// Reads the property table (ipco), then which items use which entries (ipma), and last resolves
// the two properties needed per item, size and auxiliary type. The others stay as indices, which
// codedSizes looks up later.
bool readProperties(Bytes body, HeifLayout& f) {
    std::vector<Box> boxes;
    if (!boxesOf(body, boxes)) return false;
    const Box* ipco = find(boxes, fourcc("ipco"));
    if (!ipco || !boxesOf(ipco->body, f.properties)) return false;
    for (const auto& ipma : boxes) {
        if (ipma.type != fourcc("ipma")) continue;
        Reader r(ipma.body);
        const uint32_t version = r.u8();
        const uint32_t flags = uint32_t(r.uint(3));
        const uint32_t count = r.u32();
        for (uint32_t i = 0; i < count && !r.bad; ++i) {
            const uint32_t id = version < 1 ? r.u16() : r.u32();
            const uint32_t associations = r.u8();
            HeifItem& item = f.items[id];
            for (uint32_t a = 0; a < associations && !r.bad; ++a) {
                // The top bit marks the property as essential and is masked off. Flag bit 0
                // selects 2-byte entries with 15-bit indices over 1-byte entries with 7-bit ones:
                // 0x83 is property 3, essential.
                const uint32_t index = (flags & 1) ? r.u16() & 0x7FFF : r.u8() & 0x7F;
                // Index 0 means no property. Leaving it out here is what lets later code use index
                // - 1 without a check for zero.
                if (index > 0) item.properties.push_back(index);
            }
        }
        if (r.bad) return false;
    }
    for (auto& [id, item] : f.items)
        for (uint32_t index : item.properties) {
            if (index > f.properties.size() || f.properties[index - 1].type != fourcc("ispe")) continue;
            Reader e(f.properties[index - 1].body);
            // Skips the version and flags, which come before the width and height.
            e.u32();
            const uint32_t w = e.u32(), h = e.u32();
            if (!e.bad) item.ispe = std::make_pair(w, h);
        }
    for (auto& [id, item] : f.items)
        for (uint32_t index : item.properties) {
            if (index > f.properties.size() || f.properties[index - 1].type != fourcc("auxC")) continue;
            const Bytes body = f.properties[index - 1].body;
            // The type string follows four bytes of version and flags. The min() calls turn a
            // shorter body into an empty string instead of a length that wraps.
            const std::string_view type(reinterpret_cast<const char*>(body.data()) + std::min<size_t>(4, body.size()),
                                        body.size() - std::min<size_t>(4, body.size()));
            // Only the part before the terminator names the type, as further subtype data may
            // follow it. Without a terminator the whole rest is taken.
            const std::string_view name = type.substr(0, type.find('\0'));
            item.alpha = name == "urn:mpeg:hevc:2015:auxid:1" || name == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
        }
    return true;
}

// The bytes of an item's data, when they lie in the file (or its idat) in one extent.
std::optional<Bytes> dataOf(const HeifLayout& f, const HeifItem& item) {
    // Data split over several extents is not joined, and other construction methods (or -1, no
    // location) are not followed. The caller gets nullopt for these, just as for a range outside
    // the file.
    if (item.extents.size() != 1 || (item.method != 0 && item.method != 1)) return std::nullopt;
    const Bytes from = item.method == 0 ? f.data : f.idat;
    const Extent e = item.extents.front();
    if (e.offset > from.size()) return std::nullopt;
    // A length of 0 stands for everything from the offset to the end. The offset was checked
    // above, so the subtraction cannot wrap.
    const uint64_t length = e.length == 0 ? from.size() - e.offset : e.length;
    if (length > from.size() - e.offset) return std::nullopt;
    return from.subspan(size_t(e.offset), size_t(length));
}

// Reads bits, most significant first, skipping the emulation prevention bytes of an HEVC
// parameter set.
class Bits {
public:
    // Copies the data, leaving out each 3 that follows two zero bytes when unescape is set: 00 00
    // 03 01 becomes 00 00 01. The zero count starts again after a dropped byte. AV1 headers have
    // no such escaping and pass false.
    Bits(Bytes data, bool unescape) {
        size_t zeros = 0;
        for (uint8_t c : data) {
            if (unescape && zeros >= 2 && c == 3) {
                zeros = 0;
                continue;
            }
            bytes_.push_back(c);
            zeros = c == 0 ? zeros + 1 : 0;
        }
    }
    bool bad = false;
    // A read past the end sets bad and gives 0, so a parser can run on through missing fields and
    // test bad at its end.
    uint64_t get(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (bit_ >= bytes_.size() * 8) {
                bad = true;
                return 0;
            }
            v = v << 1 | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return v;
    }
    // May move beyond the end without setting bad; the next get() of a bit then sets it.
    void skip(size_t n) { bit_ += n; }
    // Reads an unsigned Exp-Golomb number: n zero bits, a one, then n more bits, giving 2^n - 1
    // plus those bits. For 00101, n is 2 and the last two bits are 1, so the result is 3 + 1 = 4.
    // More than 31 leading zeros counts as bad, which keeps the shift and the result in range.
    uint64_t golomb() {
        int zeros = 0;
        while (!bad && get(1) == 0)
            if (++zeros > 31) bad = true;
        return bad ? 0 : (uint64_t(1) << zeros) - 1 + get(zeros);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
};

// The coded picture's size in an HEVC sequence parameter set (after its two-byte NAL header),
// before the conformance window crops it.
std::optional<std::pair<uint64_t, uint64_t>> hevcPictureSize(Bytes nal) {
    if (nal.size() < 3) return std::nullopt;
    // The first two bytes are the NAL header. The parameter set after it has no byte offsets to
    // jump to, so each field before the size must be stepped over at its exact width.
    Bits b(nal.subspan(2), true);
    b.get(4);
    const int subLayers = int(b.get(3));
    b.get(1);
    // The general profile fields take 88 bits, and the 8 bits after them are the level.
    b.skip(88);
    b.get(8);
    std::vector<std::pair<bool, bool>> present;
    for (int i = 0; i < subLayers; ++i) present.emplace_back(b.get(1) != 0, b.get(1) != 0);
    // When there are sub-layers, the flag pairs are padded to eight slots: with 2 sub-layers, 6
    // unused pairs follow. With none, neither flags nor padding are present.
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i) b.get(2);
    for (const auto& [profile, level] : present) {
        if (profile) b.skip(88);
        if (level) b.get(8);
    }
    // The parameter set's ID, then the chroma format. Only format 3 (4:4:4) is followed by one
    // more bit, for separately coded planes.
    b.golomb();
    if (b.golomb() == 3) b.get(1);
    const uint64_t w = b.golomb(), h = b.golomb();
    if (b.bad) return std::nullopt;
    return std::make_pair(w, h);
}

// The largest picture an AV1 sequence header allows.
std::optional<std::pair<uint64_t, uint64_t>> av1PictureSize(Bytes obu) {
    Bits b(obu, false);
    b.get(3);
    b.get(1);
    // The reduced form carries just a level before the size. The full form has timing, decoder
    // model and operating point fields, whose presence depends on earlier flags, so they are
    // walked only to reach the size.
    if (b.get(1)) {  // a reduced still picture header
        b.get(5);
    } else {
        const bool timing = b.get(1) != 0;
        bool decoderModel = false;
        int delayLength = 0;
        if (timing) {
            b.get(32);
            b.get(32);
            if (b.get(1)) b.golomb();
            decoderModel = b.get(1) != 0;
            if (decoderModel) {
                // The width in bits of the two delay fields that an operating point may hold
                // further down.
                delayLength = int(b.get(5)) + 1;
                b.get(32);
                b.get(10);
            }
        }
        const bool displayDelay = b.get(1) != 0;
        const int points = int(b.get(5)) + 1;
        for (int i = 0; i < points && !b.bad; ++i) {
            b.get(12);
            // The tier bit is present only for level indices above 7.
            if (b.get(5) > 7) b.get(1);
            if (decoderModel && b.get(1)) {
                b.get(delayLength);
                b.get(delayLength);
                b.get(1);
            }
            if (displayDelay && b.get(1)) b.get(4);
        }
    }
    // The header first says how many bits the width and height take, 1 to 16 each, and then gives
    // each as its value less one. With 12 bits, a stored 4031 means 4032 pixels.
    const int wBits = int(b.get(4)) + 1, hBits = int(b.get(4)) + 1;
    const uint64_t w = b.get(wBits) + 1, h = b.get(hBits) + 1;
    if (b.bad) return std::nullopt;
    return std::make_pair(w, h);
}

// The sequence headers among a run of AV1 OBUs.
void av1Sizes(Bytes obus, std::vector<std::pair<uint64_t, uint64_t>>& sizes) {
    Reader r(obus);
    while (r.left() > 0 && !r.bad) {
        const uint32_t header = r.u8();
        // Bit 2 of the header announces an extension byte, which is skipped. Bit 1 announces a
        // size field; without it the OBU fills the rest of the range.
        if (header & 4) r.u8();
        uint64_t size = r.left();
        if (header & 2) {
            size = 0;
            for (int i = 0; i < 8; ++i) {
                const uint32_t byte = r.u8();
                // Seven bits a byte, lowest group first, and the top bit says that another byte
                // follows: 0x96 0x01 is 22 + (1 << 7) = 150.
                size |= uint64_t(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
        }
        // Stops at the first malformed OBU but keeps the sizes already found.
        if (r.bad || size > r.left()) return;
        const Bytes body = r.take(size_t(size));
        // OBU type 1 is the sequence header.
        if ((header >> 3 & 15) == 1)
            if (auto s = av1PictureSize(body)) sizes.push_back(*s);
    }
}

// The coded sizes an hvc1 or av01 item's configuration declares; empty when none can be read.
std::vector<std::pair<uint64_t, uint64_t>> codedSizes(const HeifLayout& f, const HeifItem& item) {
    std::vector<std::pair<uint64_t, uint64_t>> sizes;
    for (uint32_t index : item.properties) {
        if (index > f.properties.size()) continue;
        const Box& p = f.properties[index - 1];
        if (p.type == fourcc("hvcC") && item.type == fourcc("hvc1")) {
            Reader r(p.body);
            // The fixed part of the HEVC configuration. The next byte counts the arrays, each of
            // which holds NAL units of one type behind their 16-bit lengths.
            r.take(22);
            const uint32_t arrays = r.u8();
            for (uint32_t a = 0; a < arrays && !r.bad; ++a) {
                const uint32_t nalType = r.u8() & 0x3F;
                const uint32_t count = r.u16();
                for (uint32_t n = 0; n < count && !r.bad; ++n) {
                    const Bytes nal = r.take(r.u16());
                    // NAL type 33 is the sequence parameter set. Each one that can be read adds a
                    // size, and heifRefusal checks them all, not just the first.
                    if (nalType == 33)
                        if (auto s = hevcPictureSize(nal)) sizes.push_back(*s);
                }
            }
        } else if (p.type == fourcc("av1C") && item.type == fourcc("av01") && p.body.size() > 4) {
            // The OBUs follow the four fixed bytes of the AV1 configuration.
            av1Sizes(p.body.subspan(4), sizes);
        }
    }
    // The AV1 configuration may leave out the sequence header, so it is then looked for in the
    // item's own data.
    if (sizes.empty() && item.type == fourcc("av01"))
        if (auto data = dataOf(f, item)) av1Sizes(*data, sizes);
    return sizes;
}

}  // namespace gw::codecs::heifitems

namespace gw::codecs {

// Returns the reason to refuse the file, or an empty string when no check fails. The order
// matters: the boxes are read into f, the item count and derivation depth are bounded, and only
// then are the images the primary one needs measured against maxPixels and against each other.
std::string heifRefusal(Bytes data, int64_t maxPixels) {
    using namespace heifitems;
    std::vector<Box> top;
    if (!boxesOf(data, top)) {
        // A box running past the end: what comes before it may still be whole.
        top.clear();
        Reader r(data);
        while (r.left() >= 8) {
            const size_t start = r.position;
            const uint64_t size = r.u32();
            const uint32_t type = r.u32();
            // Also ends at sizes 0 and 1, the run-to-end and 64-bit forms, so only boxes with a
            // plain 32-bit size are recovered here.
            if (size < 8 || size > data.size() - start) break;
            top.push_back({type, data.subspan(start + 8, size_t(size - 8))});
            r.position = start + size_t(size);
        }
    }
    const Box* meta = find(top, fourcc("meta"));
    if (!meta || meta->body.size() < 4) return "its HEIF boxes cannot be read";
    HeifLayout f;
    f.data = data;
    std::vector<Box> boxes;
    // meta is a full box: its version and flags come before the boxes inside it.
    if (!boxesOf(meta->body.subspan(4), boxes)) return "its HEIF boxes cannot be read";
    if (const Box* idat = find(boxes, fourcc("idat"))) f.idat = idat->body;
    const Box* pitm = find(boxes, fourcc("pitm"));
    const Box *iloc = find(boxes, fourcc("iloc")), *iinf = find(boxes, fourcc("iinf"));
    const Box *iref = find(boxes, fourcc("iref")), *iprp = find(boxes, fourcc("iprp"));
    if (!pitm || !iloc || !iinf || !iprp) return "its HEIF boxes cannot be read";
    {
        Reader r(pitm->body);
        const uint32_t version = r.u8();
        r.uint(3);
        f.primary = version == 0 ? r.u16() : r.u32();
        if (r.bad) return "its HEIF boxes cannot be read";
    }
    // Each item costs libheif's parse some work and memory; a photo holds a grid of tens
    // of tiles, a thumbnail and its metadata.
    if (!readItemInfos(iinf->body, f)) return "its HEIF boxes cannot be read";
    if (f.items.size() > kMostHEIFItems)
        return text("its HEIF file holds %lld items, more than %lld", (long long)f.items.size(), (long long)kMostHEIFItems);
    if (!readLocations(iloc->body, f) || (iref && !readReferences(iref->body, f)) || !readProperties(iprp->body, f))
        return "its HEIF boxes cannot be read";
    // The count is taken again because locations, references and property associations can add
    // items under IDs that iinf does not list.
    if (f.items.size() > kMostHEIFItems)
        return text("its HEIF file holds %lld items, more than %lld", (long long)f.items.size(), (long long)kMostHEIFItems);

    // Every chain of derived images (iden, grid, overlay) is short: libheif follows one
    // link per call on its stack, and a loop would never end.
    std::map<uint32_t, int> depth;  // 0 while being walked
    // A depth-first walk with its own stack, where each entry holds an item and the position of
    // its next input. Depths are kept between starting items, so inputs shared by several images
    // are walked once.
    for (const auto& [id, item] : f.items) {
        std::vector<std::pair<uint32_t, size_t>> stack{{id, 0}};
        if (depth.count(id)) continue;
        depth[id] = 0;
        while (!stack.empty()) {
            auto& [at, next] = stack.back();
            const auto& inputs = f.items[at].inputs;
            if (next < inputs.size()) {
                const uint32_t input = inputs[next++];
                auto known = depth.find(input);
                if (known == depth.end()) {
                    // Leaves the stack non-empty, which the test after the loop takes as a chain
                    // that is too deep. This bounds the walk itself as well.
                    if (stack.size() > size_t(kMostHEIFDerivations)) break;
                    depth[input] = 0;
                    stack.push_back({input, 0});
                } else if (known->second == 0) {
                    return "its HEIF images are derived from one another in a loop";
                }
                continue;
            }
            // An item without inputs has depth 1, and a derived one is one deeper than its deepest
            // input: a tile is 1, a grid of tiles 2, an iden of that grid 3. All the inputs have
            // their depth by now.
            int d = 1;
            for (uint32_t input : inputs) d = std::max(d, depth[input] + 1);
            depth[at] = d;
            stack.pop_back();
        }
        if (!stack.empty() || depth[id] > kMostHEIFDerivations + 1)
            return text("its HEIF images are derived in chains deeper than %lld", (long long)kMostHEIFDerivations);
    }

    // The items decoding the primary image takes: it, its inputs and their alpha images (a
    // depth map or gain map beside them is not decoded).
    std::set<uint32_t> used;
    std::vector<uint32_t> pending{f.primary};
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        // An item reached by several paths is expanded once, which also ends the walk when
        // auxiliary references form a circle.
        if (!used.insert(id).second) continue;
        for (uint32_t input : f.items[id].inputs) pending.push_back(input);
        for (const auto& [other, item] : f.items)
            if (item.alpha && std::find(item.auxFor.begin(), item.auxFor.end(), id) != item.auxFor.end())
                pending.push_back(other);
    }
    const auto sizeOf = [&](uint32_t id) { return f.items[id].ispe; };
    for (uint32_t id : used) {
        const HeifItem& item = f.items[id];
        const bool grid = item.type == fourcc("grid"), overlay = item.type == fourcc("iovl");
        if (item.ispe && !withinLimit(item.ispe->first, item.ispe->second, maxPixels))
            return text("its HEIF image of %lld x %lld pixels is larger than a photo may be decoded",
                        item.ispe->first, item.ispe->second);
        // The size in the header is only a claim. The decoder allocates by the coded size, so that
        // is read from the configuration and compared with the claim.
        if (item.type == fourcc("hvc1") || item.type == fourcc("av01")) {
            if (!item.ispe) return "a HEIF picture has no size";
            const auto sizes = codedSizes(f, item);
            if (sizes.empty()) return "the size of a HEIF picture cannot be read before decoding it";
            // The coded picture may be padded to whole coding blocks (at most 64 pixels).
            for (const auto& [w, h] : sizes)
                if (w > uint64_t(item.ispe->first) + 64 || h > uint64_t(item.ispe->second) + 64)
                    return text("its HEIF picture is coded at %lld x %lld pixels where its header gives %lld x %lld",
                                (long long)w, (long long)h, item.ispe->first, item.ispe->second);
        }
        // An iden image has no description of its own to read, so for it the size limit above is
        // the only check here.
        if (!grid && !overlay) continue;
        const auto body = dataOf(f, item);
        if (!body) return "a HEIF derived image's description cannot be read";
        Reader r(*body);
        r.u8();
        const uint32_t flags = r.u8();
        // Flag bit 0 selects 32-bit sizes and offsets instead of 16-bit ones.
        const size_t field = (flags & 1) ? 4 : 2;
        uint32_t rows = 1, columns = 1;
        if (grid) {
            // Rows and columns are stored less one, so a grid has 1 to 256 of each.
            rows = r.u8() + 1;
            columns = r.u8() + 1;
        } else {
            r.take(8);  // the fill colour
        }
        const uint64_t width = r.uint(field), height = r.uint(field);
        if (r.bad) return "a HEIF derived image's description cannot be read";
        // The canvas libheif allocates is the description's, whatever the header says.
        if (!item.ispe || item.ispe->first != width || item.ispe->second != height)
            return text(grid ? "its HEIF grid's canvas is %lld x %lld pixels where its header gives another size"
                             : "its HEIF overlay's canvas is %lld x %lld pixels where its header gives another size",
                        (long long)width, (long long)height);
        if (!withinLimit(int64_t(width), int64_t(height), maxPixels))
            return text("its HEIF canvas of %lld x %lld pixels is larger than a photo may be decoded",
                        (long long)width, (long long)height);
        if (grid) {
            if (item.inputs.size() != size_t(rows) * columns)
                return text("its HEIF grid of %lld x %lld tiles names %lld pictures", columns, rows,
                            (long long)item.inputs.size());
            // The count check above ensures at least one input, so front() is valid.
            const auto tile = sizeOf(item.inputs.front());
            if (!tile) return "a HEIF tile has no size";
            for (uint32_t input : item.inputs)
                if (sizeOf(input) != tile) return "the tiles of its HEIF grid differ in size";
            // The tiles cover the canvas, and no column or row of tiles lies wholly outside it.
            const uint64_t tw = tile->first, th = tile->second;
            // For a canvas of 4032 x 3024 and tiles of 512 x 512, 8 columns and 6 rows pass: 4096
            // and 3072 cover it, while 3584 and 2560 still lie inside. A ninth column would start
            // at 4096, outside the canvas, and is refused. The products are 64-bit and cannot
            // overflow.
            if (tw * columns < width || th * rows < height || tw * (columns - 1) >= width || th * (rows - 1) >= height)
                return text("its HEIF grid's tiles do not cover its canvas of %lld x %lld pixels", (long long)width,
                            (long long)height);
        } else {
            // libheif's overlay reads past a picture placed partly outside the canvas: such
            // placements (legal, and never written by a camera) are refused.
            for (uint32_t input : item.inputs) {
                // The offsets follow the canvas size in the description, one pair per input in the
                // same order, so the same reader goes on from there.
                const int64_t x = int64_t(r.uint(field)), y = int64_t(r.uint(field));
                // Offsets are signed, but uint() does not extend the sign. The cast to the field's
                // width restores it: 0xFFF0 in a 16-bit field is -16, not 65520.
                const int64_t sx = field == 2 ? int16_t(x) : int32_t(x), sy = field == 2 ? int16_t(y) : int32_t(y);
                const auto in = sizeOf(input);
                if (r.bad || !in) return "a HEIF derived image's description cannot be read";
                if (sx < 0 || sy < 0 || sx + int64_t(in->first) > int64_t(width) ||
                    sy + int64_t(in->second) > int64_t(height))
                    return text("its HEIF overlay places a picture of %lld x %lld pixels at %lld, %lld, outside "
                                "its canvas",
                                in->first, in->second, sx, sy);
            }
        }
    }
    return {};
}

}  // namespace gw::codecs
