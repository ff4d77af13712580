// JPEG files: libjpeg's reader with its scan limit and the data's pixel bound.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kJPEG, data, size);
}
