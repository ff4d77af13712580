#pragma once
// Exposure through a fixed S-shaped response curve (17-point Lagrange polynomial, 65535-entry
// table and inverse), and the estimators that match one image's brightness to another's.
#include <cstddef>
#include <vector>

struct auto_exposure_data_t {
    float exposureV;  // exposure factor
    float exposureR;  // range factor about the mid point
    float exposureM;  // mid point; the auto-scaling stores its scale here
    float exposureC;  // weight of the S-curve contrast
};

namespace grfx {

template <size_t N>
struct CTableCurveLightness {
    static const float expCurvePoints[17][2];
    static void get(float* table);
};

template <size_t N>
struct CTableCurveDarkness {
    static const float expCurvePoints[17][2];
    static void get(float* table);
};

template <template <size_t> class Table, size_t N>
class CExposure {
public:
    CExposure() { generateCurve(); }
    void generateCurve();
    float apply(float value, float exposureV, float exposureR, float exposureM) const;
    const float* curve() const { return table_.data(); }
    const float* inverse() const { return inverse_.data(); }

private:
    std::vector<float> table_ = std::vector<float>(N);
    std::vector<float> inverse_ = std::vector<float>(N);
};

using ExposureL = CExposure<CTableCurveLightness, 65535ul>;
using ExposureD = CExposure<CTableCurveDarkness, 65535ul>;

// The two process-wide curves, built on first use and read-only afterwards.
const ExposureL& exposureInstanceL();
const ExposureD& exposureInstanceD();

}  // namespace grfx

float apply_exposure(float value, float exposureV, float exposureR, float exposureM);
float pixel_value_from_exposureL(float x);
float pixel_value_from_exposureS(float x);
float exposure_from_pixel_valueL(float x);
float exposure_from_pixel_valueS(float x);

void autoScaleEstimate(const float* reference, const float* image, int width, int height,
                       auto_exposure_data_t* data);
void autoScaleApply(const float* source, float* pixels, int width, int height,
                    const auto_exposure_data_t* data);
void autoExposureEstimate(const float* reference, const float* image, int width, int height,
                          auto_exposure_data_t* data);
void autoExposureApply(const float* source, float* pixels, int width, int height,
                       const auto_exposure_data_t* data);
void autoExposureAdjust(const float* reference, float* image, int width, int height);
