#pragma once
// The bounds that keep the work and memory a DNG file causes within the image it declares and
// the bytes it really holds, and why a file beyond them is refused.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "image/raw/DNGNegative.h"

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

// The widest (or tallest) tile an image side of `side` pixels needs: the side in whole 16s,
// TIFF's tile unit, and at least 256, the tile writers use for any image.
inline uint64_t largestTileSide(uint64_t side) { return std::max<uint64_t>((side + 15) / 16 * 16, 256); }

// Sub-directories looked at for the raw image or its mask: a file has a handful (the raw image,
// previews, a mask); thousands pointing at one large directory would parse it again and again.
constexpr size_t kMostSubDirectories = 64;

// The work an opcode list may do: this many passes over the samples of the image it starts
// on. A camera's lists carry a handful of opcodes.
constexpr uint64_t kOpcodePasses = 64;

}  // namespace gw::dng
