#pragma once
// The bounds that keep the work and memory a camera RAW file causes through LibRaw within the
// frame it declares and the bytes it really holds, and why a file beyond them is refused.
// All of them are checked once LibRaw has read the file's directories (open: the tags, the
// lossless JPEG header, no pixel data) and before it unpacks anything.
//
// F is the file's bytes, D the bytes from the raw data's start to the end of the file, P the
// raw frame's pixels (raw_width x raw_height, margins included).
//   opening: LibRaw's parse of the directories, within F; its own limit on the raw buffer
//     (max_raw_memory_mb, set from the decode limit: 8 bytes a pixel of the largest photo
//     the decoder takes) refuses frames beyond it when it opens the file
//   the frame against the bytes: every decoder LibRaw has spends at least one bit of D on a
//     pixel (Huffman codes are one bit or more, and no camera packs a pixel below a bit), so
//     P <= 8 D, or the file is refused: a few hundred bytes buy at most a few thousand
//     pixels. Decoders of a fixed size a pixel are held to it: unpacked 16-bit data two
//     bytes a pixel, Sony's ARW2 a byte (kLeastBitsOfDecoder in RawLoader.cpp)
//   lossless JPEG (CR2 and others): the frame's header is read here; its Huffman tables
//     each code at least one value (an empty table codes a sample in no bits at all), its
//     samples (width x components x height) cover the raw frame and fit D at a bit each;
//     a CR2 slice table (0xC640) has slices of one pixel or more that lay out exactly the
//     raw frame's width (a slice of 0 divided LibRaw by zero; tables of 65535s made a black
//     picture of stripes)
//   memory: the decode's own check (rawDecodeFits in GWImage+RAW.cpp): under 32 bytes a
//     pixel at its peak, 64 asked of the memory there is (16 at half size)
//   time: LibRaw's unpack and processing are linear in P, and P is bounded by D above
//   the embedded preview: its bytes lie within F (checked before LibRaw reads them), and it
//     is decoded once, by the ordinary readers, never as a RAW file of its own
// A refused frame is the RAW data's failure only: the embedded preview may stand in.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace gw::raw {

// A lossless JPEG stream's frame as its header declares it, up to the start of its scan.
struct LosslessJPEGFrame {
    bool found = false;      // a frame header (SOF0, 1 or 3) before the scan
    int precision = 0, height = 0, width = 0, components = 0;
    bool emptyTable = false;  // a Huffman table that codes no value
    bool scan = false;        // the header reaches a scan (SOS)
};

// Reads the header of the stream that header starts (its first bytes; the scan's data need
// not be there), as LibRaw's and this program's decoders read it.
LosslessJPEGFrame readLosslessJPEGFrame(std::span<const uint8_t> header);

// The frame's samples: width x components x height.
inline uint64_t frameSamples(const LosslessJPEGFrame& f) {
    return uint64_t(f.width) * uint64_t(f.components) * uint64_t(f.height);
}

// Why a lossless JPEG stream of `bytes` bytes whose header is `frame` cannot hold `samples`
// samples (each Huffman coded in a bit or more); empty when it may.
std::string losslessJPEGRefusal(const LosslessJPEGFrame& frame, uint64_t samples, uint64_t bytes);

// The most samples `bytes` bytes hold at `bits` bits a sample.
inline uint64_t mostSamplesIn(uint64_t bytes, unsigned bits) { return bytes * 8 / (bits ? bits : 1); }

}  // namespace gw::raw
