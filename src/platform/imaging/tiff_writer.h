#pragma once
// Writes a platform image as a TIFF file (deflate-compressed, the image's ICC profile
// embedded): 8- or 16-bit unsigned or 32-bit float samples, gray or RGB, alpha kept.
#include <filesystem>
#include <string>

#include "platform/imaging/image_source.h"

namespace gw {

// False with why set when the image has no pixels, an unsupported layout, or the file
// cannot be written.
bool writeTIFF(const PlatformImage& image, const std::filesystem::path& path, std::string& why);

}  // namespace gw
