#pragma once
// Bayesian skin-colour detection: a skin and a non-skin colour histogram with bins^3 cells,
// an edge term, and a low-pass of the resulting 0/1 mask.
#include <cstdint>

namespace gw {

struct skin_model_t {
    double maxCount = 0;  // largest bin
    double total = 0;     // sum of all bins, the divisor of the likelihood
    int bins = 32;        // per channel
    const double* table = nullptr;  // bins^3 counts, bin r + bins x (g + bins x b)
};

// The built-in models, read once from the bundle resource "SkinHistograms.bin"; null when
// the resource is missing or damaged.
const skin_model_t* defaultSkinModel();
const skin_model_t* defaultNonSkinModel();

// pixels: width x height ARGB floats, modified in place: alpha becomes 1 - skin coverage,
// the colours stay. Null models take the built-in ones (throws gw::GWError when they are not
// available). smooth in 0..1 low-passes the mask over 8 x 8 windows (1: their plain mean);
// 0 or less leaves it sharp.
void skin_detection(float* pixels, int width, int height, const skin_model_t* skinModel,
                    const skin_model_t* nonSkinModel, float threshold, float smooth);
// The skin coverage alone, 1 - the alpha skin_detection writes, into the caller's
// width x height plane; pixels are only read.
void skin_coverage(const float* pixels, int width, int height, const skin_model_t* skinModel,
                   const skin_model_t* nonSkinModel, float threshold, float smooth, float* coverage);

}  // namespace gw
