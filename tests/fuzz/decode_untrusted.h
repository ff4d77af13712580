#pragma once
// A file of untrusted bytes through the checks the program makes before a codec decodes it:
// the header, the properties and metadata, the pixels, and the full decode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/GWImage.h"
#include "platform/imaging/image_source.h"

inline void decodeUntrusted(const uint8_t* data, size_t size) {
    // Small enough that a hostile header cannot ask for gigabytes.
    gw::ImageSource::setMaxPixelCount(int64_t(1) << 22);
    std::vector<uint8_t> bytes(data, data + size);
    if (auto source = gw::ImageSource::createWithData(bytes)) {
        (void)source->properties();
        (void)source->createImage();
    }
    (void)gw::GWImage::imageWithData(std::move(bytes));
}
