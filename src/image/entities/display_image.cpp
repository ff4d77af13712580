#include "image/entities/display_image.h"

#include <string>

#include "platform/imaging/tiff_writer.h"
#include "platform/log.h"

namespace gw::display {
namespace {
constexpr uint16_t kTIFFUncompressed = 1;
}  // namespace

ValueData TIFFRepresentation(const PlatformImage& image) {
    // Uncompressed, in memory: the store is written once per render and rarely read back, so a
    // compressor would cost the render's thread more than the disk it saves (entries written
    // compressed earlier still read).
    std::string why;
    ValueData bytes = encodeTIFF(image, kTIFFUncompressed, why);
    if (bytes.empty()) GWLOG(kGWLogLevelError, "TIFF representation failed: %s", why.c_str());
    return bytes;
}

std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes) {
    if (bytes.empty()) return nullptr;
    auto source = ImageSource::createWithData(bytes);
    return source ? source->createImage() : nullptr;
}

}  // namespace gw::display
