#pragma once
// Block-matching helpers on the engine's OpenCL context, over lists of reference positions:
// the kernels run on the grid of nx x ny pairs (xs[i], ys[j]) of a gray plane, and the result of
// pair (i, j) starts at element (j * nx + i) times its length. A position is a patch's top-left
// corner, truncated and clamped into the plane. Both answer false, with their outputs
// untouched, when an argument is out of range, the context is invalid or an OpenCL call failed.

class GWCLContext;

// output: q + 1 floats a pair: the number k of the q nearest 8 x 8 patches within p pixels of the
// reference (distance: the mean of the 64 squared differences; farther than f: left out; ties to
// the patch met first in row order, the reference itself being one at distance 0), then their k
// distances in rising order and -1 for the rest; q at most 64. Planes under 8 x 8 have no
// patch (k = 0).
bool patches_gcl(const float* xs, const float* ys, int nx, int ny, const float* plane, int width, int height, int p,
                 int q, float* output, float f);
// patch: the s x s patch at each reference position; smooth: the same patch of the plane
// smoothed by a (2p + 1)^2 box (p <= 0: unsmoothed). Samples outside the plane take the nearest
// edge. s and p at most 4096.
bool precompute_BM2_gcl(const float* xs, const float* ys, int nx, int ny, const float* plane, int width, int height,
                        int s, int p, float* patch, float* smooth);

// The same on a given context.
bool patches_gcl_on(GWCLContext& context, const float* xs, const float* ys, int nx, int ny, const float* plane,
                    int width, int height, int p, int q, float* output, float f);
bool precompute_BM2_gcl_on(GWCLContext& context, const float* xs, const float* ys, int nx, int ny, const float* plane,
                           int width, int height, int s, int p, float* patch, float* smooth);
