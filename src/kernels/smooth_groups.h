#pragma once
// Smart-tone estimates: how strongly the smart-tone operator should brighten a photo,
// judged on a small copy (at most 512 × 512) of it, and the superpixel region labelling
// they share.

// Amount in [0, 1] from the straight edges that stay visible when the gray image is pushed
// through a range of exposure curves; scale is not used. 0 when maxAmount ≤ 0 and when the
// line-segment detection fails (no estimate).
float estimateSmartToneLSD(const float* argb, int width, int height, float scale, float maxAmount);

// Weighted mean over superpixel regions of the smart-tone amount that brings each region's
// cumulative luminance histogram best under its fitted straight line; 0 when
// maxAmount ≤ 0, otherwise at least 0 and below maxAmount. scale goes to the operator.
float estimateSmartToneHist(const float* argb, int width, int height, float scale, float maxAmount);

// New malloc'd array of width × height region labels 0 .. K − 1 without gaps (the caller
// frees it); the last argument is ignored.
int* getLabels(const float* argb, int width, int height, float unused);

// The steps of the estimates, for the checks of their numbers.
namespace smart_tone {
// The angle in degrees (80 .. 1, the larger on a tie; 0 when none fits) of the line through
// the origin that best follows the first bins of a cumulative histogram C[0..255] (0..1).
float fitAngle(const double* cumulative);
// A region's weight in the mean: 1 up to 74°, then 1 - l²(3 - 2l) with l = (angle - 74) / 16.
float regionWeight(float angle);
// The line-segment estimate's amount for the best exposure value g: g - 1 below 1, else
// 2.5 (g - 1) maxAmount; clamped to [0, 1].
float lineSegmentAmount(float bestExposure, float maxAmount);
}  // namespace smart_tone
