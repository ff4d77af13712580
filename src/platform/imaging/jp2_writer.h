#pragma once
// Encodes a platform image as a JPEG 2000 file (JP2) in memory with OpenJPEG: its ICC
// profile in the colour box (colr) (the restricted ICC method), the Exif block and
// the XMP packet in uuid boxes ahead of the codestream, as most JP2 readers look for them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw {

// The PSNR (dB, over all samples, against the depth's top code) a lossy file is encoded
// to at quality 0..1: 25 dB at 0, 45 dB just below 1. Quality 1 is lossless.
double jp2TargetPSNR(double quality);

// image: 8- or 16-bit gray or RGB, alpha last or none. exif: a TIFF-headed Exif block, xmp:
// an XMP packet; either may be empty. Empty with why set on failure.
std::vector<uint8_t> encodeJP2(const PlatformImage& image, double quality, const std::vector<uint8_t>& exif,
                               const std::string& xmp, std::string& why);

}  // namespace gw
