#pragma once
// The DNG opcode lists: processing steps the file asks for on the raw image (list 1), on the
// linear image (list 2) and on the demosaiced image (list 3), big-endian in their tags.
#include <cstdint>
#include <vector>

#include "image/raw/DNGNegative.h"

namespace gw::dng {

enum class OpcodeID : uint32_t {
    warpRectilinear = 1,
    warpFisheye = 2,
    fixVignetteRadial = 3,
    fixBadPixelsConstant = 4,
    fixBadPixelsList = 5,
    trimBounds = 6,
    mapTable = 7,
    mapPolynomial = 8,
    gainMap = 9,
    deltaPerRow = 10,
    deltaPerColumn = 11,
    scalePerRow = 12,
    scalePerColumn = 13,
};

struct OpcodeContext {
    double white = 1;  // the sample value of white (1 after stage 1)
    bool cfa = false;  // the image is the mosaic (one plane)
    // Where the image's origin lies in the frame the opcode's rectangles use.
    int originTop = 0, originLeft = 0;
    bool codeValues = false;  // the samples are stage 1's integer codes as stored
};

// Applies a list in order. Unknown or malformed opcodes are skipped when the file marks
// them optional; otherwise the list fails with Status::unsupported or Status::damaged.
// TrimBounds may change the image's size (originTop/Left follow it).
Status applyOpcodeList(const std::vector<uint8_t>& list, Plane3& image, OpcodeContext& context);

}  // namespace gw::dng
