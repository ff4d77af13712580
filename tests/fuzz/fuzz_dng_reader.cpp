// DNG files from untrusted bytes through the DNG reader alone (it reads from a path): the
// tags, the raw image in every compression, the opcode lists, the profile, the mask and the
// digests. Every file, however bad, is rendered or refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/raw/GWDNGLoader.h"
#include "platform/imaging/image_source.h"

namespace {

// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path();
        return dir / ("gw-fuzz-dng-" + std::to_string(getpid()) + ".dng");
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
    if (written) (void)gw::GWDNGLoader::extractDataFromFile(scratchFile());
    std::filesystem::remove(scratchFile());
    return 0;
}
