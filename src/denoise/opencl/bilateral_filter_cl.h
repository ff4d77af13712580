#pragma once
// A bilateral filter of a gray plane on the engine's OpenCL context.

// dst = the filtered plane. The kernel is the one embedded in the program: a kernel file
// named by the caller is not compiled (it would run as native code), so sourcePath is only
// reported. False, with dst untouched, when the context is invalid or a call failed.
extern "C" bool bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* sourcePath);
