// DNG files from untrusted bytes through the DNG reader alone (it reads from a path): the
// tags, the raw image in every compression, the opcode lists, the profile, the mask and the
// digests. Every file, however bad, is rendered or refused.
#include <cstddef>
#include <cstdint>

#include "fuzz_scratch_file.h"
#include "image/raw/GWDNGLoader.h"
#include "platform/imaging/image_source.h"

namespace {
// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(kFuzzMaxPixels);
    gw::fuzz::withScratchFile("dng", data, size,
                              [](const std::filesystem::path& path) { (void)gw::GWDNGLoader::extractDataFromFile(path); });
    return 0;
}
