// Camera RAW files from untrusted bytes through the decoder as the program runs it on a file:
// the routing, the checks of the frame against the file (RawBounds.h), LibRaw's unpacking and
// processing, the embedded preview and the corrections. Every file, however bad, is decoded
// or refused.
#include <cstddef>
#include <cstdint>

#include "fuzz_scratch_file.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWImage.h"
#include "platform/imaging/image_source.h"

namespace {
// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(kFuzzMaxPixels);
    gw::DecodeWorkerPool::decodeInThisProcess();  // a fault shows here, not in a worker
    gw::fuzz::withScratchFile("cr2", data, size, [](const std::filesystem::path& path) {
        gw::GWError error;
        (void)gw::GWImage::canOpenImageAtURL(path, &error);
        (void)gw::GWImage::imageWithPath(path, &error);
    });
    return 0;
}
