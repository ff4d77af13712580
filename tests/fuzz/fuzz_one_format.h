#pragma once
// One reader from untrusted bytes, through the same checks as the program: the image source's
// type and header checks, its properties (header and metadata) and the decode. Bytes of any
// other type are passed over, so that the fuzzer spends its time in the one reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"

namespace fuzz_one_format {

// Reads every byte of the bands a reader hands on, as the program's converter does, and checks
// that they lie within the format begun.
struct TouchingSink : gw::ImageBandSink {
    gw::PlatformImage format;
    bool begin(const gw::PlatformImage& f) override {
        format = f.format();
        return true;
    }
    void consumeBand(std::shared_ptr<const gw::PlatformImage> band, int64_t firstRow) override {
        if (firstRow < 0 || band->width != format.width || firstRow + band->height > format.height) __builtin_trap();
        volatile uint8_t sum = 0;
        for (int64_t y = 0; y < band->height; ++y)
            for (size_t x = 0; x < band->bytesPerRow; ++x) sum = uint8_t(sum + band->row(y)[x]);
    }
};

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
    TouchingSink sink;  // the program's road: the bands handed to its converter
    (void)source->decodeBands(sink, &error);
    return 0;
}

}  // namespace fuzz_one_format
