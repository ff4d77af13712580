#pragma once
// Encodes a platform image as a JPEG stream in memory (libjpeg-turbo), its ICC profile
// embedded. Gray stays gray; everything else is written as 8-bit RGB, alpha dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// quality 1..100 (100 also keeps full chroma resolution). Empty with why set when the image
// has no pixels or the encoder fails.
std::vector<uint8_t> encodeJPEG(const PlatformImage& image, int quality, std::string& why);

}  // namespace gw
