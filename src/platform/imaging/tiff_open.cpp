/*
 * Measures how many bytes a TIFF's directories claim before libtiff opens it, and refuses the file
 * when they claim more than it holds. The walk follows the main chain and one level of
 * sub-directories, adding each visit to a running total. A file that passes, or whose header isn't
 * recognized, goes to the caller's open function with a cap on single allocations.
 */
#include "platform/imaging/tiff_open.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw::codecs {
namespace tiff_walk {

struct Walker {
    // Held by reference, so the reader must outlive the walker.
    const TIFFReadAt& read;
    uint64_t fileSize;
    bool little = true, big = false;
    // Counts visits, not distinct bytes: a directory reached twice is charged twice. A total above
    // fileSize is the refusal signal, even when visit returns false.
    uint64_t total = 0;

    // Assembles 1 to 8 bytes in the file's byte order: 01 02 gives 513 when little, 258 otherwise.
    // A failed read leaves value untouched, so callers start from 0.
    bool number(uint64_t at, int bytes, uint64_t& value) const {
        uint8_t b[8];
        if (!read(at, b, size_t(bytes))) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= uint64_t(b[i]) << (8 * (little ? i : bytes - 1 - i));
        return true;
    }
    static uint64_t typeSize(uint64_t type) {
        switch (type) {
            case 1: case 2: case 6: case 7: return 1;
            case 3: case 8: return 2;
            case 4: case 9: case 11: case 13: return 4;
            case 5: case 10: case 12: case 16: case 17: case 18: return 8;
            default: return 0;  // libtiff passes over a type it does not know
        }
    }
    // Adds one visit of the directory at `at`; the sub-directories it names go to subs, the
    // next directory's offset to next (0 when none).
    bool visit(uint64_t at, std::vector<uint64_t>* subs, uint64_t& next) {
        next = 0;
        const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, inlineBytes = big ? 8 : 4;
        uint64_t entries = 0;
        // Dividing avoids overflow in the products below. A classic file of 1000 bytes may declare
        // at most 83 entries, since 1000 / 12 rounds down to 83.
        if (!number(at, countBytes, entries) || entries > fileSize / uint64_t(entryBytes)) return false;
        total += uint64_t(countBytes) + entries * uint64_t(entryBytes);
        if (total > fileSize) return false;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint64_t e = at + uint64_t(countBytes) + i * uint64_t(entryBytes);
            uint64_t tag = 0, type = 0, count = 0, value = 0;
            if (!number(e, 2, tag) || !number(e + 2, 2, type) || !number(e + 4, big ? 8 : 4, count) ||
                !number(e + (big ? 12 : 8), inlineBytes, value))
                return false;
            const uint64_t size = typeSize(type);
            if (size == 0) continue;
            // Values beyond the file cost libtiff no more than the bytes it finds there.
            if (count > fileSize) continue;
            const uint64_t bytes = count * size;
            // Only values stored outside the entry are added, as inline ones were counted with the
            // entry table. Comparing with fileSize - value, after value <= fileSize, keeps the
            // range check from wrapping.
            if (bytes > uint64_t(inlineBytes) && value <= fileSize && bytes <= fileSize - value) total += bytes;
            if (total > fileSize) return false;  // refused already: the walk ends within the file's size
            if (tag == TIFFTAG_SUBIFD && subs && (size == 4 || size == 8)) {
                for (uint64_t k = 0; k < std::min<uint64_t>(count, kMostTIFFDirectories); ++k) {
                    uint64_t offset = 0;
                    // One 4-byte offset in a classic file fits the entry's own field at e + 8; two
                    // take 8 bytes, so the field holds the position of the list instead.
                    const uint64_t where =
                        (bytes > uint64_t(inlineBytes) ? value : e + (big ? 12 : 8)) + k * size;
                    if (!number(where, int(size), offset)) break;
                    subs->push_back(offset);
                }
            }
        }
        // An unreadable link leaves next at 0, which ends the chain without failing this
        // directory.
        uint64_t following = 0;
        const uint64_t link = at + uint64_t(countBytes) + entries * uint64_t(entryBytes);
        if (number(link, big ? 8 : 4, following)) next = following;
        return true;
    }
};

}  // namespace tiff_walk

// Returns 0 for an unreadable or unrecognized header, which lets the file through to open. If a
// directory can't be read, the walk stops and the total so far is returned.
uint64_t tiffDirectoryBytes(const TIFFReadAt& read, uint64_t fileSize) {
    tiff_walk::Walker w{read, fileSize};
    uint8_t header[16];
    if (!read(0, header, 8)) return 0;
    if (header[0] == 'I' && header[1] == 'I')
        w.little = true;
    else if (header[0] == 'M' && header[1] == 'M')
        w.little = false;
    else
        return 0;
    uint64_t version = 0, first = 0;
    w.number(2, 2, version);
    if (version == 43) {
        w.big = true;
        // The 64-bit form keeps its first offset at byte 8, past the 8 bytes already read, so this
        // read can fail on a short file.
        if (!w.number(8, 8, first)) return 0;
    } else if (version == 42) {
        w.number(4, 4, first);
    } else {
        return 0;
    }
    std::set<uint64_t> chain;
    // Inserting fails on an offset already seen, so a chain A, B, A stops after two visits.
    for (uint64_t at = first; at != 0 && chain.size() < kMostTIFFDirectories && chain.insert(at).second;) {
        std::vector<uint64_t> subs;
        uint64_t next = 0;
        if (!w.visit(at, &subs, next)) break;
        for (uint64_t sub : subs) {
            uint64_t ignored = 0;
            // Null subs keeps the walk from going deeper, and the sub-directory's own next link is
            // dropped. A failed visit doesn't stop its siblings unless the total has passed the
            // file size.
            w.visit(sub, nullptr, ignored);
            if (w.total > fileSize) return w.total;
        }
        at = next;
    }
    return w.total;
}

// The floor of 8 bytes per permitted pixel lets a small, well-compressed file still decode to a
// large image.
uint64_t tiffLargestAllocation(uint64_t fileSize) {
    return std::max<uint64_t>(fileSize, uint64_t(ImageSource::maxPixelCount()) * 8);
}

// Here why is filled only by the directory check; it stays empty if the options can't be
// allocated. The options are freed on return, so open must not keep the pointer.
TIFF* openTIFFWithinFile(const TIFFReadAt& read, uint64_t fileSize,
                         const std::function<TIFF*(TIFFOpenOptions*)>& open, std::string& why) {
    why.clear();
    if (tiffDirectoryBytes(read, fileSize) > fileSize) {
        why = "its TIFF directories declare more values than its " + std::to_string(fileSize) + " bytes hold";
        return nullptr;
    }
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) return nullptr;
    // tmsize_t is signed, so the cap is held to INT64_MAX before the cast. It limits each
    // allocation, not their sum.
    const uint64_t cap = std::min<uint64_t>(tiffLargestAllocation(fileSize), uint64_t(INT64_MAX));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(cap));
    return open(options.get());
}

}  // namespace gw::codecs
