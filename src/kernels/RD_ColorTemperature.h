#pragma once
// Black-body white balance and the temperature helpers of the RDFX_ family.
#include <cstdint>

// R, G, B of the black-body table row of temperature (one row per 100 K from 2000 K to
// 40000 K, the largest component 1); temperatures outside the table take its end rows.
void getBlackBodyColorR(float* r, float* g, float* b, float temperature);

// dst = (1, R kR, G kG, B kB) with the gains of the table row of temperature against the
// 5400 K row, G scaled by tint; rows in parallel. dst may equal src.
void RDFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float temperature, float tint);

// Linear sRGB gains of the daylight-locus colour of kelvin, divided by the largest.
void Temperature_to_RGB(double* out, double kelvin);
// The same in ProPhoto (ROMM) primaries with the fit of that space's locus.
void Temperature_to_RGB_prophoto(double* out, double kelvin);
// Gains (R, 1, B) that move the 5000 K white to the temperature a warmth in [-1, 1] selects.
void RDFX_WarmthToRGBTransformCoeff(double* out, double warmth);
// Temperature in [2000, 15000] whose Temperature_to_RGB has the colour's B/R (bisection), and
// the tint: the ratio of the G/R of that result to the colour's, clamped to [0.2, 2.5].
void RGB_to_Temperature(const double* colour, double* temperature, double* tint);

// A camera's white-balance record: its channel pre-multipliers and its camera-from-sRGB matrix.
struct wb_camera_t {
    float pre_mul[3];
    double cam_rgb[3][3];
};

// Camera multipliers for the white of a temperature, green divided by tint: pre_mul[i] over
// row i of cam_rgb applied to Temperature_to_RGB, the smallest made 1. Integer form: with
// s = 65535 / largest, multiplier i = (int)(value * s * 65535 / whiteLevel) (limited to the
// int32 range); scale (may be null) receives floor(s); returns s. A white level that is not
// positive counts as 65535; a record without usable multipliers or matrix balances nothing
// (all values 1).
double GetWBFromTemp(int32_t* multipliers, int32_t* scale, float temperature, float tint, float whiteLevel,
                     const wb_camera_t& camera);
// Float form of the white-balance filter: multiplier i = value * k / (whiteLevel / 65536) with
// k = 1 / largest, which scale (may be null) receives. A record without usable multipliers,
// matrix or white level gives unit multipliers and scale 1.
void GetWBFromTemp(float* multipliers, float* scale, float temperature, float green, float whiteLevel,
                   const wb_camera_t& camera);

// 65536-entry 16-bit curve: a start curve that compresses white levels above 65536 into range
// (identity otherwise), then for toe < 1 a power curve with a linear toe.
void BuildEVGammaCurve(double whiteLevel, uint16_t* curve, double toe, double power);
