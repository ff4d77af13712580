// OpenEXR files: the header's attributes, data window, channels, tiles and offset table
// bounded before the library reads them; the strips read side by side.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kOpenEXR, data, size);
}
