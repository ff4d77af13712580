#pragma once
// The bounds that keep the work and memory a DNG file causes within the image it declares and
// the bytes it really holds, and why a file beyond them is refused.
//
// Where memory goes, and why it stays under 26 bytes a raw pixel plus the file. P is the raw
// frame's pixels, F the file's bytes; per pixel, for a mosaic (1 sample) / linear raw (3):
//   the file's tags (libtiff's directory, then the opcode lists taken out of it): within F;
//     the block tables, 24 bytes a strip or tile, and a block has a pixel and five bytes of
//     the file
//   the blocks' compressed bytes, read whole: within F (counts beyond the file are refused)
//   stage 1, one float a sample, with room for the 16-bit output: 6 / 12
//   the blocks being decoded: the workers' blocks together cover at most P / 4 (or one block's
//     rows inside the image, when a block is larger), each pixel a float a sample beside the
//     inflated or decoded samples (up to 4 bytes a sample, and the codec's own): 3 / 9 and more
//     only for an image smaller than a 256-pixel tile
//   -> reading: 9 / 21 plus F, then the compressed bytes and the tags are gone
//   the digest check: the mask (3 bytes a pixel) and a row of samples a worker: 9 / 15
//   an opcode list: trims in place; a bad pixel fix marks 1 byte a pixel, a warp copies one
//     plane (4): at most +4 on the plane; a gain map's gains, a float for 4 bytes of its list
//   linearisation with an ActiveArea: a second plane of the active area, 6 / 12: 12 / 24
//   demosaic: the mosaic (6) and three planes with room for the image's four floats (16; 12
//     when DefaultScale resizes), or four colours' four planes (16): 22
//   rendering: in place, with fixed tables (0.5 MB) that do not grow with the file
//   DefaultCrop: in place; DefaultScale: a second plane of no more pixels than P (12) beside
//     the rendered one (12): 24 / 24; beside four colours' planes (16): 28, the one layout
//     over the bound
//   the transparency mask: its samples and the upright mask, a byte a pixel each
//   the output: 16-bit RGB (6) beside the rendered plane (16 / 12) and the mask (1): 23 / 19
// The peak is the demosaic or the output for a mosaic (22-23) and linearisation or
// DefaultScale for linear raw (24). The image the decode makes of the output (four floats a
// pixel) takes the pages of the rendered plane once the reader has released it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "image/raw/DNGNegative.h"
#include "platform/imaging/tiff_open.h"

namespace gw::dng {

// Why the last read on this thread refused its file as badly formed; empty when nothing said.
inline std::string& refusal() {
    static thread_local std::string why;
    return why;
}

// Refuses the file as badly formed, saying why.
inline Status refuse(std::string why) {
    refusal() = std::move(why);
    return Status::badFormat;
}

// The widest (or tallest) tile an image side needs, as for any TIFF.
using codecs::largestTileSide;

// Sub-directories looked at for the raw image or its mask: a file has a handful (the raw image,
// previews, a mask); thousands pointing at one large directory would parse it again and again.
constexpr size_t kMostSubDirectories = 64;

// The work an opcode list may do: this many passes over the samples of the image it starts
// on. A camera's lists carry a handful of opcodes.
constexpr uint64_t kOpcodePasses = 64;

}  // namespace gw::dng
