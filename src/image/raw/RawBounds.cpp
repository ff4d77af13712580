#include "image/raw/RawBounds.h"

namespace gw::raw {

LosslessJPEGFrame readLosslessJPEGFrame(std::span<const uint8_t> h) {
    LosslessJPEGFrame f;
    if (h.size() < 2 || h[0] != 0xFF || h[1] != 0xD8) return f;
    bool anyTable = false, oneComponentFrame = false;
    size_t at = 2;
    // Segments up to the scan; a marker that is none ends the header, as it ends the decoders'.
    while (at + 4 <= h.size()) {
        // Some cameras put a byte after a frame header of one component (LibRaw skips it).
        if (oneComponentFrame && h[at] != 0xFF && h[at + 1] == 0xFF) ++at;
        oneComponentFrame = false;
        if (at + 4 > h.size()) break;
        const unsigned tag = unsigned(h[at]) << 8 | h[at + 1];
        const size_t length = size_t(h[at + 2]) << 8 | h[at + 3];
        if (tag <= 0xFF00 || length < 2 || at + 2 + length > h.size()) break;
        const uint8_t* data = h.data() + at + 4;
        const size_t n = length - 2;
        at += 2 + length;
        if ((tag == 0xFFC0 || tag == 0xFFC1 || tag == 0xFFC3) && n >= 6) {
            f.found = true;
            f.precision = data[0];
            f.height = data[1] << 8 | data[2];
            f.width = data[3] << 8 | data[4];
            f.components = data[5];
            // Canon's small RAWs count their subsampled chroma as more components (as LibRaw does).
            if (tag == 0xFFC3 && n >= 8) f.components += ((data[7] >> 4) * (data[7] & 15) - 1) & 3;
            oneComponentFrame = n == 9;
            if (f.components < 1) f.found = false;
        } else if (tag == 0xFFC4) {
            // Each table: its class and number, 16 counts of codes by length, the values.
            for (size_t p = 0; p + 17 <= n;) {
                if (data[p] & 0xEC) break;
                size_t codes = 0;
                for (size_t i = 0; i < 16; ++i) codes += data[p + 1 + i];
                anyTable = true;
                if (codes == 0) f.emptyTable = true;
                p += 17 + codes;
            }
        } else if (tag == 0xFFDA) {
            f.scan = true;
            break;
        }
    }
    if (!anyTable) f.emptyTable = true;
    return f;
}

std::string losslessJPEGRefusal(const LosslessJPEGFrame& f, uint64_t samples, uint64_t bytes) {
    if (!f.found || !f.scan) return "its lossless JPEG data has no frame header";
    if (f.precision < 2 || f.precision > 16 || f.width < 1 || f.height < 1)
        return "its lossless JPEG frame of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " +
               std::to_string(f.precision) + " bits is none a camera writes";
    if (f.emptyTable) return "its lossless JPEG data has a Huffman table that codes no values";
    const uint64_t declared = frameSamples(f);
    if (declared < samples)
        return "its lossless JPEG frame of " + std::to_string(declared) + " samples does not cover its " +
               std::to_string(samples) + " pixels";
    if (declared > mostSamplesIn(bytes, 1))
        return "its lossless JPEG frame of " + std::to_string(f.width) + " x " + std::to_string(f.height) +
               " declares more samples than its " + std::to_string(bytes) + " bytes can hold";
    return {};
}

}  // namespace gw::raw
