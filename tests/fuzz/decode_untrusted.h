#pragma once
// A file of untrusted bytes through the checks the program makes before a codec decodes it:
// the header, the properties and metadata, and the pixels (ImageSource, where every check of
// these readers is kept; the full decode above it is fuzz_image_decode's).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/imaging/image_source.h"

inline void decodeUntrusted(const uint8_t* data, size_t size) {
    // Small enough that a hostile header cannot ask for gigabytes.
    gw::ImageSource::setMaxPixelCount(int64_t(1) << 22);
    std::vector<uint8_t> bytes(data, data + size);
    if (auto source = gw::ImageSource::createWithData(std::move(bytes))) {
        (void)source->properties();
        (void)source->headerRefusal();
        (void)source->createImage();
        (void)source->copyEmbeddedPreview(64);
    }
}
