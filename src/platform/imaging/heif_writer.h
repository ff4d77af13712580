#pragma once
// Encodes a platform image as a HEIC stream in memory (libheif with its HEVC encoder), with
// its ICC profile and the Exif and XMP blocks given.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// Whether this libheif can encode HEVC.
bool canEncodeHEIF();

// image: 8-bit RGB, alpha last or none. quality 0..1. exif: a TIFF-headed Exif block, xmp:
// an XMP packet; either may be empty. Empty with why set on failure.
std::vector<uint8_t> encodeHEIF(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                                const std::string& xmp, std::string& why);

}  // namespace gw
