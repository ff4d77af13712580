// HEIF and AVIF files from untrusted bytes (others are left to fuzz_image_decode).
#include <cstring>

#include "decode_untrusted.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return 0;
    decodeUntrusted(data, size);
    return 0;
}
