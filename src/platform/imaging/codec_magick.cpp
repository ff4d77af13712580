#include <Magick++.h>

#include <mutex>

#include "platform/imaging/codecs.h"

namespace gw::codecs {
namespace {

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

bool load(Bytes data, const std::string& magick, Magick::Image& image, bool ping) {
    try {
        Magick::Blob blob(data.data(), data.size());
        image.magick(magick);
        if (ping)
            image.ping(blob);
        else
            image.read(blob);
        return image.columns() > 0 && image.rows() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool readMagickHeader(Bytes data, const std::string& magick, Header& header) {
    initialize();  // before any image object exists
    Magick::Image image;
    if (!load(data, magick, image, true)) return false;
    header.width = int64_t(image.columns());
    header.height = int64_t(image.rows());
    header.depth = int(image.depth());
    header.hasAlpha = image.matte();
    header.model = image.colorSpace() == Magick::CMYKColorspace ? ColorModel::CMYK : ColorModel::RGB;
    return true;
}

std::shared_ptr<PlatformImage> decodeMagick(Bytes data, const std::string& magick, int64_t maxPixels, std::string& why) {
    initialize();
    Magick::Image probe;
    if (!load(data, magick, probe, true) || !withinLimit(int64_t(probe.columns()), int64_t(probe.rows()), maxPixels)) {
        why = "unreadable or too large";
        return nullptr;
    }
    Magick::Image source;
    if (!load(data, magick, source, false)) {
        why = "damaged image data";
        return nullptr;
    }
    auto image = std::make_shared<PlatformImage>();
    bool alpha = source.matte();
    bool deep = source.depth() > 8;
    PixelLayout layout;
    layout.bytesPerSample = deep ? 2 : 1;
    layout.alpha = alpha ? PixelLayout::Alpha::Last : PixelLayout::Alpha::None;
    if (!allocateImage(*image, int64_t(source.columns()), int64_t(source.rows()), deep ? 16 : 8, layout,
                       alpha ? kAlphaInfoLast : kAlphaInfoNone, maxPixels)) {
        why = "image too large";
        return nullptr;
    }
    try {
        source.write(0, 0, source.columns(), source.rows(), alpha ? "RGBA" : "RGB",
                     deep ? Magick::ShortPixel : Magick::CharPixel, image->pixels.get());
    } catch (const std::exception&) {
        why = "damaged image data";
        return nullptr;
    }
    Magick::Blob icc = source.iccColorProfile();
    if (icc.length() > 0) {
        const auto* bytes = static_cast<const uint8_t*>(icc.data());
        image->colorSpace = embeddedProfile(std::vector<uint8_t>(bytes, bytes + icc.length()), ColorModel::RGB);
    }
    return image;
}

}  // namespace gw::codecs
