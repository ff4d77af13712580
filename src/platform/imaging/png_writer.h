#pragma once
// Encodes a platform image as a PNG stream in memory (libpng), its ICC profile embedded.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// image: 8- or 16-bit gray or RGB, alpha last or none. Empty with why set otherwise or when
// the encoder fails.
std::vector<uint8_t> encodePNG(const PlatformImage& image, std::string& why);

}  // namespace gw
