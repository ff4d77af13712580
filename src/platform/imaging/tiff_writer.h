#pragma once
// Writes a platform image as a TIFF (the image's ICC profile embedded): 8- or 16-bit
// unsigned or 32-bit float samples, gray or RGB, alpha kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// A file, deflate-compressed. False with why set when the image has no pixels, an
// unsupported layout, or the file cannot be written.
bool writeTIFF(const PlatformImage& image, const std::filesystem::path& path, std::string& why);

// The bytes of a TIFF with a TIFF compression scheme (1 none, 5 LZW, 8 or 32946 deflate,
// 32773 PackBits); empty with why set on failure.
std::vector<uint8_t> encodeTIFF(const PlatformImage& image, uint16_t compression, std::string& why);

}  // namespace gw
