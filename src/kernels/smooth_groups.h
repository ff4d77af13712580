#pragma once
// Smart-tone estimates: how strongly the smart-tone operator should brighten a photo,
// judged on a small copy (at most 512 × 512) of it, and the superpixel region labelling
// they share; and the region kernels: smooth-area masks, superpixel maps, a contrast measure.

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

// 1.0 or 0.0 into the alpha of every dst pixel (R, G, B untouched): 1 where the pixel lies in
// an 8-connected region of smoothly varying luma (neighbours joining while the squared luma
// step is at most threshold^2) of at least minArea pixels, or in a connected leftover of at
// most maxHole pixels. Reports about width * height progress steps.
void smoothGroup(const float* src, float* dst, int width, int height, int minArea, int maxHole, float threshold);

// Pulls R, G, B of image toward target by the mean HSL saturation of each superpixel region
// (getLabels); returns the largest region mean.
float correctSaturation(float* image, const float* target, int width, int height);

// Superpixel borders (white, black rims) drawn over the source's colours into dst R, G, B.
void slic(const float* src, float* dst, int width, int height, float stepFactor, float compactness);
// 0/1 map at width x height of the superpixels (of a copy at least 512 wide) whose mean colour
// has a channel above 0.5; sources narrower than 512 are segmented at their own size.
void slic_shadows_map(const float* src, float* dst, int width, int height, int stepParam);

// Root-mean-square distance of the cumulative gray histogram of the image's detail layer
// (image minus its guided-filter base, plus 0.5) from its least-squares line; prints whether
// the contrast is OK.
float estimate_image_contrast_argb(const float* argb, int width, int height);
// The same measure on the image itself.
float _estimate_image_contrast_argb(const float* argb, int width, int height);
// True when no pixel has a NaN in R, G or B (alpha is not looked at).
bool validatePixelsARGBFFFF(const float* argb, int width, int height);

// A gray image of samples 0..255.
struct PGMdata {
    int width = 0;
    int height = 0;
    int* samples = nullptr;  // row-major, owned by the caller
};
// Normalised cumulative histogram of 256 bins.
void CumulativeHistogram(const PGMdata& image, double* cumulative);
// Least-squares line a + b i through the 256 values.
void LinearLeastSquares(const double* values, double* a, double* b);
double RootMeanSquare(const double* values, double a, double b);
double HistogramPredicted(double a, double b, double x);
// The normal equations of that line in matrix form: X has the rows (1, i) for i = 0..255;
// products over the 256 terms.
void CreateXmatrix(double (*x)[2]);
void TransposeMatrix(const double (*x)[2], double (*xt)[256]);
void MultiplyMatrixes(const double (*a)[256], const double (*b)[2], double (*product)[2]);
void MultiplyMatrixAndVector(const double (*a)[256], const double* v, double* product);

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
