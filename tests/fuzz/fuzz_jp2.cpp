// JPEG 2000 files and codestreams: OpenJPEG's decode checked before a sample is written.
#include "fuzz_one_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_one_format::decodeAs(gw::ImageType::kJPEG2000, data, size);
}
