#pragma once
// Opening a TIFF (or a DNG) with libtiff within what its file holds. libtiff keeps a copy of
// every tag's values of each directory it reads, and reads a directory again each time it is
// named: thousands of tags naming one range of the file, or a sub-directory table naming one
// large directory again and again, cost far more than the file. The directories are walked
// here first, and libtiff's largest single allocation is capped.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace gw::codecs {

// The widest (or tallest) tile an image side of `side` pixels needs: the side in whole 16s,
// TIFF's tile unit, and at least 256, the tile writers use for any image.
inline uint64_t largestTileSide(uint64_t side) { return std::max<uint64_t>((side + 15) / 16 * 16, 256); }

// Reads size bytes at offset into out; false when they are not all in the file.
using TIFFReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Sub-directories followed from a directory, and directories followed along the chain: a file
// has a handful (the raw image, previews, a mask).
constexpr size_t kMostTIFFDirectories = 64;

// The bytes the directories libtiff may read take once read: every visit of a directory (the
// chain from the first, and the sub-directories each names) counts its entries and the
// values of each tag held outside them, as often as tags name the same range, as libtiff
// copies them. 0 when the header is not a TIFF's; the walk stops once past fileSize.
uint64_t tiffDirectoryBytes(const TIFFReadAt& read, uint64_t fileSize);

// The most libtiff allocates at once for a file of fileSize bytes: the file, or the samples of
// the largest image the decode limit allows (four samples of 16 bits a pixel).
uint64_t tiffLargestAllocation(uint64_t fileSize);

// Opens with open(options) once the directories' values fit the file; null with why set when
// they do not (or libtiff cannot open it: why empty).
TIFF* openTIFFWithinFile(const TIFFReadAt& read, uint64_t fileSize,
                         const std::function<TIFF*(TIFFOpenOptions*)>& open, std::string& why);

}  // namespace gw::codecs
