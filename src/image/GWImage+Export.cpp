// Platform images of a GWImage: the display bitmap and the export bitmaps.
#include "image/GWImage.h"
#include "platform/imaging/export_pixels.h"
#include "platform/log.h"

namespace gw {

// Turns the image's float pixels into platform bitmaps, either for display at a chosen bit depth
// or for export. An export keeps the image's own colour space when its stored type is 0 and is
// converted to a fixed profile otherwise. The two export methods hand over to each other on that
// type.
std::shared_ptr<PlatformImage> GWImage::CGImage() { return CGImageWithDepth(16); }

std::shared_ptr<PlatformImage> GWImage::CGImageWithDepth(uint64_t depth) {
    setLocked(true);
    auto image = CreateCGImageFromDataF(data(), int64_t(imageWidth_), int64_t(imageHeight_), depth, colorSpace);
    setLocked(false);
    return image;
}

std::shared_ptr<PlatformImage> GWImage::debugQuickLookObject() const {
    return CreateCGImageFromDataF(data(), int64_t(imageWidth_), int64_t(imageHeight_), 8, colorSpace);
}

// Type 0 gives null just as an unknown type does, so the caller has to handle 0 before asking.
std::shared_ptr<const ColorProfile> GWImage::exportColorSpace(int32_t type) {
    switch (type) {
        case 1: return ColorProfile::sRGB();
        case 2: return ColorProfile::adobeRGB1998();
        case 3: return ColorProfile::proPhoto();
        default: return nullptr;
    }
}

std::shared_ptr<PlatformImage> GWImage::newCGImageForExport() const {
    if (colorSpaceType_ != 0) return newCGImageForExportWithColorspace(colorSpaceType_);
    const auto width = int64_t(imageWidth_), height = int64_t(imageHeight_);
    // Restored alpha goes out at the original component depth, not at exportDepth_.
    if (restoreAlpha_) {
        return CreateCGImageFromDataFAlpha(data(), width, height, uint64_t(originalBitsPerComponent_),
                                           originalAlphaInfo, colorSpace);
    }
    return CreateCGImageFromDataF(data(), width, height, uint64_t(exportDepth_), colorSpace);
}

std::shared_ptr<PlatformImage> GWImage::newCGImageForExportWithColorspace(int32_t type) const {
    // Ends after one round trip: with colorSpaceType_ 3, type 0 comes back here as 3 and is
    // converted.
    if (type == 0) return newCGImageForExport();
    auto target = exportColorSpace(type);
    if (!target) {
        GWLOG(kGWLogLevelError, "no export colour space of type %d", type);
        return nullptr;
    }
    // Unlike the unconverted export, this one uses exportDepth_ even when alpha is restored.
    auto image = CreateConvertedCGImageFromDataF(data(), int64_t(imageWidth_), int64_t(imageHeight_),
                                                 uint64_t(exportDepth_), restoreAlpha_ ? originalAlphaInfo : 0,
                                                 *imageColorSpace(), std::move(target));
    if (!image) GWLOG(kGWLogLevelError, "export conversion to colour space type %d failed", type);
    return image;
}

}  // namespace gw
