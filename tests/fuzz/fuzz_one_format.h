#pragma once
// One reader from untrusted bytes, through the same checks as the program: the image source's
// type and header checks, its properties (header and metadata) and the decode. Bytes of any
// other type are passed over, so that the fuzzer spends its time in the one reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"

namespace fuzz_one_format {

// Small enough that a hostile header cannot ask for gigabytes.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

inline int decodeAs(const std::string& type, const uint8_t* data, size_t size) {
    gw::ImageSource::setMaxPixelCount(kFuzzMaxPixels);
    auto source = gw::ImageSource::createWithData(std::vector<uint8_t>(data, data + size));
    if (!source || source->type() != type) return 0;
    (void)source->properties();
    (void)source->headerRefusal();
    gw::GWError error;
    (void)source->createImage(&error);
    return 0;
}

}  // namespace fuzz_one_format
