#pragma once
// Small services around image files and platform images that need no full decode: file
// pixel sizes, fitted sizes, and the rotations and flips of platform images.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/geometry.h"
#include "platform/imaging/image_source.h"

namespace gw {

class GWImageUtils {
public:
    // The pixel size with the orientation applied; (0, 0) when the file is unreadable.
    // Camera RAW files report the whole sensor (margins included), turned for flips 5 and 6.
    static Size sizeForImageWithPath(const std::filesystem::path& path);
    // The longer thumbnail side a preview decode of a file of imageSize into box asks for:
    // the box's longer side, or the file's own when it is smaller. 0 for an unknown size.
    static double thumbnailMaxPixelSize(Size imageSize, Size box);
};

// size fitted into box, keeping its aspect (sides rounded up); (0, 0) when either is empty.
Size imageSize(Size size, Size fitSizeForSize);
inline Size fitSizeForSize(const PlatformImage& image, Size box) {
    return imageSize({double(image.width), double(image.height)}, box);
}

// The image turned counter-clockwise by degrees about its centre, on a canvas of the
// turned size for quarter turns and of a square of side max(w, h) + 20 otherwise
// (uncovered canvas 0). An angle that is a whole turn gives the image itself.
std::shared_ptr<PlatformImage> imageRotated(const std::shared_ptr<PlatformImage>& image, float degrees);
// The image upright for a RAW decoder flip code (3: half turn, 5: quarter turn
// counter-clockwise, 6: clockwise; others: unchanged copy).
std::shared_ptr<PlatformImage> imageByApplyingFlip(const PlatformImage& image, uint64_t flip);
// An sRGB image of width x height 8-bit R, G, B samples (copied).
std::shared_ptr<PlatformImage> imageFromBitmapRGB(const uint8_t* rgb, uint64_t width, uint64_t height);

}  // namespace gw
