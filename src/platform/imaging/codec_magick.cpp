// The less common formats through GraphicsMagick's C interface, opened the first time such a
// file is read (platform/late_library.h): the library and the ones it brings (X11, ICU,
// libxml2, its own coders' libraries) are not loaded for the photos that never need them.
// Which formats it reads depends on how it was built (Debian's has no PSD or EXR coder):
// magickReads asks it, so that a kind it lacks is refused as unsupported, not as damaged.
//
// What a file of F bytes declaring P pixels (its first frame) may cost:
//   Only the first frame is read, header and pixels alike (a GIF of 400 frames of 1500 x 1500
//   once held all of them, 8.6 GB): the header check pings it, and its P is checked against
//   the decode limit and the memory there is before any pixel is allocated.
//   -> memory: the library's pixel cache (8 bytes a pixel at 16 bits a sample) and the
//   bitmap handed out (3 to 8 bytes a pixel), 16 P at most, beside F; time linear in P.
#include <magick/api.h>

#include <cstdio>
#include <memory>

#include "platform/imaging/codecs.h"
#include "platform/late_library.h"

namespace gw::codecs {
namespace {

#define GW_MAGICK_FUNCTIONS(X)                                                                            \
    X(InitializeMagick) X(CloneImageInfo) X(DestroyImageInfo) X(SetImageInfo) X(GetExceptionInfo)        \
    X(DestroyExceptionInfo) X(PingBlob) X(BlobToImage) X(DestroyImageList) X(DispatchImage)             \
    X(GetImageProfile) X(GetMagickInfo)

struct MagickLibrary {
    GW_MAGICK_FUNCTIONS(GW_LATE_FUNCTION)
};

// The library, initialised before any image exists; null, with why set, when it cannot be loaded.
const MagickLibrary* magickLibrary(std::string* why) {
    return lateTable<MagickLibrary>(
        GW_LIBGRAPHICSMAGICK_SONAME,
        [](LateLibrary& library, MagickLibrary& table) {
            return GW_MAGICK_FUNCTIONS(GW_LATE_BIND)(table.InitializeMagick(nullptr), true);
        },
        why);
}

// An image list read from a blob, the first frame being the image; any exception, warnings
// included, fails the read.
class Read {
public:
    Read(const MagickLibrary& magick, Bytes data, const std::string& format, bool ping) : magick_(magick) {
        // Initialised first: the destructor releases it whether or not the rest succeeds.
        magick.GetExceptionInfo(&exception_);
        ImageInfo* info = magick.CloneImageInfo(nullptr);
        if (!info) return;
        // "BMP:" names the coder as the file's format, whatever its bytes look like.
        std::snprintf(info->filename, sizeof info->filename, "%.1024s:", format.c_str());
        // The first frame only: the rest of an animation is never used.
        info->subimage = 0;
        info->subrange = 1;
        if (magick.SetImageInfo(info, MagickFalse, &exception_) && info->magick[0] != '\0' &&
            exception_.severity == UndefinedException)
            image_ = ping ? magick.PingBlob(info, data.data(), data.size(), &exception_)
                          : magick.BlobToImage(info, data.data(), data.size(), &exception_);
        magick.DestroyImageInfo(info);
    }
    ~Read() {
        if (image_) magick_.DestroyImageList(image_);
        magick_.DestroyExceptionInfo(&exception_);
    }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // The first frame, or null when the read failed or warned.
    const Image* image() const {
        const bool clean = exception_.severity == UndefinedException &&
                           (!image_ || image_->exception.severity == UndefinedException);
        return clean && image_ && image_->columns > 0 && image_->rows > 0 ? image_ : nullptr;
    }
    // Writes the pixels as map ("RGB", "RGBA") in samples of type; false on any exception.
    bool dispatch(const char* map, StorageType type, void* pixels) {
        const bool passed = magick_.DispatchImage(image_, 0, 0, image_->columns, image_->rows, map, type, pixels,
                                                  &exception_) != MagickFail;
        return passed && exception_.severity == UndefinedException;
    }

private:
    const MagickLibrary& magick_;
    ExceptionInfo exception_{};
    Image* image_ = nullptr;
};

}  // namespace

bool magickReads(const std::string& format) {
    const MagickLibrary* magick = magickLibrary(nullptr);
    if (!magick) return false;
    ExceptionInfo exception;
    magick->GetExceptionInfo(&exception);
    const MagickInfo* info = magick->GetMagickInfo(format.c_str(), &exception);
    magick->DestroyExceptionInfo(&exception);
    return info && info->decoder;
}

bool readMagickHeader(Bytes data, const std::string& format, Header& header) {
    const MagickLibrary* magick = magickLibrary(&header.refusal);
    if (!magick) return false;
    Read read(*magick, data, format, true);
    const Image* image = read.image();
    if (!image) return false;
    header.width = int64_t(image->columns);
    header.height = int64_t(image->rows);
    header.depth = int(image->depth);
    header.hasAlpha = image->matte != 0;
    header.model = image->colorspace == CMYKColorspace ? ColorModel::CMYK : ColorModel::RGB;
    return true;
}

std::shared_ptr<PlatformImage> decodeMagick(Bytes data, const std::string& format, int64_t maxPixels,
                                            std::string& why) {
    const MagickLibrary* magick = magickLibrary(&why);
    if (!magick) return nullptr;
    {
        Read probe(*magick, data, format, true);
        const Image* p = probe.image();
        if (!p || !withinLimit(int64_t(p->columns), int64_t(p->rows), maxPixels)) {
            why = "unreadable or too large";
            return nullptr;
        }
    }
    Read read(*magick, data, format, false);
    const Image* source = read.image();
    if (!source) {
        why = "damaged image data";
        return nullptr;
    }
    auto image = std::make_shared<PlatformImage>();
    const bool alpha = source->matte != 0;
    const bool deep = source->depth > 8;
    PixelLayout layout;
    layout.bytesPerSample = deep ? 2 : 1;
    layout.alpha = alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    if (!allocateImage(*image, int64_t(source->columns), int64_t(source->rows), deep ? 16 : 8, layout,
                       alpha ? kAlphaInfoLast : kAlphaInfoNone, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    if (!read.dispatch(alpha ? "RGBA" : "RGB", deep ? ShortPixel : CharPixel, image->pixels.get())) {
        why = "damaged image data";
        return nullptr;
    }
    size_t length = 0;
    if (const unsigned char* icc = magick->GetImageProfile(source, "ICM", &length); icc && length > 0)
        image->colorSpace = embeddedProfile(std::vector<uint8_t>(icc, icc + length), ColorModel::RGB);
    return image;
}

}  // namespace gw::codecs
