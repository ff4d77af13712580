#pragma once
// JPEG XL tiles (compression 52546, DNG 1.7) through libjxl: one codestream per tile or strip,
// one channel for a mosaic, three for linear raw.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gw::dng {

struct JPEGXLTile {
    int width = 0, height = 0, channels = 0;
    std::vector<float> samples;  // height rows of width x channels, in the stored values' scale
};

// False when the data is no JPEG XL codestream or is damaged, or when its image is wider than
// maxWidth or taller than maxHeight (out's size says so, and nothing is decoded).
bool decodeJPEGXL(const uint8_t* data, size_t size, JPEGXLTile& out, uint32_t maxWidth, uint32_t maxHeight);

}  // namespace gw::dng
