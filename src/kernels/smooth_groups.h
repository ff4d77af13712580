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
