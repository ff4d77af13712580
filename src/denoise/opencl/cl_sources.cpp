/*
 * Keeps the OpenCL C programs as text fragments and joins them into one complete source per
 * resource name. Two denoising paths share the matcher and the group filter: denoise_stack_wht
 * transforms, filters and accumulates in one kernel, while the DCT path goes through _patches,
 * DCT8x8, denoise_stack, IDCT8x8 and apply_stack. They agree on layouts: 16 patch positions y * w
 * + x per reference with the reference first, and an accumulator of interleaved value and weight
 * sums. That accumulator must be zeroed before the first addition and is divided out by aggregate
 * after the last.
 */
#include "denoise/opencl/cl_sources.h"

#include <cstdio>
#include <map>

#include "denoise/cpu/denoise_cpu_kernel.h"

namespace {

// Shared by the programs: no fused multiply-add, so that the results follow the CPU kernels.
const char* kPrelude = "#pragma OPENCL FP_CONTRACT OFF\n";

// The transforms of the group filter (the Kaiser window and the DCT basis are the CPU kernels'
// tables, see constantTable below).
const char* kTransforms = R"CL(
void fwht16(float* v) {
    for (int h = 1; h < 16; h <<= 1)
        for (int i = 0; i < 16; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

// Hard threshold across the group; coefficient 0 of the group's mean always survives.
void filter_group(float* v, float thr2, int dc) {
    fwht16(v);
    for (int i = 0; i < 16; ++i)
        if (!(dc && i == 0) && !(thr2 < v[i] * v[i])) v[i] = 0.0f;
    fwht16(v);
    for (int i = 0; i < 16; ++i) v[i] *= 0.0625f;
}

void walsh8_line(__local float* v, int stride) {
    float t[8];
    for (int i = 0; i < 8; ++i) t[i] = v[i * stride];
    for (int h = 1; h < 8; h <<= 1)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                float a = t[j], b = t[j + h];
                t[j] = a + b;
                t[j + h] = a - b;
            }
    const int rev[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) v[i * stride] = t[rev[i]] / 2.828427f;
}
)CL";

// The accumulating kernels add to what the buffer holds, so it has to be cleared first. n counts
// floats in a row, not pixels: for the interleaved value and weight pairs of a plane 100 pixels
// wide, 200 floats per row must be covered. Items beyond n or h do nothing, which allows a launch
// size that was rounded up.
const char* kZeroMem = R"CL(
__kernel void zero_mem(int n, int h, __global float* accum) {
    int x = get_global_id(0), y = get_global_id(1);
    if (x < n && y < h) accum[(size_t)y * n + x] = 0.0f;
}
)CL";

// Each pixel p owns two floats, the weighted sum at 2 p and the sum of weights at 2 p + 1; sums of
// 30 and 1.5 give 20. The image is updated in place, so it must already hold usable values for the
// pixels with no weight.
const char* kAggregate = R"CL(
// Pixels that no patch reached keep their value instead of becoming 0/0.
__kernel void aggregate(int w, int h, __global const float* accum, __global float* image) {
    int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h) return;
    size_t p = (size_t)y * w + x;
    float weight = accum[2 * p + 1];
    if (weight > 0.0f) image[p] = accum[2 * p] / weight;
}
)CL";

// The ranking of the CPU matcher: the 15 candidates first by distance, then by scan order
// (four bands of four rows; columns left to right, each column's rows top to bottom).
// Candidates whose patch would leave the tile take no part.
const char* kMatchGroup = R"CL(
void match_group(__global const float* image, int w, int h, int X, int Y, __global uint* group,
                 __local float* dist) {
    int l = get_local_id(1) * 8 + get_local_id(0);
    uint self = (uint)Y * (uint)w + (uint)X;
    for (int q = 0; q < 4; ++q) {
        int i = q * 64 + l;
        int dx = (l >> 2) - 8, dy = 4 * q + (l & 3) - 8;
        int x = X + dx, y = Y + dy;
        float d = INFINITY;
        if (x >= 0 && y >= 0 && x + 8 <= w && y + 8 <= h) {
            d = 0.0f;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    float e = image[(size_t)(Y + r) * w + X + c] - image[(size_t)(y + r) * w + x + c];
                    d += e * e;
                }
        }
        dist[i] = d;
    }
    if (l < 16) group[l] = self;
    barrier(CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE);
    for (int q = 0; q < 4; ++q) {
        int i = q * 64 + l;
        float d = dist[i];
        if (isinf(d)) continue;
        int rank = 0;
        for (int j = 0; j < 256 && rank < 15; ++j) {
            float e = dist[j];
            if (e < d || (e == d && j < i)) ++rank;
        }
        if (rank < 15) {
            int dx = (l >> 2) - 8, dy = 4 * q + (l & 3) - 8;
            group[1 + rank] = (uint)(Y + dy) * (uint)w + (uint)(X + dx);
        }
    }
}
)CL";

// With w = 116 the grid has (116 - 16) / 5 = 20 columns, at x = 8 to 103. Offsets run from -8 to
// 7, so no candidate starts left of or above the tile, and those too far right or down are skipped
// by match_group. Slot 0 holds the reference, which is also a candidate at distance 0 and so
// normally appears again among the 15 others. The group indices are not checked against the grid:
// a launch with more than nx groups across would write into the next row's entries.
const char* kBlocksMatch = R"CL(
// One 8 x 8 work-group per reference; references at 8 + 5 g in each direction.
__kernel void blocks_match(__global const float* image, int w, int h, float threshold, __global uint* matches) {
    __local float dist[256];
    int gx = get_group_id(0), gy = get_group_id(1);
    int nx = (w - 16) / 5;
    match_group(image, w, h, 8 + 5 * gx, 8 + 5 * gy, matches + ((size_t)gy * nx + gx) * 16, dist);
}
)CL";

// Passes are needed because groups add to the accumulator without atomics. Matches start 8 pixels
// before to 7 after their reference and are 8 wide, a span of 23, so references 25 apart never
// touch the same pixel; k and j from 0 to 4 reach all references in 25 passes. The 16 patches have
// 128 lines, so each of the 64 items transforms two per direction. The scaled 8-point transform is
// its own inverse, which is why the second round restores pixels. The barrier after each patch
// matters because patches of one group may overlap.
const char* kDenoiseStackWht = R"CL(
// One pass (k, j): references gx = k + 5 p, gy = j + 5 q, one 8 x 8 work-group each. Their
// accumulator windows lie 25 pixels apart; inside a group the patches are added one by one.
__kernel void denoise_stack_wht(int k, int j, __global const uint* matches, __global const float* image,
                                __global float* accum, int w, int h, float thr2) {
    __local float patches[16 * 64];
    int lx = get_local_id(0), ly = get_local_id(1), l = ly * 8 + lx;
    int gx = k + 5 * get_group_id(0), gy = j + 5 * get_group_id(1);
    int nx = (w - 16) / 5;
    __global const uint* group = matches + ((size_t)gy * nx + gx) * 16;
    for (int m = 0; m < 16; ++m) patches[m * 64 + l] = image[group[m] + (size_t)ly * w + lx];
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int pass = 0; pass < 2; ++pass) {
        for (int job = l; job < 128; job += 64) walsh8_line(patches + (job >> 3) * 64 + (job & 7) * 8, 1);
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int job = l; job < 128; job += 64) walsh8_line(patches + (job >> 3) * 64 + (job & 7), 8);
        barrier(CLK_LOCAL_MEM_FENCE);
        if (pass == 0) {
            float v[16];
            for (int m = 0; m < 16; ++m) v[m] = patches[m * 64 + l];
            filter_group(v, thr2, l == 0);
            for (int m = 0; m < 16; ++m) patches[m * 64 + l] = v[m];
            barrier(CLK_LOCAL_MEM_FENCE);
        }
    }
    float K = kaiser_window[l];
    for (int m = 0; m < 16; ++m) {
        size_t p = group[m] + (size_t)ly * w + lx;
        accum[2 * p] += patches[m * 64 + l] * K;
        accum[2 * p + 1] += K;
        barrier(CLK_GLOBAL_MEM_FENCE);
    }
}
)CL";

// Columns are independent, so no barriers are needed. At x = 0 with radius 2 in a large image, the
// window holds 3 columns, and at y = 0 also 3 rows, so the sum is divided by 9. The result is
// written before the window moves: row y + r + 1 enters and row y - r leaves to form the window
// for y + 1. Row y itself is always inside, so count never reaches zero. A negative radius acts as
// 0 and copies the image.
const char* kBoxBlur = R"CL(
// A box of (2 radius + 1) x (2 radius + 1) pixels averaged over its part inside the image: one
// work item per column keeps the window's sum as it moves down, adding the row that enters and
// dropping the one that leaves.
float4 box_row_sum(__global const float4* src, int width, int y, int x0, int x1) {
    float4 sum = (float4)(0.0f);
    for (int x = x0; x <= x1; ++x) sum += src[(size_t)y * width + x];
    return sum;
}

__kernel void BoxColumns(__global const float4* src, __global float4* dst, int width, int height, int radius) {
    int x = get_global_id(0);
    if (x >= width) return;
    int r = max(radius, 0);
    int x0 = max(x - r, 0), x1 = min(x + r, width - 1);
    float columns = (float)(x1 - x0 + 1);
    float4 sum = (float4)(0.0f);
    int count = 0;
    for (int y = 0; y <= r && y < height; ++y) {
        sum += box_row_sum(src, width, y, x0, x1);
        ++count;
    }
    for (int y = 0; y < height; ++y) {
        dst[(size_t)y * width + x] = sum / ((float)count * columns);
        int add = y + r + 1, drop = y - r;
        if (add < height) {
            sum += box_row_sum(src, width, add, x0, x1);
            ++count;
        }
        if (drop >= 0) {
            sum -= box_row_sum(src, width, drop, x0, x1);
            --count;
        }
    }
}
)CL";

// The positions come from the lists xs and ys instead of a formula, so a reference may sit right
// at the border. Its own patch must still lie inside the tile, x at most w - 8 and y at most h -
// 8, because match_group tests the candidates' bounds but not the reference's. Slots that find no
// candidate keep the reference's position. As in blocks_match, the launch must be exactly nx by ny
// groups of 8 x 8 items.
const char* kPatches = R"CL(
// The matcher on the CPU context's grids: one 8 x 8 work-group per reference.
__kernel void _patches(__global const uint* xs, __global const uint* ys, int nx, int ny,
                       __global const float* image, int w, int h, float threshold, __global uint* matches) {
    __local float dist[256];
    int gx = get_group_id(0), gy = get_group_id(1);
    match_group(image, w, h, (int)xs[gx], (int)ys[gy], matches + ((size_t)gy * nx + gx) * 16, dist);
}
)CL";

// The first dimension counts eight items per position: item 85 handles x = 10, u = 5. The output
// has 64 floats for each pixel position, with vertical frequency u selecting the row and
// horizontal frequency v the column. The last position computed is w - 8, whose patch ends at the
// image's last column; entries past it are not written. Matched patches lie wholly inside the
// tile, so denoise_stack does not read those entries. The row sums are recomputed for each u,
// which spares the items any exchange of data.
const char* kDct = R"CL(
// The DCT of every patch inside the tile: 8 work items per position, one per vertical
// frequency u, each summing in the CPU kernel's order (row transforms first).
__kernel void DCT8x8(__global const float* image, __global float* dct, int w, int h) {
    int i = get_global_id(0), y = get_global_id(1);
    int x = i >> 3, u = i & 7;
    if (x > w - 8 || y > h - 8) return;
    __global float* out = dct + ((size_t)y * w + x) * 64;
    for (int v = 0; v < 8; ++v) {
        float s = 0.0f;
        for (int t = 0; t < 8; ++t) {
            __global const float* row = image + (size_t)(y + t) * w + x;
            float r = 0.0f;
            for (int k = 0; k < 8; ++k) r += dct_basis[v * 8 + k] * row[k];
            s += dct_basis[u * 8 + t] * r;
        }
        out[u * 8 + v] = s;
    }
}
)CL";

// Produces the same coefficient layout as DCT8x8, vertical frequency times 8 plus horizontal
// frequency, so either can feed denoise_stack. One item keeps all 64 row sums in private memory
// and uses them again for the columns: 1024 multiplications per patch, against 4608 when eight
// separate items each recompute them. The launch is therefore one item per pixel position, not
// eight.
const char* kDctAt = R"CL(
// The per-position form: one work item per patch position, rows then columns as the host's
// 8 x 8 DCT does. Positions inside the image without a whole patch get zeros, so that the
// coefficient array never holds memory nobody wrote.
__kernel void DCT2D8x8_new(__global const float* image, __global float* dct, int w, int h) {
    int x = get_global_id(0), y = get_global_id(1);
    if (x >= w || y >= h) return;
    __global float* out = dct + ((size_t)y * w + x) * 64;
    if (x >= w - 8 || y >= h - 8) {
        for (int i = 0; i < 64; ++i) out[i] = 0.0f;
        return;
    }
    float rows[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            float s = 0.0f;
            for (int n = 0; n < 8; ++n) s += image[(size_t)(y + r) * w + x + n] * dct_basis[k * 8 + n];
            rows[r * 8 + k] = s;
        }
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 8; ++k) {
            float s = 0.0f;
            for (int r = 0; r < 8; ++r) s += rows[r * 8 + c] * dct_basis[k * 8 + r];
            out[k * 8 + c] = s;
        }
}
)CL";

// All 512 input values are copied to local memory before the barrier, so in and out may be the
// same buffer. The local size must be 64 by 1, and patchesPerRow a multiple of 8, or a row's last
// group would reach into the next row. With 20 references of 16 patches a row has 320 patches;
// group 2 of row 1 starts at (320 + 16) * 64 = 21504. The basis table is the forward one with its
// indices swapped: vertical frequencies are summed first, then horizontal ones.
const char* kIdct = R"CL(
// In place on 64-value patches, 8 patches per work-group, one work item per output row.
__kernel void IDCT8x8(__global float* in, __global float* out, int patchesPerRow, int rows) {
    __local float patches[8 * 64];
    int lid = get_local_id(0), p = lid >> 3, s = lid & 7;
    size_t first = ((size_t)get_global_id(1) * patchesPerRow + (get_group_id(0) * 8)) * 64;
    for (int i = lid; i < 512; i += 64) patches[i] = in[first + i];
    barrier(CLK_LOCAL_MEM_FENCE);
    __local const float* X = patches + p * 64;
    float t[8];
    for (int v = 0; v < 8; ++v) {
        float a = 0.0f;
        for (int u = 0; u < 8; ++u) a += dct_basis[u * 8 + s] * X[u * 8 + v];
        t[v] = a;
    }
    for (int c = 0; c < 8; ++c) {
        float a = 0.0f;
        for (int v = 0; v < 8; ++v) a += dct_basis[v * 8 + c] * t[v];
        out[first + p * 64 + s * 8 + c] = a;
    }
}
)CL";

// Items share nothing, so there is no barrier: each gathers one coefficient from the 16 matched
// patches, filters across them and writes it back. The factor 4 is the gain of the unscaled
// 16-point transform on noise, the square root of 16: sigma 5 and a = 2 give a threshold of 40,
// compared as 1600 against the squared value. A reference's stack takes 16 * 64 = 1024 floats.
// Without the size_t cast, group[m] * 64 would wrap in 32 bits from position 67108864 on.
const char* kDenoiseStack = R"CL(
// One work-group per reference, one work item per coefficient; aux and ones are not read.
__kernel void denoise_stack(__global const uint* xs, __global const uint* ys, int nx, int ny,
                            __global const uint* matches, __global float* stacks, __global float* aux,
                            __global const float* dct, __global const float* ones, int w, int h, float sigma,
                            float a) {
    int c = get_local_id(1) * 8 + get_local_id(0);
    size_t r = (size_t)get_group_id(1) * nx + get_group_id(0);
    __global const uint* group = matches + r * 16;
    float thr = 4.0f * sigma * a;
    float v[16];
    for (int m = 0; m < 16; ++m) v[m] = dct[(size_t)group[m] * 64 + c];
    filter_group(v, thr * thr, c == 0);
    for (int m = 0; m < 16; ++m) stacks[r * 1024 + m * 64 + c] = v[m];
}
)CL";

// Slot 0 of a group is never overwritten by the matcher, so dividing it by w gives the reference's
// row and the remainder its column. If a closing row lies 2 pixels after its predecessor, it is 22
// from the row five steps back, less than the 23 pixels a group's patches can span, so it cannot
// share a pass. The early returns depend on group indices alone, so a whole work-group leaves
// together and none waits at a barrier. apply_stack_closing must run as a single 8 x 8 work-group;
// a second one would add the same references again.
const char* kApplyStack = R"CL(
void add_group(__global const uint* group, __global const float* stack, int w, __global float* accum) {
    int l = get_local_id(1) * 8 + get_local_id(0);
    float K = kaiser_window[l];
    for (int m = 0; m < 16; ++m) {
        size_t p = group[m] + (size_t)(l >> 3) * w + (l & 7);
        accum[2 * p] += stack[m * 64 + l] * K;
        accum[2 * p + 1] += K;
        barrier(CLK_GLOBAL_MEM_FENCE);
    }
}

// A closing grid row (or column) lies 1 to 4 pixels after its predecessor, so its windows
// overlap those of the row five steps before it in the same pass: it is added afterwards by
// apply_stack_closing, one reference at a time.
int closing_row(__global const uint* matches, int nx, int ny, int w) {
    if (ny < 2) return -1;
    uint last = matches[(size_t)(ny - 1) * nx * 16] / (uint)w, prev = matches[(size_t)(ny - 2) * nx * 16] / (uint)w;
    return last - prev < 5 ? ny - 1 : -1;
}

int closing_column(__global const uint* matches, int nx, int w) {
    if (nx < 2) return -1;
    uint last = matches[(size_t)(nx - 1) * 16] % (uint)w, prev = matches[(size_t)(nx - 2) * 16] % (uint)w;
    return last - prev < 5 ? nx - 1 : -1;
}

__kernel void apply_stack(int k, int j, int nx, int ny, __global const uint* matches, __global const float* stacks,
                          __global float* aux, int w, int h, __global float* accum) {
    int xi = k + 5 * get_group_id(0), yi = j + 5 * get_group_id(1);
    if (xi >= nx || yi >= ny) return;
    if (yi == closing_row(matches, nx, ny, w) || xi == closing_column(matches, nx, w)) return;
    size_t r = (size_t)yi * nx + xi;
    add_group(matches + r * 16, stacks + r * 1024, w, accum);
}

__kernel void apply_stack_closing(int nx, int ny, __global const uint* matches, __global const float* stacks, int w,
                                  __global float* accum) {
    int row = closing_row(matches, nx, ny, w), column = closing_column(matches, nx, w);
    for (int yi = 0; yi < ny; ++yi)
        for (int xi = 0; xi < nx; ++xi)
            if (yi == row || xi == column) {
                size_t r = (size_t)yi * nx + xi;
                add_group(matches + r * 16, stacks + r * 1024, w, accum);
            }
}
)CL";

// The CPU kernels' Kaiser window as an OpenCL constant, so that both read one table.
std::string constantTable(const char* name, const float* values) {
    // Reads exactly 64 values, an 8 x 8 table, and yields a declaration that must come before the
    // kernels using it.
    std::string text = std::string("__constant float ") + name + "[64] = {";
    char value[32];
    for (int i = 0; i < 64; ++i) {
        // Nine significant digits are enough to bring a float back to the same bits. An entry
        // takes at most 18 characters with separator and suffix, well within the buffer.
        std::snprintf(value, sizeof value, "%s%.9gf", i ? ", " : "", double(values[i]));
        text += value;
    }
    return text + "};\n";
}

// The name given here is the identifier the kernel texts use, so the two must change together.
std::string kaiserTable() { return constantTable("kaiser_window", kaiser_window); }
// The CPU kernels' DCT basis, to the bit.
std::string dctTable() { return constantTable("dct_basis", dct_basis()); }

// The block-matching helpers on lists of reference positions: one work item for each pair
// (xs[i], ys[j]); a position is a patch's top-left corner, truncated and clamped into the
// plane. Items past nx or ny write nothing.
const char* kPatchLists = R"CL(
// The q nearest 8 x 8 patches of the reference within p pixels in each direction (distance:
// the mean of the 64 squared differences), those farther than f left out, ties to the
// candidate met first in row order (the reference itself is one, at distance 0). out: the
// number kept, then their distances in rising order, -1 past the number; pos, the same
// layout: the kept patches' positions y * w + x. q is at most PATCHES_MAX_Q: the lists are
// kept in private memory, since the outputs are write-only.
#define PATCHES_MAX_Q 64
__kernel void patches(__global const float* xs, __global const float* ys, int nx, int ny,
                      __global const float* plane, int w, int h, int p, int q, float f,
                      __global float* out, __global float* pos) {
    int i = get_global_id(0), j = get_global_id(1);
    if (i >= nx || j >= ny) return;
    float dist[PATCHES_MAX_Q];
    float at[PATCHES_MAX_Q];
    int k = 0;
    if (w >= 8 && h >= 8 && q > 0) {
        int rx = clamp((int)xs[i], 0, w - 8), ry = clamp((int)ys[j], 0, h - 8);
        for (int cy = max(ry - p, 0); cy <= min(ry + p, h - 8); ++cy)
            for (int cx = max(rx - p, 0); cx <= min(rx + p, w - 8); ++cx) {
                float d = 0.0f;
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        float e = plane[(size_t)(ry + r) * w + rx + c] - plane[(size_t)(cy + r) * w + cx + c];
                        d += e * e;
                    }
                d *= 0.015625f;
                if (!(d <= f) || (k == q && !(d < dist[q - 1]))) continue;
                int m = k < q ? k++ : q - 1;
                for (; m > 0 && dist[m - 1] > d; --m) {
                    dist[m] = dist[m - 1];
                    at[m] = at[m - 1];
                }
                dist[m] = d;
                at[m] = (float)((size_t)cy * w + cx);
            }
    }
    size_t base = ((size_t)j * nx + i) * (size_t)(q + 1);
    out[base] = (float)k;
    pos[base] = (float)k;
    for (int m = 0; m < q; ++m) {
        out[base + 1 + m] = m < k ? dist[m] : -1.0f;
        pos[base + 1 + m] = m < k ? at[m] : -1.0f;
    }
}

// The s x s patch at the reference position (patch) and the same patch of the plane smoothed
// by a (2p + 1)^2 box (smooth), the form a second matching pass compares; samples outside the
// plane take the nearest edge, p <= 0 smooths nothing.
__kernel void precompute_BM2(__global const float* xs, __global const float* ys, int nx, int ny,
                             __global const float* plane, int w, int h, int s, int p,
                             __global float* patch, __global float* smooth) {
    int i = get_global_id(0), j = get_global_id(1);
    if (i >= nx || j >= ny) return;
    size_t base = ((size_t)j * nx + i) * (size_t)s * s;
    int rx = clamp((int)xs[i], 0, w - 1), ry = clamp((int)ys[j], 0, h - 1);
    int b = max(p, 0);
    float norm = 1.0f / (float)((2 * b + 1) * (2 * b + 1));
    for (int r = 0; r < s; ++r)
        for (int c = 0; c < s; ++c) {
            int y = min(ry + r, h - 1), x = min(rx + c, w - 1);
            float sum = 0.0f;
            for (int dy = -b; dy <= b; ++dy)
                for (int dx = -b; dx <= b; ++dx)
                    sum += plane[(size_t)clamp(y + dy, 0, h - 1) * w + clamp(x + dx, 0, w - 1)];
            patch[base + (size_t)r * s + c] = plane[(size_t)y * w + x];
            smooth[base + (size_t)r * s + c] = sum * norm;
        }
}
)CL";

// The divisors are twice the squared sigmas: 2 * 2 * 2 = 8 and 2 * 0.1 * 0.1 = 0.02. A neighbour 2
// pixels away that differs by 0.1 gets exp(-0.5 - 0.5), about 0.37. The centre always weighs 1, so
// for finite input the final division cannot be by zero. Since the intensity sigma is absolute, a
// plane scaled to 0..255 would hardly be smoothed. Past the border the nearest edge pixel is
// repeated.
const char* kBilateral = R"CL(
// A bilateral filter of a gray plane: Gaussian in space (sigma 2 px, radius 5) and in
// intensity (sigma 0.1); one work item per pixel, items past the plane write nothing.
__kernel void bilateral_filter(__global const float* in, __global float* out, int w, int h) {
    size_t i = get_global_id(0);
    if (i >= (size_t)w * h) return;
    int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
    float centre = in[i], sum = 0.0f, weights = 0.0f;
    for (int dy = -5; dy <= 5; ++dy) {
        int yy = clamp(y + dy, 0, h - 1);
        for (int dx = -5; dx <= 5; ++dx) {
            float v = in[(size_t)yy * w + clamp(x + dx, 0, w - 1)];
            float d = v - centre;
            float k = exp(-(float)(dx * dx + dy * dy) / 8.0f - d * d / 0.02f);
            sum += k * v;
            weights += k;
        }
    }
    out[i] = sum / weights;
}
)CL";

}  // namespace

// Hands out a copy, so a caller may alter the text without affecting later lookups. An unknown
// name gives nullopt, not an empty program.
std::optional<std::string> clProgramSource(const std::string& resource) {
    static const std::map<std::string, std::string> sources = {
        {"zero_mem_cl_source", std::string(kPrelude) + kZeroMem},
        {"blocks_match_wht_cl_source", std::string(kPrelude) + kMatchGroup + kBlocksMatch},
        {"denoise_stack_wht_cl_source", std::string(kPrelude) + kaiserTable() + kTransforms + kDenoiseStackWht},
        {"aggregate_cl_source", std::string(kPrelude) + kAggregate},
        {"box_blur_cl_source", std::string(kPrelude) + kBoxBlur},
        {"_patches_cl_source", std::string(kPrelude) + kMatchGroup + kPatches},
        {"dct_cl_source", std::string(kPrelude) + dctTable() + kDct + kDctAt},
        {"denoise_stack_cl_source", std::string(kPrelude) + kaiserTable() + kTransforms + kDenoiseStack},
        {"apply_stack_cl_source", std::string(kPrelude) + kaiserTable() + kApplyStack},
        {"idct_cl_source", std::string(kPrelude) + dctTable() + kIdct},
        {"bilateral_filter_cl_source", std::string(kPrelude) + kBilateral},
        {"patches_cl_source", std::string(kPrelude) + kPatchLists},
    };
    const auto found = sources.find(resource);
    if (found == sources.end()) return std::nullopt;
    return found->second;
}
