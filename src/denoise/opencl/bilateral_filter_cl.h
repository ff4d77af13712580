#pragma once
// A bilateral filter of a gray plane as an OpenCL kernel.

// dst = the result of the kernel "bilateral_filter" (arguments: input buffer, output buffer,
// width, height; one work item per pixel, the global size rounded up to the work-group size)
// built from the OpenCL source file at sourcePath, on a context of its own on the first GPU
// (the first device when there is none). Each failure prints its line on standard output and
// answers false with dst untouched. A null or empty path runs the program's own bilateral
// kernel on the engine's context instead.
extern "C" bool bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* sourcePath);
