#pragma once
// The back ends of the tiled block-matching denoiser: each denoises one bordered tile at a
// time and measures how fast it is.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDenoiseContext {
public:
    struct tile_t {
        int x, y, w, h;      // interior, in band coordinates
        int bx, by, bw, bh;  // bordered tile; the origin may be negative, the extent may pass the band
    };

    virtual ~IDenoiseContext() = default;

    // How many contexts of this kind the manager creates.
    virtual int getContextsNum() { return 1; }
    // Computes the band's tiles, then runs work once on the calling thread.
    virtual void process(int width, int height, const std::function<void()>& work);
    virtual void prepare_denoise(int bw, int bh) = 0;
    // Groups similar patches of image, which holds the guide tile.
    virtual void blocks_match(float threshold) = 0;
    // Denoises image in place with the groups found last.
    virtual void apply_denoise(float sigma, float amount) = 0;
    virtual std::string get_name() = 0;
    // The default split: tiles of at most tileWidth x tileHeight, in row-major order.
    virtual void get_tiles(int width, int height);

    // Positions start, start + step, ... below a - start, closed by a - start - 1.
    void ind_initialize(std::vector<unsigned>& grid, unsigned a, unsigned start, unsigned step);

    double performance = -1.0;  // bordered pixels per millisecond of the last tile; < 0: not measured
    int patchSize = 8;
    int borderSize = 16;
    int stepSize = 5;
    int matchesNum = 16;
    float sigma = 0.010588235f;  // 2.7 / 255
    int patchArea = 64;
    int stackSize = 1024;
    int width = 0, height = 0;
    std::vector<float> image;
    std::vector<tile_t> tiles;
    int tileWidth = 512, tileHeight = 512;
    int borderedWidth = 544, borderedHeight = 544;
};

using DenoiseContextPtr = std::shared_ptr<IDenoiseContext>;
