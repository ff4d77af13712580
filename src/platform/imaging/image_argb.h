#pragma once
// Platform images to and from interleaved ARGB float (4 floats a pixel, rows packed, top
// row first) with the samples taken as stored, no colour conversion: the working form of
// the resizing, blurring and turning of display images.
#include <cstdint>
#include <memory>

#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"

namespace gw {

using ARGBBuffer = std::unique_ptr<float, FreeDeleter>;

// Samples scaled to 0..1; gray spreads to R, G, B; CMYK becomes (1 - C)(1 - K) ...; alpha
// is 1 without an alpha channel. Null for an image without pixels or out of memory.
ARGBBuffer argbFromImage(const PlatformImage& image);

// A bitmap of the pixels in the sample format, alpha place and profile of like (CMYK gives
// RGB; gray takes R), integer samples clamped and rounded. Null on a bad size or no memory.
std::shared_ptr<PlatformImage> imageFromARGB(const float* argb, int64_t width, int64_t height,
                                             const PlatformImage& like);

// Turns the pixels upright for an EXIF orientation (2..8; others leave them), exchanging
// width and height for 5..8. False when memory runs out (pixels untouched).
bool applyOrientationARGBFFFF(ARGBBuffer& pixels, int64_t& width, int64_t& height, int orientation);
// Whether the orientation leaves the pixels as they are (1, and any the turn does not know).
inline bool orientationTurnsNothing(int orientation) { return orientation < 2 || orientation > 8; }

}  // namespace gw
