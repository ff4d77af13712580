#include "denoise/opencl/cl_sources.h"

#include <cstdio>
#include <map>

#include "denoise/cpu/denoise_cpu_kernel.h"

namespace {

// Shared by the programs: no fused multiply-add, so that the results follow the CPU kernels.
const char* kPrelude = "#pragma OPENCL FP_CONTRACT OFF\n";

// The transforms of the group filter (the Kaiser window is the CPU kernels' table, see
// kaiserTable below).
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

const char* kZeroMem = R"CL(
__kernel void zero_mem(int n, int h, __global float* accum) {
    int x = get_global_id(0), y = get_global_id(1);
    if (x < n && y < h) accum[(size_t)y * n + x] = 0.0f;
}
)CL";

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

const char* kBlocksMatch = R"CL(
// One 8 x 8 work-group per reference; references at 8 + 5 g in each direction.
__kernel void blocks_match(__global const float* image, int w, int h, float threshold, __global uint* matches) {
    __local float dist[256];
    int gx = get_group_id(0), gy = get_group_id(1);
    int nx = (w - 16) / 5;
    match_group(image, w, h, 8 + 5 * gx, 8 + 5 * gy, matches + ((size_t)gy * nx + gx) * 16, dist);
}
)CL";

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

const char* kBoxBlur = R"CL(
// A box of 2 radius + 1 rows down each column, over the rows inside the image: one work item
// per column, a running sum down the column.
__kernel void BoxColumns(__global const float4* src, __global float4* dst, int width, int height, int radius) {
    int x = get_global_id(0);
    if (x >= width) return;
    int r = max(radius, 0);
    float4 sum = (float4)(0.0f);
    int count = 0;
    for (int y = 0; y <= r && y < height; ++y) {
        sum += src[(size_t)y * width + x];
        ++count;
    }
    for (int y = 0; y < height; ++y) {
        dst[(size_t)y * width + x] = sum / (float)count;
        int add = y + r + 1, drop = y - r;
        if (add < height) {
            sum += src[(size_t)add * width + x];
            ++count;
        }
        if (drop >= 0) {
            sum -= src[(size_t)drop * width + x];
            --count;
        }
    }
}
)CL";

// The CPU kernels' Kaiser window as an OpenCL constant, so that both read one table.
std::string kaiserTable() {
    std::string text = "__constant float kaiser_window[64] = {";
    char value[32];
    for (int i = 0; i < 64; ++i) {
        std::snprintf(value, sizeof value, "%s%.9gf", i ? ", " : "", double(kaiser_window[i]));
        text += value;
    }
    return text + "};\n";
}

}  // namespace

std::optional<std::string> clProgramSource(const std::string& resource) {
    static const std::map<std::string, std::string> sources = {
        {"zero_mem_cl_source", std::string(kPrelude) + kZeroMem},
        {"blocks_match_wht_cl_source", std::string(kPrelude) + kMatchGroup + kBlocksMatch},
        {"denoise_stack_wht_cl_source", std::string(kPrelude) + kaiserTable() + kTransforms + kDenoiseStackWht},
        {"aggregate_cl_source", std::string(kPrelude) + kAggregate},
        {"box_blur_cl_source", std::string(kPrelude) + kBoxBlur},
    };
    const auto found = sources.find(resource);
    if (found == sources.end()) return std::nullopt;
    return found->second;
}
