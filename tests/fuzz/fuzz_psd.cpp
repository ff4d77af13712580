// Photoshop documents: our own reader of the composite image, its sections and rows bounded
// by the file's bytes.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kPSD, data, size);
}
