#pragma once
// From the linear mosaic to rendered ProPhoto: demosaic, the camera profile's colour model
// at the scene's white, the profile's hue/saturation tables, exposure and tone curve.
#include <array>

#include "image/raw/DNGNegative.h"

namespace gw::dng {

using Matrix3 = std::array<double, 9>;  // row-major

// Demosaic of a mosaic (one plane) into the camera's planes: of red/green/blue, three,
// edge-directed for a 2 x 2 Bayer pattern, by the nearest sites of each colour for any other
// (X-Trans); of four colours, four, by the nearest sites too. False when a plane is missing
// from the pattern or the pattern holds another.
bool demosaic(const Plane3& mosaic, const Negative& negative, Plane3& rgb);

// Linear, white-balanced camera planes to ProPhoto: the camera's neutral maps to white.
struct ColorModel {
    int planes = 3;  // the camera's
    Matrix3 cameraToProPhoto{};  // of three planes
    std::array<double, 12> fourPlanesToProPhoto{};  // of four, 3 x 4
    double whiteXY[2] = {0.3457, 0.3585};
    double weights[3] = {1, 0, 0};  // of the calibration illuminants, for their hue/saturation maps
};
// False when the profile has no usable colour matrix. With four planes its colour matrices
// are 4 x 3, and without a ForwardMatrix their inverse through the ReductionMatrix R,
// (R A)^-1 R, or else their least-squares inverse maps the camera to XYZ.
bool colorModel(const Negative& negative, ColorModel& model);

// The least-squares inverse of a rows x cols matrix (row-major) with rows >= cols:
// (M^T M)^-1 M^T, the inverse itself when square; false when M's columns are dependent.
bool leastSquaresInverse(const std::vector<double>& m, int rows, int cols, std::vector<double>& out);

// Renders the camera's planes (three, or four that become three) as linear ProPhoto in
// place: HueSatMap, the exposure ramp (the file's baseline plus `exposure` above 0, and the
// black point with its soft toe), LookTable, then the exposure tone below 0 and the tone
// curve (the profile's; else the default curve, or none for output-referred data); the
// result lies in 0..1, still linear in ProPhoto primaries.
void renderProPhoto(Plane3& rgb, const Negative& negative, const ColorModel& model, double exposure);

// The default renderer's exposure ramp: 0 up to black - r, a quadratic toe over black +- r
// with r = min(black / 2, (white - black) / 16), then (x - black) / (white - black) up to 1.
struct ExposureRamp {
    double slope = 1, black = 0, radius = 0, qscale = 0;
    ExposureRamp(double white, double black);
    double operator()(double x) const;
};
// The black point the default renderer subtracts (0..1 of white): 5/1000 scaled by ShadowScale,
// none for output-referred data or with DefaultBlackRender None.
double defaultBlack(const Negative& negative);

// The tone curve a profile without ProfileToneCurve gets: lifts the mid-tones of linear data,
// with a slope of 1 at black and a soft shoulder into white.
double defaultToneCurve(double x);

// The DNG exposure tone for a negative exposure: slope 2^exposure up to 1/4, a quadratic
// above it that keeps 1 at 1.
double exposureTone(double x, double exposure);

// DefaultCrop's rectangle in an image of W x H whose origin lies at (originLeft, originTop)
// of the stage-3 frame, clipped to the image: x, y, width, height.
std::array<int, 4> defaultCropRect(const Negative& negative, int width, int height, int originTop, int originLeft);
// DefaultCrop, then DefaultScale x BestQualityScale.
void applyDefaultGeometry(Plane3& rgb, const Negative& negative, int originTop, int originLeft);

}  // namespace gw::dng
