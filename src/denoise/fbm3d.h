#pragma once
// Fast block-matching denoiser: every pixel is a reference; its nearest patches among 36
// sparse offsets are filtered together (8 x 8 DCT in each patch, Walsh-Hadamard across the
// group, hard threshold) and averaged back with a weight that falls with the patch distance.

// Writes R, G, B of dst (alpha is not written). Images under 3 pixels a side are copied.
// Patches are read from the source as needed and the accumulator is the only image-sized
// buffer (16 bytes a pixel).
extern "C" void fbm3d_denoise(const float* src, float* dst, int width, int height, float amount);
