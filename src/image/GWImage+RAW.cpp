// Hooks for the camera RAW decoder and the DNG reader. Until those decoders exist the DNG
// reader rejects every file and the RAW decoder takes none, so such files go to the
// ordinary readers, which refuse camera RAW pixels.
#include "image/GWImage.h"

namespace gw::raw {

std::shared_ptr<PlatformImage> readDNG(const std::filesystem::path&) { return nullptr; }

std::shared_ptr<GWImage> decodeRAW(const std::filesystem::path&, std::shared_ptr<GWImage>, const Value&, bool& opened) {
    opened = false;
    return nullptr;
}

}  // namespace gw::raw
