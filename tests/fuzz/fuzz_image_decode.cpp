// Image files from untrusted bytes: the image source (every codec and the metadata reader),
// its embedded previews, PNG text entries, the full decoder (LibRaw for RAW bytes) and, for DNG files, the
// DNG reader, which reads from a path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/DecodeWorkerPool.h"
#include "image/GWImage.h"
#include "platform/imaging/image_source.h"

namespace {

// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path();
        return dir / ("gw-fuzz-" + std::to_string(getpid()) + ".dng");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(kFuzzMaxPixels);
    gw::DecodeWorkerPool::decodeInThisProcess();  // a fault shows here, not in a worker
    std::vector<uint8_t> bytes(data, data + size);
    auto source = gw::ImageSource::createWithData(bytes);
    if (source) {
        (void)source->properties();
        (void)source->copyEmbeddedPreview(64);
        // PNG files with their text entries (thumbnails of the desktop's cache).
        if (source->type() == gw::ImageType::kPNG) (void)gw::decodePNGWithText(source->bytes());
        if (source->type() == gw::ImageType::kDNG) {
            if (FILE* f = std::fopen(scratchFile().c_str(), "wb")) {
                std::fwrite(data, 1, size, f);
                std::fclose(f);
                (void)gw::raw::readDNG(scratchFile());
                std::filesystem::remove(scratchFile());
            }
        }
        source.reset();
    }
    (void)gw::GWImage::imageWithData(std::move(bytes));
    return 0;
}
