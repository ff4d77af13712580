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

// The 17 nodes (x, y) of the response curve: x in 26ths, y in 630ths.
inline constexpr float kExposureCurvePoints[17][2] = {
    {-2.0f / 26.0f, -2.0f / 630.0f},
    {0.0f, 0.0f},
    {0.6f / 26.0f, 0.0f},
    {2.0f / 26.0f, 3.0f / 630.0f},
    {4.0f / 26.0f, 12.0f / 630.0f},
    {6.0f / 26.0f, 27.0f / 630.0f},
    {8.0f / 26.0f, 50.0f / 630.0f},
    {10.0f / 26.0f, 102.0f / 630.0f},
    {12.0f / 26.0f, 212.0f / 630.0f},
    {14.0f / 26.0f, 365.0f / 630.0f},
    {16.0f / 26.0f, 507.0f / 630.0f},
    {18.0f / 26.0f, 590.0f / 630.0f},
    {20.0f / 26.0f, 617.0f / 630.0f},
    {22.0f / 26.0f, 626.0f / 630.0f},
    {24.0f / 26.0f, 628.0f / 630.0f},
    {25.0f / 26.0f, 629.0f / 630.0f},
    {1.0f, 1.0f}};

// Curve sampled at x = 0.95 i / 65535: never reaches the top of the S.
template <size_t N>
struct CTableCurveLightness {
    static constexpr const float (&expCurvePoints)[17][2] = kExposureCurvePoints;
    static void get(float* table);
};

// Curve sampled at x = i / 65535.
template <size_t N>
struct CTableCurveDarkness {
    static constexpr const float (&expCurvePoints)[17][2] = kExposureCurvePoints;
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

namespace grfx {
// apply_exposure with its three parameters fixed: the curve-and-inverse step that follows the
// first table index is tabulated once, so a whole-image pass does one lookup per value
// instead of two dependent ones. Same results bit for bit.
class ExposureMapping {
public:
    ExposureMapping(float exposureV, float exposureR, float exposureM);
    float operator()(float value) const {
        const float excess = value > 1.0f ? value - 1.0f : 0.0f;
        const float position = ((value - excess - m_) * r_ + m_) * 65535.0f;
        const size_t i = !(position > 0.0f)                     ? 0
                         : position >= static_cast<float>(last_) ? last_
                                                                 : static_cast<size_t>(position);
        const float result = excess + step_[i] + m_;
        return result < 0.0f ? 0.0f : result;  // as std::max(result, 0): NaN and -0 pass
    }

private:
    float r_, m_;
    size_t last_;
    std::vector<float> step_;  // (curve(j(i)) - M) / R for every first index i
};
}  // namespace grfx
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
