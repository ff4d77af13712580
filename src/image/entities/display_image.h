#pragma once
// The archived byte form of platform images, for the display entities.
#include <memory>

#include "platform/geometry.h"
#include "platform/imaging/image_source.h"
#include "platform/value.h"

namespace gw::display {

// Lossless TIFF bytes of the image (profile embedded); empty when it cannot be written.
ValueData TIFFRepresentation(const PlatformImage& image);
// The first image of encoded bytes; null when they are not an image.
std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes);

}  // namespace gw::display
