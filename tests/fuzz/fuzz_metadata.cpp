// Metadata from untrusted bytes in any container (EXIF, XMP, IPTC through exiv2): read as a
// photo's properties, its embedded previews, and written again into an exported JPEG and PNG
// the way an export carries them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(int64_t(1) << 22);
    auto source = gw::ImageSource::createWithData(std::vector<uint8_t>(data, data + size));
    if (!source) return 0;
    const gw::Value& properties = source->properties();
    (void)source->copyEmbeddedPreview(64);
    if (properties.isNull()) return 0;
    static const auto pixels = [] {
        gw::PlatformImage image;
        image.width = 8, image.height = 8, image.bitsPerComponent = 8;
        image.layout = {gw::ColorModel::RGB, 1, gw::PixelLayout::Alpha::None};
        if (image.allocate())
            for (int64_t y = 0; y < image.height; ++y)
                for (size_t x = 0; x < image.bytesPerRow; ++x) image.row(y)[x] = uint8_t(x * 9 + size_t(y) * 17);
        return image;
    }();
    for (const char* type : {"public.jpeg", "public.png"}) (void)gw::ImageDestination::encode(pixels, type, properties);
    return 0;
}
