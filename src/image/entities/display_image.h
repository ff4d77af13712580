#pragma once
// Drawing platform images at a size and their archived byte form, for the display entities.
// Rectangles are in points of the image with y upwards from the bottom edge.
#include <memory>

#include "platform/geometry.h"
#include "platform/imaging/image_source.h"
#include "platform/value.h"

namespace gw::display {

// A new image of the region (floored to whole pixels; an empty region is the whole image)
// drawn at the region's size fitted into box; null for no image, an empty box or a region
// outside the image.
std::shared_ptr<PlatformImage> imageFromRect(const PlatformImage& image, Rect rect, Size box);
// The whole image at its size fitted into box.
std::shared_ptr<PlatformImage> imageFitToSize(const PlatformImage& image, Size box);

// Lossless TIFF bytes of the image (profile embedded); empty when it cannot be written.
ValueData TIFFRepresentation(const PlatformImage& image);
// The first image of encoded bytes; null when they are not an image.
std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes);

}  // namespace gw::display
