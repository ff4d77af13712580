#pragma once
// Platform images made from ARGB float pixels (4 floats a pixel, rows packed): the bitmaps
// that screens show and that the export writer encodes. Samples are clamped to 0..1 and
// truncated (only an exact 1.0 reaches the top code); alpha is dropped or written opaque.
#include <cstdint>
#include <memory>

#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_source.h"

namespace gw {

// The platform's bitmap-info flags for the sample encoding.
inline constexpr uint32_t kBitmapFloatComponents = 0x100;
inline constexpr uint32_t kBitmapByteOrder16Little = 0x1000;
inline constexpr uint32_t kBitmapByteOrder32Little = 0x2000;

// The bitmap info of a platform image: its alpha info plus the sample encoding flags.
uint32_t bitmapInfo(const PlatformImage& image);

// Bits per component a bitmap of the asked depth is written with: 8, 16, or 32 (float).
// Depths between 8 and 16 would declare fewer bits than the samples hold, so they get 16.
int bitmapDepth(uint64_t depth);

// R, G, B at the depth, tagged with colorSpace.
std::shared_ptr<PlatformImage> CreateCGImageFromDataF(const float* argb, int64_t width, int64_t height,
                                                      uint64_t depth,
                                                      std::shared_ptr<const ColorProfile> colorSpace);

// With an opaque alpha channel placed as alphaInfo says (first for 2, 4, 6; last
// otherwise); alphaInfo 0 is the RGB bitmap.
std::shared_ptr<PlatformImage> CreateCGImageFromDataFAlpha(const float* argb, int64_t width, int64_t height,
                                                           uint64_t depth, uint32_t alphaInfo,
                                                           std::shared_ptr<const ColorProfile> colorSpace);

// The same bitmaps with the pixels converted from the source colour space to target on
// the way, band by band, so no converted copy of the whole image is held. Null when the
// two profiles cannot be joined.
std::shared_ptr<PlatformImage> CreateConvertedCGImageFromDataF(const float* argb, int64_t width, int64_t height,
                                                               uint64_t depth, uint32_t alphaInfo,
                                                               const ColorProfile& source,
                                                               std::shared_ptr<const ColorProfile> target);
// Makes the colour transforms CreateConvertedCGImageFromDataF takes for these profiles and
// depth (kept for the process), so that an export started later finds them made: building
// the 16-bit one takes 10-25 ms.
void prepareConvertedCGImage(uint64_t depth, const ColorProfile& source, const ColorProfile& target);


}  // namespace gw
