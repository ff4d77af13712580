#pragma once
// Per-colour conversions between transfer-encoded RGB (nominally 0..1) and other
// representations. Every conversion takes its three outputs by pointer first and its three
// inputs by value after them. Plain functions assume sRGB primaries with a D65 white; the
// _ProPhoto ones ProPhoto primaries with a D50 white; both use the sRGB transfer curve.
// Inputs are not range-tested and outputs are not clamped.

#include <cstddef>

// Signature shared by every three-channel conversion.
typedef void (*ColorConversion)(float*, float*, float*, float, float, float);

// Luma/chroma forms.
void Rgb2Yuv(float* Y, float* U, float* V, float R, float G, float B);
void Yuv2Rgb(float* R, float* G, float* B, float Y, float U, float V);
void Rgb2Ycbcr(float* Y, float* Cb, float* Cr, float R, float G, float B);
void Ycbcr2Rgb(float* R, float* G, float* B, float Y, float Cb, float Cr);
void Rgb2Jpegycbcr(float* Y, float* Cb, float* Cr, float R, float G, float B);
void Jpegycbcr2Rgb(float* R, float* G, float* B, float Y, float Cb, float Cr);
void Rgb2Ypbpr(float* Y, float* Pb, float* Pr, float R, float G, float B);
void Ypbpr2Rgb(float* R, float* G, float* B, float Y, float Pb, float Pr);
void Rgb2Ydbdr(float* Y, float* Db, float* Dr, float R, float G, float B);
void Ydbdr2Rgb(float* R, float* G, float* B, float Y, float Db, float Dr);
void Rgb2Yiq(float* Y, float* I, float* Q, float R, float G, float B);
void Yiq2Rgb(float* R, float* G, float* B, float Y, float I, float Q);

// Hue forms (H in degrees).
void Rgb2Hsv(float* H, float* S, float* V, float R, float G, float B);
void Hsv2Rgb(float* R, float* G, float* B, float H, float S, float V);
void Rgb2Hsl(float* H, float* S, float* L, float R, float G, float B);
void Hsl2Rgb(float* R, float* G, float* B, float H, float S, float L);
void Rgb2Hsi(float* H, float* S, float* I, float R, float G, float B);
void Hsi2Rgb(float* R, float* G, float* B, float H, float S, float I);
void Rgb2sat(float* S, float R, float G, float B);
void Rgb2sl(float* S, float* L, float R, float G, float B);

// CIE forms.
void Rgb2Xyz(float* X, float* Y, float* Z, float R, float G, float B);
void Xyz2Rgb(float* R, float* G, float* B, float X, float Y, float Z);
void Rgb2Xyz_ProPhoto(float* X, float* Y, float* Z, float R, float G, float B);
void Xyz2Rgb_ProPhoto(float* R, float* G, float* B, float X, float Y, float Z);
void sRgb2ProPhotoRgb(float* R2, float* G2, float* B2, float R, float G, float B);
void ProPhotoRgb2sRgb(float* R2, float* G2, float* B2, float R, float G, float B);
void Xyz2Lab(float* L, float* a, float* b, float X, float Y, float Z);
void Lab2Xyz(float* X, float* Y, float* Z, float L, float a, float b);
void Xyz2Luv(float* L, float* u, float* v, float X, float Y, float Z);
void Luv2Xyz(float* X, float* Y, float* Z, float L, float u, float v);
void Xyz2Lch(float* L, float* C, float* H, float X, float Y, float Z);
void Lch2Xyz(float* X, float* Y, float* Z, float L, float C, float H);
void Xyz2Cat02lms(float* L, float* M, float* S, float X, float Y, float Z);
void Cat02lms2Xyz(float* X, float* Y, float* Z, float L, float M, float S);

// Compositions through XYZ.
void Rgb2Lab(float* L, float* a, float* b, float R, float G, float B);
void Lab2Rgb(float* R, float* G, float* B, float L, float a, float b);
void Rgb2Lab_ProPhoto(float* L, float* a, float* b, float R, float G, float B);
void Lab2Rgb_ProPhoto(float* R, float* G, float* B, float L, float a, float b);
void Rgb2Luv(float* L, float* u, float* v, float R, float G, float B);
void Luv2Rgb(float* R, float* G, float* B, float L, float u, float v);
void Rgb2Lch(float* L, float* C, float* H, float R, float G, float B);
void Lch2Rgb(float* R, float* G, float* B, float L, float C, float H);
void Rgb2Cat02lms(float* L, float* M, float* S, float R, float G, float B);
void Cat02lms2Rgb(float* R, float* G, float* B, float L, float M, float S);

// Whole rows of interleaved pixels: the three channels converted start at src and dst and
// every pixel takes `stride` floats (3 or more); other channels of dst are not written. src
// and dst may be the same row. Single precision throughout, within 1e-5 of the double
// formulas relative to the largest channel of the colour (for conversions to RGB, or to the
// largest term of the XYZ-to-RGB product where out-of-gamut colours cancel there).
void Rgb2HsvRow(const float* src, float* dst, size_t count, size_t stride);
void Rgb2XyzRow(const float* src, float* dst, size_t count, size_t stride);
void Xyz2RgbRow(const float* src, float* dst, size_t count, size_t stride);
void Rgb2LabRow(const float* src, float* dst, size_t count, size_t stride);
void Lab2RgbRow(const float* src, float* dst, size_t count, size_t stride);

// The matrices behind the CIE conversions, for callers that run them over whole rows.
enum class ColorMatrixId { RgbToXyz, XyzToRgb, ProPhotoToXyz, XyzToProPhoto, XyzToCat02, Cat02ToXyz };
const double (&ColorMatrix(ColorMatrixId id))[3][3];

// sRGB transfer curve: decoded (linear) and encoded value of one sample.
double sRGB_INVGAMMACORRECTION(double v);
double sRGB_GAMMACORRECTION(double v);

// A conversion found by name: 0, 1 or 2 stages applied in order.
struct colortransform {
    int NumStages = 0;
    ColorConversion Fun[2] = {nullptr, nullptr};
};

// Parses texts such as "rgb -> lab", "hsv <- rgb" or "hsv" (from RGB); 1 on success, 0 when
// a name is unknown or no route of at most two stages exists.
int GetColorTransform(colortransform* Trans, const char* TransformString);
void ApplyColorTransform(colortransform Trans, float* D0, float* D1, float* D2, float S0, float S1,
                         float S2);
