#pragma once
// Encodes a platform image as a WebP stream in memory (libwebp), with its ICC profile and
// the Exif and XMP blocks given in the extended container (libwebpmux).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// image: 8-bit RGB, alpha last or none. quality 0..1; 1 encodes losslessly. exif: a
// TIFF-headed Exif block, xmp: an XMP packet; either may be empty. Empty with why set
// otherwise or when the encoder fails.
std::vector<uint8_t> encodeWebP(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                                const std::string& xmp, std::string& why);

}  // namespace gw
