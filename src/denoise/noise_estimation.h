#pragma once
// Noise level per colour channel by principal component analysis of 5 x 5 blocks (the
// smallest eigenvalue of the block covariance over low-variance blocks, narrowed until the
// spectrum looks like pure noise).
#include <array>

// out[0..2]: noise standard deviation of R, G and B on the 0..255 scale of the channel after
// the 1/2.4 tone curve. Samples are clamped to 0 ... 1 first (NaN counts as 0).
extern "C" void noise_estimation(const float* pixels, int width, int height, float* out);
// Noise variance of a plane of doubles (0..255 scale); 0 when no block is usable.
extern "C" double EstimateNoiseVariance(const double* plane, int width, int height);
// Eigenvalues of a symmetric 25 x 25 matrix (row-major, overwritten), ascending. When one
// does not converge, the values reached so far.
std::array<double, 25> ComputeEigenvalues(double* matrix);
