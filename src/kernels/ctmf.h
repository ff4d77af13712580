#pragma once
// Square median filter on 8-bit images in constant time per sample (Perreault and Hebert,
// "Median Filtering in Constant Time", 2007): one two-level histogram per column.
#include <cstdint>
#include <vector>

// dst = median of the (2r+1)x(2r+1) window around each sample (edges repeated), every one of
// the cn interleaved channels on its own. Sample (x, y, c) lies at step*y + cn*x + c. The
// column histograms of one stripe are sized to memsize bytes so that they stay in cache.
// Throws gw::PreconditionError on bad arguments and std::bad_alloc when the histograms cannot
// be allocated (dst is then incomplete).
void ctmf(const unsigned char* src, unsigned char* dst, int width, int height, int src_step, int dst_step, int r,
          int cn, uint64_t memsize);

namespace ctmf_detail {

// One vertical stripe: its first image column, width and whether it touches an image edge.
struct Stripe {
    int first;
    int width;
    bool padLeft;
    bool padRight;
};

// Stripes that cover an image of the given width with overlaps of 2r columns.
std::vector<Stripe> stripes(int width, int r, uint64_t memsize);

}  // namespace ctmf_detail

// Rows [first, end) of ctmf's result for radius 1 to 3 on the calling thread, for callers that
// filter bands of rows themselves; dst holds row `first`. Any width and height of at least one
// pixel.
void ctmfRows(const unsigned char* src, int width, int height, int src_step, int r, int cn, int first, int end,
              unsigned char* dst, int dst_step);
