#pragma once
// Splits an image into a grid of tiles no larger than a maximum size, widens each tile by a
// filter radius where the image allows, and runs a block per tile. The buffer form copies
// each widened tile out of an ARGB float buffer and writes back only the tile's own pixels,
// so a neighbourhood filter of that radius gives the whole-image result on small buffers.
#include <cstdint>
#include <functional>


namespace gw {

// The widened rectangle, then how far it reaches beyond the tile on each side.
struct GWTile {
    int32_t x, y, width, height;
    int32_t left, top, right, bottom;
};

class GWTiler {
public:
    using TileBlock = std::function<void(GWTile tile)>;
    using BufferBlock = std::function<void(const float* tileIn, float* tileOut, int width, int height)>;
    using EstimateBlock = std::function<void(int width, int height)>;

    // Width x height of zero gives no tiles. A maximum tile size of zero or less, a negative
    // size or radius, or null buffers are refused (false, nothing runs).
    static bool tileWidth(int width, int height, int maxTileSize, int radius, const TileBlock& tileBlock,
                             bool parallel);
    // in may equal out. With test, the block also runs once on the whole image and every pixel
    // whose R, G or B differs from the tiled result is printed; the log says Passed or Failed.
    static bool tileBuffer(const float* in, float* out, int width, int height, int maxTileSize, int radius,
                              bool parallel, const BufferBlock& tileBlock, bool test = false);
    static bool estimateTilingForWitdh(int width, int height, int maxTileSize, int radius,
                                          const EstimateBlock& tileBlock);
    // Whether the last test run of tileBuffer on this thread found no difference.
    static bool lastTestPassed();
};

}  // namespace gw
