// PNG files: libpng's reader with its chunk limits.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kPNG, data, size);
}
