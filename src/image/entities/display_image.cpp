#include "image/entities/display_image.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/imaging/tiff_writer.h"
#include "platform/log.h"

namespace gw::display {

ValueData TIFFRepresentation(const PlatformImage& image) {
    std::string name = (std::filesystem::temp_directory_path() / "gw-display-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    close(fd);
    std::string why;
    ValueData bytes;
    if (writeTIFF(image, name, why)) {
        if (auto read = readFile(name)) bytes = std::move(read.value());
    } else {
        GWLOG(16, "TIFF representation failed: %s", why.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
    return bytes;
}

std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes) {
    if (bytes.empty()) return nullptr;
    auto source = ImageSource::createWithData(bytes);
    return source ? source->createImage() : nullptr;
}

}  // namespace gw::display
