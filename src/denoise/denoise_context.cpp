/*
 * Splits a band into near-equal bordered tiles before running the caller's work once, and lays out
 * patch positions along one axis.
 */
#include "denoise/denoise_context.h"

#include <cmath>

void IDenoiseContext::process(int w, int h, const std::function<void()>& work) {
    get_tiles(w, h);
    work();
}

void IDenoiseContext::get_tiles(int w, int h) {
    tiles.clear();
    const int nx = static_cast<int>(std::ceil(static_cast<float>(w) / static_cast<float>(tileWidth)));
    const int ny = static_cast<int>(std::ceil(static_cast<float>(h) / static_cast<float>(tileHeight)));
    for (int r = 0; r < ny; ++r) {
        // With h = 1025 and tileHeight 512, rows start at 0, 341 and 683; each ends where the next
        // begins.
        const int y0 = static_cast<int>(int64_t(r) * h / ny);
        const int th = static_cast<int>(int64_t(r + 1) * h / ny) - y0;
        for (int c = 0; c < nx; ++c) {
            const int x0 = static_cast<int>(int64_t(c) * w / nx);
            const int tw = static_cast<int>(int64_t(c + 1) * w / nx) - x0;
            tiles.push_back({x0, y0, tw, th, x0 - borderSize, y0 - borderSize, tw + 2 * borderSize, th + 2 * borderSize});
        }
    }
}

void IDenoiseContext::ind_initialize(std::vector<unsigned>& grid, unsigned a, unsigned start, unsigned step) {
    grid.clear();
    // Needs a >= start, or the unsigned bound wraps. a = 125, start = 8, step = 5 ends at 113,
    // then 116 closes the grid.
    for (unsigned p = start; p < a - start; p += step) grid.push_back(p);
    const unsigned last = a - start - 1;
    if (!grid.empty() && grid.back() < last) grid.push_back(last);
}
