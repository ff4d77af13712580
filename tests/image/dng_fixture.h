#pragma once
// Synthetic DNG files written with libtiff: an RGGB 16-bit mosaic with a colour matrix that
// makes the camera's RGB the linear sRGB of D65, an as-shot neutral, an orientation and an
// optional transparency mask in a sub-directory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace fixtures {

struct DNGOptions {
    int width = 64;
    int height = 48;
    int orientation = 1;
    float neutral[3] = {1.0f, 1.0f, 1.0f};
    // Linear camera RGB at (x, y), 0..1.
    std::function<void(int x, int y, float rgb[3])> scene = [](int, int, float rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = 0.18f;
    };
    // Transparency mask sample at (x, y) (255 opaque); none when empty.
    std::function<uint8_t(int x, int y)> mask;
    // Deflate-compressed mosaic, which the RAW library of this system cannot decode, with an
    // RGB preview of previewWidth x previewHeight in the first directory.
    bool deflate = false;
    int previewWidth = 32, previewHeight = 24;
};

void writeDNG(const std::filesystem::path& path, const DNGOptions& options);

}  // namespace fixtures
