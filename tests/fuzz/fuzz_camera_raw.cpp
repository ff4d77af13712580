// Camera RAW files from untrusted bytes through the decoder as the program runs it on a file:
// the routing, the checks of the frame against the file (RawBounds.h), LibRaw's unpacking and
// processing, the embedded preview and the corrections. Every file, however bad, is decoded
// or refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/GWImage.h"
#include "platform/imaging/image_source.h"

namespace {

// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path();
        return dir / ("gw-fuzz-raw-" + std::to_string(getpid()) + ".cr2");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(kFuzzMaxPixels);
    FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) {
        gw::GWError error;
        (void)gw::GWImage::canOpenImageAtURL(scratchFile(), &error);
        (void)gw::GWImage::imageWithPath(scratchFile(), &error);
    }
    std::filesystem::remove(scratchFile());
    return 0;
}
