#pragma once
// Small services around image files and platform images that need no full decode: file
// pixel sizes, thumbnail data, fitted sizes, region copies, rotations, flips, blurred and
// darkened copies of platform images.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/imaging/image_source.h"

namespace gw {

namespace raw {
class RawHandle;
}

class GWImageUtils {
public:
    // The pixel size with the orientation applied; (0, 0) when the file is unreadable.
    // Camera RAW files report the whole sensor (margins included), turned for flips 5 and 6.
    static Size sizeForImageWithPath(const std::filesystem::path& path);
    // The longer thumbnail side a preview decode of a file of imageSize into box asks for:
    // the box's longer side, or the file's own when it is smaller. 0 for an unknown size.
    static double thumbnailMaxPixelSize(Size imageSize, Size box);

    // Thumbnail data (a JPEG stream) whose longer side is at most size; empty on failure.
    // RAW files give their embedded preview (onlyThumbData, or when it is large enough and
    // of the sensor's aspect) or their half-size decode.
    static std::vector<uint8_t> thumbnailJPEGDataFromImageAtPath(const std::filesystem::path& path, double size);
    static std::vector<uint8_t> thumbJPEGDataFromImagePath(const std::filesystem::path& path, double size,
                                                           bool onlyThumbData);
    // Encoded data of a RAW file's embedded preview or half-size decode; empty when LibRaw
    // cannot open the file.
    static std::vector<uint8_t> thumbnailDataFromRawQuick(const std::filesystem::path& path, double preferredSize,
                                                          bool onlyThumb);
    // JPEG data (best quality) of a thumbnail of the source of at most that size; empty
    // without a source or a thumbnail.
    static std::vector<uint8_t> thumbnailDataWithImageSource(const ImageSource* source, double prefferedSize);
    // A thumbnail whose longer side is at most maxPixelSize (never enlarged), turned upright
    // by the file's orientation when withTransform, made from an embedded preview when
    // canUseExistingThumbnail and the file has one, else from the image. Null on failure.
    static std::shared_ptr<PlatformImage> newCGImageThumbnailFromImageSource(const ImageSource* source,
                                                                             double maxPixelSize, bool withTransform,
                                                                             bool canUseExistingThumbnail);
    // Opens the file with the RAW decoder (nothing unpacked) and calls fn once with the
    // handle, or with null when the decoder does not take the file.
    static void openLibRawDataWithPath(const std::filesystem::path& path,
                                       const std::function<void(raw::RawHandle*)>& fn);
    // Whether the embedded preview is larger than preferredSize and of the sensor's aspect.
    static bool isValidThumbForRawData(const raw::RawHandle* handle, double preferredSize);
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

// The half-size RAW decode of the file as a 16-bit bitmap; null on failure.
std::shared_ptr<PlatformImage> imageUnpackedFromPath(const std::filesystem::path& path);
// The embedded preview of an opened RAW file, upright; null when there is none.
std::shared_ptr<PlatformImage> thumbImageWithLibrawData(raw::RawHandle* handle);

// The system's preview of a file fitted into size (never enlarged): the desktop's shared
// thumbnail cache (the freedesktop thumbnail layout under $XDG_CACHE_HOME/thumbnails) when it
// holds a thumbnail large enough whose recorded URI and modification time are the file's,
// else the file's embedded preview when it is large enough, else a decode reduced to the
// size (RAW files: the half-size decode). Null for an empty path or size or an unreadable
// file: there are no file-type icons on this platform, so asIcon changes nothing.
std::shared_ptr<PlatformImage> imageWithPreviewOfFileAtPath(const std::filesystem::path& path, Size size,
                                                           bool asIcon = false);
// The thumbnail cache's folder ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails); empty
// without either.
std::filesystem::path thumbnailCacheDirectory();
// The file URI of a path as the thumbnail cache names it: absolute, bytes other than letters,
// digits and -_.!~*'()$&+,/:=@ written as %XX (upper-case hexadecimal).
std::string fileURIForPath(const std::filesystem::path& path);

// The rectangle's area (y counted upwards from the bottom edge; empty: the whole image)
// scaled to its size fitted into box. Null for an image without pixels or an empty box.
std::shared_ptr<PlatformImage> imageFromRect(const PlatformImage& image, Rect rect, Size constrainedToSize);
// The whole image at its size fitted into box.
std::shared_ptr<PlatformImage> imageFitToSize(const PlatformImage& image, Size box);
// The whole image fitted into size.
std::shared_ptr<PlatformImage> imageResizedToSize(const PlatformImage& image, Size size);
// A Gaussian-blurred copy (edges extended), same size.
std::shared_ptr<PlatformImage> blurredImageWithRadius(const PlatformImage& image, double radius);
// A copy under black at 60 % opacity: every colour sample times 0.4.
std::shared_ptr<PlatformImage> darkImage(const PlatformImage& image);

}  // namespace gw
