#pragma once
// Lossless JPEG (ITU T.81 process 14, SOF3) as DNG stores its raw tiles: Huffman-coded
// differences from one of the seven predictors, 2 to 16 bits, up to four components.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gw::dng {

struct LosslessJPEG {
    int width = 0, height = 0, components = 0, precision = 0;
    std::vector<uint16_t> samples;  // height rows of width x components, interleaved
};

// False when the stream is not a lossless JPEG this decoder takes or is damaged, or when its
// frame has more than maxSamples samples (out's size says so, and nothing is decoded).
bool decodeLosslessJPEG(const uint8_t* data, size_t size, LosslessJPEG& out, size_t maxSamples);

}  // namespace gw::dng
