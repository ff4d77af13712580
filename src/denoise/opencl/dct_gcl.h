#pragma once
// The 8 x 8 DCT of every patch position of a gray plane on the engine's OpenCL context, and
// its CPU forms. Coefficients of the patch with top-left corner (x, y) are 64 floats at
// (y * width + x) * 64, row-major.

// Forward DCT of the patch at (x, y) when x < width - 8 and y < height - 8; else nothing.
void DCT2D8x8(int x, int y, const float* source, float* destination, unsigned width, unsigned height);
// Inverse DCT of block i in place when i < count.
void iDCT2D8x8(int i, float* blocks, unsigned count);
void GW_iDCT8x8(float* blocks, int count);
// Every position on the device; positions without a whole patch get zeros. False, with the
// destination untouched, when the context is invalid or a call failed.
bool GW_DCT8x8(const float* source, float* destination, int width, int height);
