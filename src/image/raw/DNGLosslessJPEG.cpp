/*
 * Decodes a lossless JPEG held in memory into interleaved 16-bit samples. decodeLosslessJPEG first
 * walks the marker segments, noting Huffman tables, frame and restart interval, until a scan
 * header names the predictor and the tables to build. From there a BitReader feeds
 * decodeDifference, whose result is added to a prediction from neighbours already decoded. Two
 * rows of working values are enough, the current one and the one above. A failure part way returns
 * false and can leave out partly filled.
 */
#include "image/raw/DNGLosslessJPEG.h"

#include <algorithm>
#include <array>

namespace gw::dng {
namespace {

// A canonical Huffman table: codes of up to kFastBits bits through a look-up (code length << 8
// | symbol, 0 = a longer code or none), longer ones by their length's range. Built for each
// tile, it costs as little as the tile's own data.
constexpr int kFastBits = 10;
struct HuffmanTable {
    std::vector<uint16_t> lookup;
    int32_t maxCode[17] = {};   // the largest code of each length, -1 when none
    int32_t firstIndex[17] = {};  // symbols' index of each length's first code, minus that code
    uint8_t symbols[256] = {};
    // buildTable sizes the look-up, so components that share a table have it built once.
    bool defined() const { return !lookup.empty(); }
};

// The table's counts and symbols as its segment holds them, built when a scan uses it.
struct HuffmanSpec {
    // Both pointers lead into the caller's data, nothing is copied; null counts mark an id that no
    // segment has defined.
    const uint8_t* counts = nullptr;
    const uint8_t* symbols = nullptr;
    size_t symbolCount = 0;
};

// Codes of one length count upwards, and going to the next length doubles the code. With two 2-bit
// codes and one 3-bit code they are 00, 01 and 100: at length 3 code is 4 and k is 2, so
// firstIndex is -2 and code 4 finds symbol 2.
bool buildTable(const HuffmanSpec& spec, HuffmanTable& t) {
    if (spec.symbolCount > 256) return false;
    t.lookup.assign(size_t(1) << kFastBits, 0);
    std::copy_n(spec.symbols, spec.symbolCount, t.symbols);
    uint32_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        t.firstIndex[length] = int32_t(k) - int32_t(code);
        t.maxCode[length] = -1;
        for (int i = 0; i < spec.counts[length - 1]; ++i, ++k) {
            // Refuses more codes than a length has room for, which also keeps the look-up indices
            // below 1024.
            if (k >= spec.symbolCount || code >= (1u << length)) return false;
            if (length <= kFastBits) {
                // Fills each 10-bit value that begins with this code: 100 covers 512 to 639. The
                // length is at least 1, so an entry for symbol 0 still differs from an empty one.
                const uint32_t first = code << (kFastBits - length), last = (code + 1) << (kFastBits - length);
                for (uint32_t j = first; j < last; ++j) t.lookup[j] = uint16_t(length << 8 | spec.symbols[k]);
            }
            t.maxCode[length] = int32_t(code);
            ++code;
        }
        code <<= 1;
    }
    return true;
}

// Entropy-coded bits with 0xFF00 stuffing; a marker ends the data (zeros are fed after it).
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
    uint32_t peek16() {
        fill();
        return uint32_t(bits_ >> (count_ - 16)) & 0xFFFF;
    }
    // Does not refill: call it right after peek16, which leaves at least 49 bits, for at most the
    // 16 bits peeked.
    void skip(int n) { count_ -= n; }
    uint32_t take(int n) {
        if (n == 0) return 0;
        fill();
        count_ -= n;
        return uint32_t(bits_ >> count_) & ((1u << n) - 1);
    }
    // Skips to the byte after the next restart marker.
    void restart() {
        while (p_ + 1 < end_ && !(p_[0] == 0xFF && p_[1] >= 0xD0 && p_[1] <= 0xD7)) ++p_;
        if (p_ + 1 < end_) p_ += 2;
        // Bits left over from the old interval are dropped, and clearing marker_ lets fill read
        // data again.
        bits_ = 0, count_ = 0, marker_ = false;
    }

private:
    // Tops the buffer up to between 49 and 56 bits; used bits move out at the top. At a marker p_
    // stays on its 0xFF, where restart looks for it.
    void fill() {
        while (count_ <= 48) {
            uint8_t b = 0;
            if (!marker_ && p_ < end_) {
                b = *p_;
                if (b == 0xFF) {
                    if (p_ + 1 < end_ && p_[1] == 0x00) {
                        p_ += 2;
                    } else {
                        marker_ = true, b = 0;
                    }
                } else {
                    ++p_;
                }
            }
            bits_ = bits_ << 8 | b;
            count_ += 8;
        }
    }
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    int count_ = 0;
    bool marker_ = false;
};

// The symbol is the number of bits that follow, and values in their lower half stand for
// negatives: with 3 bits, 101 is 5 and 010 is 2 - 7 = -5. INT32_MIN reports a bad code, as real
// differences run from -32767 to 32768.
int decodeDifference(BitReader& bits, const HuffmanTable& t) {
    const uint32_t next = bits.peek16();
    const uint16_t entry = t.lookup[next >> (16 - kFastBits)];
    int s;
    if (entry != 0) {
        bits.skip(entry >> 8);
        s = entry & 0xFF;
    } else {
        // The first length whose largest code is not below the peeked prefix is the code's own;
        // lengths without codes hold -1 and are passed over.
        int length = kFastBits + 1;
        while (length <= 16 && int32_t(next >> (16 - length)) > t.maxCode[length]) ++length;
        if (length > 16) return INT32_MIN;
        bits.skip(length);
        s = t.symbols[size_t(int32_t(next >> (16 - length)) + t.firstIndex[length])];
    }
    if (s == 0) return 0;
    if (s == 16) return 32768;
    if (s > 16) return INT32_MIN;
    int v = int(bits.take(s));
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
    return v;
}

}  // namespace

bool decodeLosslessJPEG(const uint8_t* data, size_t size, LosslessJPEG& out, size_t maxSamples) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::array<HuffmanSpec, 4> specs;
    std::array<HuffmanTable, 4> tables;
    int tableOf[4] = {-1, -1, -1, -1};
    int componentIds[4] = {};
    int restartInterval = 0, predictor = 0, pointTransform = 0;
    const uint8_t* p = data + 2;
    const uint8_t* end = data + size;
    bool haveFrame = false;
    while (true) {
        while (p < end && *p != 0xFF) ++p;
        while (p < end && *p == 0xFF) ++p;
        if (p + 2 >= end) return false;
        const uint8_t marker = *p++;
        if (marker == 0xD9) return false;
        const size_t length = size_t(p[0]) << 8 | p[1];
        if (length < 2 || p + length > end) return false;
        const uint8_t* seg = p + 2;
        const size_t segLength = length - 2;
        // Moving on before the segment is read means that leaving the loop at the scan header has
        // p on the first entropy-coded byte.
        p += length;
        if (marker == 0xC4) {
            size_t i = 0;
            while (i + 17 <= segLength) {
                const int id = seg[i] & 0x0F;
                if (id > 3 || (seg[i] >> 4) != 0) return false;
                size_t n = 0;
                for (int k = 0; k < 16; ++k) n += seg[i + 1 + size_t(k)];
                if (i + 17 + n > segLength) return false;
                // A later segment with the same id replaces the earlier one. The count can exceed
                // 256 here; buildTable refuses that.
                specs[size_t(id)] = {seg + i + 1, seg + i + 17, n};
                i += 17 + n;
            }
        } else if (marker == 0xC3) {
            if (segLength < 6) return false;
            out.precision = seg[0];
            out.height = seg[1] << 8 | seg[2];
            out.width = seg[3] << 8 | seg[4];
            out.components = seg[5];
            if (out.precision < 2 || out.precision > 16 || out.components < 1 || out.components > 4 ||
                segLength < 6 + size_t(out.components) * 3 || out.width == 0 || out.height == 0)
                return false;
            for (int c = 0; c < out.components; ++c) {
                componentIds[c] = seg[6 + c * 3];
                if (seg[7 + c * 3] != 0x11) return false;  // subsampled components are not DNG's
            }
            // A frame larger than its tile would have it decode what the file does not hold.
            if (size_t(out.width) * size_t(out.height) * size_t(out.components) > maxSamples) return false;
            haveFrame = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return false;  // another coding process
        } else if (marker == 0xDD) {
            if (segLength < 2) return false;
            restartInterval = seg[0] << 8 | seg[1];
        } else if (marker == 0xDA) {
            if (!haveFrame || segLength < 1) return false;
            const int n = seg[0];
            if (n != out.components || segLength < 1 + size_t(n) * 2 + 3) return false;
            for (int c = 0; c < n; ++c) {
                const int id = seg[1 + c * 2];
                // The scan must list the components in the frame's order, since samples are
                // interleaved by that index.
                if (id != componentIds[c]) return false;
                tableOf[c] = seg[2 + c * 2] >> 4;
                if (tableOf[c] > 3 || !specs[size_t(tableOf[c])].counts) return false;
                HuffmanTable& table = tables[size_t(tableOf[c])];
                if (!table.defined() && !buildTable(specs[size_t(tableOf[c])], table)) return false;
            }
            predictor = seg[1 + n * 2];
            pointTransform = seg[3 + n * 2] & 0x0F;
            if (predictor < 1 || predictor > 7) return false;
            break;
        }
    }
    const size_t w = size_t(out.width), h = size_t(out.height), nc = size_t(out.components);
    try {
        out.samples.assign(w * h * nc, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    BitReader bits(p, end);
    // The middle of the value range: 8192 for 14 bits without a point transform.
    const int initial = 1 << (out.precision - pointTransform - 1);
    const size_t rowSamples = w * nc;
    // Counts pixels, each with its components; SIZE_MAX stands for no restarts.
    size_t unitsLeft = restartInterval > 0 ? size_t(restartInterval) : SIZE_MAX;
    bool firstRowOfInterval = true;
    std::vector<int> prev(rowSamples), cur(rowSamples);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            if (unitsLeft == 0) {
                bits.restart();
                unitsLeft = size_t(restartInterval);
                firstRowOfInterval = true;
                if (x != 0) return false;  // DNG restarts fall on row starts
            }
            --unitsLeft;
            for (size_t c = 0; c < nc; ++c) {
                const int diff = decodeDifference(bits, tables[size_t(tableOf[c])]);
                if (diff == INT32_MIN) return false;
                const size_t i = x * nc + c;
                int pred;
                // An interval's first row has nothing above it to use, so it predicts from the
                // left whatever the predictor; later rows start from the sample above.
                if (firstRowOfInterval)
                    pred = x == 0 ? initial : cur[i - nc];
                else if (x == 0)
                    pred = prev[i];
                else {
                    // Left, above and above-left. With 100, 110 and 104, predictors 4 to 7 give
                    // 106, 103, 108 and 105.
                    const int a = cur[i - nc], b = prev[i], cc = prev[i - nc];
                    switch (predictor) {
                        case 1: pred = a; break;
                        case 2: pred = b; break;
                        case 3: pred = cc; break;
                        case 4: pred = a + b - cc; break;
                        case 5: pred = a + ((b - cc) >> 1); break;
                        case 6: pred = b + ((a - cc) >> 1); break;
                        default: pred = (a + b) >> 1; break;
                    }
                }
                // Sums wrap modulo 65536: a prediction of 65535 plus 2 gives 1.
                cur[i] = (pred + diff) & 0xFFFF;
            }
        }
        uint16_t* row = out.samples.data() + y * rowSamples;
        // The shift is applied only to the output, because prediction works on the unshifted
        // values in cur and prev.
        for (size_t i = 0; i < rowSamples; ++i) row[i] = uint16_t(cur[i] << pointTransform);
        std::swap(prev, cur);
        firstRowOfInterval = false;
    }
    return true;
}

}  // namespace gw::dng
