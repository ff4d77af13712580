#include "platform/imaging/icc_bounds.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace gw {
namespace {

constexpr uint32_t tagType(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// lcms keeps a 4096-entry 16-bit table for every curve it samples.
constexpr uint64_t kSampledCurveBytes = 8192;
// Past any size a profile can hold: a saturated product stays comparable.
constexpr uint64_t kSaturated = uint64_t(1) << 48;
// A grid or lut has at most this many channels (lcms's own limit).
constexpr uint32_t kMostChannels = 15;

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}

// One stretch of the profile (a tag, or an element inside a tag), read big-endian; the walk
// checks a range is held before it reads there.
struct Stretch {
    std::span<const uint8_t> bytes;  // the stretch alone
    bool holds(uint64_t offset, uint64_t size) const { return offset <= bytes.size() && size <= bytes.size() - offset; }
    uint32_t u8(uint64_t o) const { return o < bytes.size() ? bytes[o] : 0; }
    uint32_t u16(uint64_t o) const { return u8(o) << 8 | u8(o + 1); }
    uint32_t u32(uint64_t o) const { return u16(o) << 16 | u16(o + 2); }
    Stretch inner(uint64_t offset, uint64_t size) const { return {bytes.subspan(offset, size)}; }
};

class ProfileWalk {
public:
    explicit ProfileWalk(std::span<const uint8_t> icc) : icc_(icc) {}

    std::string refusal() {
        if (icc_.size() < 132) return "it is shorter than an ICC header";
        if (icc_.size() > kMostProfileBytes) return "it is larger than any real profile";
        const Stretch whole{icc_};
        // lcms reads no tag past the size the header gives.
        const uint64_t size = std::min<uint64_t>(whole.u32(0), icc_.size());
        const uint64_t tags = whole.u32(128);
        if (tags > kMostTags) return "its tag table has " + std::to_string(tags) + " tags";
        if (!Stretch{icc_.first(size)}.holds(132, tags * 12)) return "its tag table runs past its end";
        std::set<std::pair<uint32_t, uint32_t>> read;
        for (uint64_t i = 0; i < tags && why_.empty(); ++i) {
            const uint32_t offset = whole.u32(132 + i * 12 + 4), bytes = whole.u32(132 + i * 12 + 8);
            // lcms skips a tag outside the profile, and reads tags that share their bytes once.
            if (uint64_t(offset) + bytes > size || bytes < 8 || !read.insert({offset, bytes}).second) continue;
            tag(whole.inner(offset, bytes));
        }
        if (!why_.empty()) return why_;
        const uint64_t allowed = kTableBytesPerProfileByte * size + kTableBytesSlack;
        if (tableBytes_ > allowed) {
            char text[160];
            std::snprintf(text, sizeof text, "its tables would take %llu bytes, more than %llu for its %llu bytes",
                          (unsigned long long)tableBytes_, (unsigned long long)allowed, (unsigned long long)size);
            return text;
        }
        return {};
    }

private:
    bool refuse(std::string why) {
        if (why_.empty()) why_ = std::move(why);
        return false;
    }

    bool fits(const Stretch& s, uint64_t offset, uint64_t size, const char* what) {
        if (s.holds(offset, size)) return true;
        char text[160];
        std::snprintf(text, sizeof text, "its %s declares %llu bytes that its %zu bytes cannot hold", what,
                      (unsigned long long)size, s.bytes.size());
        return refuse(text);
    }

    bool channels(uint32_t in, uint32_t out, const char* what) {
        if (in >= 1 && in <= kMostChannels && out >= 1 && out <= kMostChannels) return true;
        return refuse(std::string("its ") + what + " has " + std::to_string(in) + " inputs and " + std::to_string(out) +
                      " outputs");
    }

    // Work of one evaluation of a grid: every corner of the cell, for each output.
    static uint64_t gridWork(uint32_t in, uint32_t out) { return uint64_t(out) << in; }

    void tag(const Stretch& t) {
        switch (t.u32(0)) {
            case tagType("curv"):
            case tagType("para"): {
                uint64_t end = 0, work = 0;
                curve(t, 0, end, work);
                break;
            }
            case tagType("mft1"): lut(t, 1); break;
            case tagType("mft2"): lut(t, 2); break;
            case tagType("mAB "): lutAB(t, true); break;
            case tagType("mBA "): lutAB(t, false); break;
            case tagType("mpet"): multiProcess(t); break;
            // lcms allocates a text's records before it reads them.
            case tagType("mluc"):
                if (t.u32(12) == 12) fits(t, 16, uint64_t(t.u32(8)) * 12, "localized text");
                break;
            default: break;  // lcms reads other types within their tag
        }
    }

    // A curv or para curve at `at`; `end` is where it ends.
    bool curve(const Stretch& s, uint64_t at, uint64_t& end, uint64_t& work) {
        if (!fits(s, at, 12, "curve")) return false;
        work += 1;
        tableBytes_ += kSampledCurveBytes;
        if (s.u32(at) == tagType("curv")) {
            const uint64_t entries = s.u32(at + 8);
            if (!fits(s, at + 12, entries * 2, "curve table")) return false;
            tableBytes_ += entries * 2;
            end = at + 12 + entries * 2;
            return true;
        }
        if (s.u32(at) == tagType("para")) {
            static constexpr uint64_t kParameters[] = {1, 3, 4, 5, 7};
            const uint32_t function = s.u16(at + 8);
            if (function > 4) return refuse("its parametric curve has the unknown function " + std::to_string(function));
            if (!fits(s, at + 12, kParameters[function] * 4, "parametric curve")) return false;
            end = at + 12 + kParameters[function] * 4;
            return true;
        }
        return refuse("a curve of its has an unknown type");
    }

    // `count` curves one after the other from `at`, each on a 4-byte boundary.
    bool curves(const Stretch& s, uint64_t at, uint32_t count, uint64_t& work) {
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t end = 0;
            if (!curve(s, at, end, work)) return false;
            at = (end + 3) / 4 * 4;
        }
        return true;
    }

    // lut8 (1 byte an entry) and lut16 (2): input tables, a grid of the same points along
    // every input, output tables.
    bool lut(const Stretch& t, int entryBytes) {
        const uint32_t in = t.u8(8), out = t.u8(9), points = t.u8(10);
        if (!fits(t, 0, entryBytes == 1 ? 48 : 52, "lut header") || !channels(in, out, "lut")) return false;
        const uint64_t inEntries = entryBytes == 1 ? 256 : t.u16(48), outEntries = entryBytes == 1 ? 256 : t.u16(50);
        uint64_t grid = out;
        for (uint32_t i = 0; i < in; ++i) grid = saturatingProduct(grid, points);
        const uint64_t entries = in * inEntries + grid + out * outEntries;
        if (!fits(t, entryBytes == 1 ? 48 : 52, saturatingProduct(entries, uint64_t(entryBytes)), "lut table"))
            return false;
        tableBytes_ += entries * 2;  // kept as 16-bit entries
        return pipeline(in + 9 + gridWork(in, out) + out, 3);
    }

    // lutAtoB / lutBtoA: up to three curve sets, a matrix and a grid, each at its own offset.
    bool lutAB(const Stretch& t, bool aToB) {
        if (!fits(t, 0, 32, "lut header")) return false;
        const uint32_t in = t.u8(8), out = t.u8(9);
        if (!channels(in, out, "lut")) return false;
        const uint32_t b = t.u32(12), matrix = t.u32(16), m = t.u32(20), grid = t.u32(24), a = t.u32(28);
        // The curve sets on the device side have the device's channels, the others the PCS's.
        const uint32_t bCount = aToB ? out : in, mCount = aToB ? out : in, aCount = aToB ? in : out;
        uint64_t work = 0;
        int stages = 0;
        if (b && (++stages, !curves(t, b, bCount, work))) return false;
        if (m && (++stages, !curves(t, m, mCount, work))) return false;
        if (a && (++stages, !curves(t, a, aCount, work))) return false;
        if (matrix) {
            ++stages;
            if (!fits(t, matrix, 48, "lut matrix")) return false;
            work += 12;
        }
        if (grid) {
            ++stages;
            if (!fits(t, grid, 20, "lut grid")) return false;
            const uint32_t precision = t.u8(grid + 16);
            if (precision != 1 && precision != 2) return refuse("its lut grid has entries of " + std::to_string(precision) + " bytes");
            uint64_t entries = out;
            for (uint32_t i = 0; i < in; ++i) entries = saturatingProduct(entries, t.u8(grid + i));
            if (!fits(t, grid + 20, saturatingProduct(entries, precision), "lut grid")) return false;
            tableBytes_ += entries * 2;
            work += gridWork(in, out);
        }
        return pipeline(work, stages);
    }

    // A multi-process element tag: a position table of stages, any number of which may point at
    // one element, each read and evaluated as a stage of its own.
    bool multiProcess(const Stretch& t) {
        if (!fits(t, 0, 16, "multi-process header")) return false;
        const uint64_t stages = t.u32(12);
        if (stages > kMostStages)
            return refuse("its multi-process tag has " + std::to_string(stages) + " stages, more than " +
                          std::to_string(kMostStages));
        if (!fits(t, 16, stages * 8, "multi-process position table")) return false;
        uint64_t work = 0;
        for (uint64_t i = 0; i < stages; ++i) {
            // lcms reads an element past the size its entry gives (and writes sizes 8 bytes short):
            // an element may take the rest of its tag.
            const uint32_t offset = t.u32(16 + i * 8), size = t.u32(20 + i * 8);
            if (!fits(t, offset, size, "multi-process element") ||
                !element(t.inner(offset, t.bytes.size() - offset), work))
                return false;
        }
        return pipeline(work, int(stages));
    }

    bool element(const Stretch& e, uint64_t& work) {
        if (!fits(e, 0, 12, "multi-process element")) return false;
        const uint32_t in = e.u16(8), out = e.u16(10);
        switch (e.u32(0)) {
            case tagType("cvst"): {
                if (!channels(in, out, "curve set") || !fits(e, 12, uint64_t(in) * 8, "curve set")) return false;
                for (uint32_t c = 0; c < in; ++c) {
                    const uint32_t offset = e.u32(12 + c * 8), size = e.u32(16 + c * 8);
                    if (!fits(e, offset, size, "segmented curve") ||
                        !segmentedCurve(e.inner(offset, e.bytes.size() - offset), work))
                        return false;
                }
                return true;
            }
            case tagType("matf"): {
                if (!channels(in, out, "matrix")) return false;
                const uint64_t entries = uint64_t(in) * out + out;
                if (!fits(e, 12, entries * 4, "matrix")) return false;
                tableBytes_ += entries * 8;
                work += uint64_t(in) * out;
                return true;
            }
            case tagType("clut"): {
                if (!channels(in, out, "grid") || !fits(e, 12, 16, "grid")) return false;
                uint64_t entries = out;
                for (uint32_t i = 0; i < in; ++i) entries = saturatingProduct(entries, e.u8(12 + i));
                if (!fits(e, 28, saturatingProduct(entries, 4), "grid")) return false;
                tableBytes_ += entries * 4;
                work += gridWork(in, out);
                return true;
            }
            case tagType("bACS"):
            case tagType("eACS"): return true;
            default: return refuse("its multi-process tag has an element of an unknown type");
        }
    }

    bool segmentedCurve(const Stretch& c, uint64_t& work) {
        if (!fits(c, 0, 12, "segmented curve") || c.u32(0) != tagType("curf"))
            return refuse("its curve set holds something other than a segmented curve");
        const uint32_t segments = c.u16(8);
        if (segments == 0 || segments > kMostCurveSegments)
            return refuse("its segmented curve has " + std::to_string(segments) + " segments");
        if (!fits(c, 12, uint64_t(segments - 1) * 4, "segmented curve")) return false;
        uint64_t at = 12 + uint64_t(segments - 1) * 4;
        for (uint32_t s = 0; s < segments; ++s) {
            if (!fits(c, at, 12, "curve segment")) return false;
            if (c.u32(at) == tagType("parf")) {
                static constexpr uint64_t kParameters[] = {4, 5, 5};
                const uint32_t function = c.u16(at + 8);
                if (function > 2) return refuse("its curve segment has the unknown function " + std::to_string(function));
                if (!fits(c, at + 12, kParameters[function] * 4, "curve segment")) return false;
                at += 12 + kParameters[function] * 4;
            } else if (c.u32(at) == tagType("samf")) {
                const uint64_t samples = c.u32(at + 8);
                if (!fits(c, at + 12, samples * 4, "sampled curve segment")) return false;
                tableBytes_ += samples * 4;
                at += 12 + samples * 4;
            } else {
                return refuse("its curve segment has an unknown type");
            }
        }
        tableBytes_ += kSampledCurveBytes;
        work += segments;
        return true;
    }

    bool pipeline(uint64_t work, int stages) {
        if (work <= kMostWorkPerSample) return true;
        return refuse("its pipeline of " + std::to_string(stages) + " stages does " + std::to_string(work) +
                      " units of work a sample, more than " + std::to_string(kMostWorkPerSample));
    }

    std::span<const uint8_t> icc_;
    uint64_t tableBytes_ = 0;
    std::string why_;
};

}  // namespace

std::string iccProfileRefusal(std::span<const uint8_t> icc) { return ProfileWalk(icc).refusal(); }

}  // namespace gw
