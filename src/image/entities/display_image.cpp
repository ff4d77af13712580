#include "image/entities/display_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/imaging/tiff_writer.h"
#include "platform/log.h"

namespace gw::display {

ValueData TIFFRepresentation(const PlatformImage& image) {
    // Encoded into an anonymous file that lives in memory: nothing reaches a disk, and no
    // temporary folder has to be writable.
    const int fd = memfd_create("gw-display", MFD_CLOEXEC);
    if (fd < 0) {
        GWLOG(kGWLogLevelError, "TIFF representation failed: no memory file (%s)", std::strerror(errno));
        return {};
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::string why;
    ValueData bytes;
    if (writeTIFF(image, name, why)) {
        if (auto read = readFile(name, size_t{1} << 31)) bytes = std::move(read.value());
    } else {
        GWLOG(kGWLogLevelError, "TIFF representation failed: %s", why.c_str());
    }
    close(fd);
    return bytes;
}

std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes) {
    if (bytes.empty()) return nullptr;
    auto source = ImageSource::createWithData(bytes);
    return source ? source->createImage() : nullptr;
}

}  // namespace gw::display
