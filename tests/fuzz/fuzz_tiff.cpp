// TIFF files: libtiff opened within the file's bytes, tiles bounded by the image.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kTIFF, data, size);
}
