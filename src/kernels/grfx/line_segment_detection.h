#pragma once
// Line segments of float images, through the LSD detector with an angle tolerance of
// 11.25° × angleFactor.

// Each returns the number of segments. When segments is given it receives a malloc'd
// array of count × 5 doubles (x1, y1, x2, y2, width per segment) that the caller frees.
// Throws grfx::LSDError when the detection fails (for example an image of width or
// height below 2, which the sub-sampling reduces to nothing).
int line_segment_detection_gray(const float* gray, int width, int height, double** segments, float angleFactor);
int line_segment_detection_argb(const float* argb, int width, int height, double** segments, float angleFactor);
