/*
 * Converts single colours and rows of pixels between RGB, luma-chroma, hue-based and XYZ-derived
 * spaces. The per-colour functions do matrix work in double and return floats; spaces beyond XYZ
 * are reached from RGB by chaining two of them. GetColorTransform parses a text description and
 * picks one or two of these functions from a pair table, and ApplyColorTransform then runs the
 * result. The row functions repeat some conversions in float, eight colours at a time, with a
 * scalar form for lanes outside the vector curves' range. Both forms draw on the same matrices and
 * white point, so changes there reach both.
 */
#include "kernels/colorspace.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "kernels/fast_pow.h"
#include "kernels/fast_pow8.h"
#include "kernels/pixel_rows.h"

namespace {

// White point with Y scaled to 1. The U and V values follow from it as 4X/d and 9Y/d with d = X +
// 15Y + 3Z: d is 19.216718, giving 0.19784 and 0.46834. Changing the white means recomputing both,
// or greys will no longer get u = v = 0.
constexpr double kWhiteX = 0.950456, kWhiteY = 1.0, kWhiteZ = 1.088754;
constexpr double kWhiteU = 0.19783940212891712, kWhiteV = 0.46834220078579497;
constexpr double kDegPerRad = 57.29577951308232, kRadPerDeg = 0.017453292519943295;

struct Matrix3 {
    double m[3][3];
};

// out = M * (a, b, c), in double, rounded to float on output.
inline void apply(const Matrix3& M, float* o0, float* o1, float* o2, double a, double b, double c) {
    *o0 = float(M.m[0][0] * a + M.m[0][1] * b + M.m[0][2] * c);
    *o1 = float(M.m[1][0] * a + M.m[1][1] * b + M.m[1][2] * c);
    *o2 = float(M.m[2][0] * a + M.m[2][1] * b + M.m[2][2] * c);
}

// Cofactors over the determinant. Being constexpr, it runs while compiling for the tables below,
// where a singular matrix would be a division by zero and so be rejected by the compiler.
constexpr Matrix3 inverse(const Matrix3& M) {
    const auto& a = M.m;
    double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    return Matrix3{{{c00 / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
                     (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
                    {c01 / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
                     (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
                    {c02 / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
                     (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det}}};
}

// In each matrix the first row weights brightness and the other two sum to zero (to within
// rounding of the coefficients), so a grey input has no chroma. Keep that property when editing a
// coefficient.
constexpr Matrix3 kYuv{{{0.299, 0.587, 0.114}, {-0.147, -0.289, 0.436}, {0.615, -0.515, -0.100}}};
constexpr Matrix3 kYcbcr{{{65.481, 128.553, 24.966}, {-37.797, -74.203, 112.0}, {112.0, -93.786, -18.214}}};
constexpr Matrix3 kYpbpr{{{0.299, 0.587, 0.114}, {-0.1687367, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}}};
constexpr Matrix3 kYdbdr{{{0.299, 0.587, 0.114}, {-0.45, -0.883, 1.333}, {-1.333, 1.116, 0.217}}};
constexpr Matrix3 kYiq{{{0.299, 0.587, 0.114}, {0.595716, -0.274453, -0.321263}, {0.211456, -0.522591, 0.311135}}};
// Derived from the forward tables, so an edit there carries over and the round trip stays exact up
// to rounding.
constexpr Matrix3 kYuvInv = inverse(kYuv);
constexpr Matrix3 kYcbcrInv = inverse(kYcbcr);
constexpr Matrix3 kYpbprInv = inverse(kYpbpr);
constexpr Matrix3 kYdbdrInv = inverse(kYdbdr);
constexpr Matrix3 kYiqInv = inverse(kYiq);

// Unlike the luma-chroma matrices, these are written out in both directions; a change to one needs
// a matching change to its partner. They act on linear light, so RGB has to be decoded before and
// encoded after.
constexpr Matrix3 kRgbToXyz{{{0.41239558896741424, 0.3575834307637148, 0.18049264738170157},
                             {0.21258623078559555, 0.7151703037034108, 0.07220049864333623},
                             {0.019297215491746945, 0.11918386458084854, 0.9504971251315798}}};
constexpr Matrix3 kXyzToRgb{{{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};
constexpr Matrix3 kProPhotoToXyz{{{0.7976749, 0.1351917, 0.0313534}, {0.2880402, 0.7118741, 0.0000857}, {0.0, 0.0, 0.82521}}};
constexpr Matrix3 kXyzToProPhoto{{{1.3459433, -0.2556075, -0.0511118}, {-0.5445989, 1.5081673, 0.0205351}, {0.0, 0.0, 1.2118128}}};
constexpr Matrix3 kXyzToCat02{{{0.7328, 0.4296, -0.1624}, {-0.7036, 1.6975, 0.0061}, {0.0030, 0.0136, 0.9834}}};
constexpr Matrix3 kCat02ToXyz{{{1.096123820835514, -0.278869000218287, 0.182745179382773},
                               {0.454369041975359, 0.473533154307412, 0.072097803717229},
                               {-0.009627608738429, -0.005698031216113, 1.015325639954543}}};

// The per-colour conversions use the single-precision curves (within 2e-6 of the double
// formulas); the double ones stay available as sRGB_(INV)GAMMACORRECTION.
inline double decode(float v) { return grfx::srgbDecodeFast(v); }
// Narrows to float before the curve, so the extra precision of the double matrix product ends
// here.
inline double encode(double v) { return grfx::srgbEncodeFast(float(v)); }
// f(t) - 4/29 and f⁻¹(h + 4/29) (L*a*b*): near black f is close to 4/29 and would cancel.
inline double labG(double t) { return grfx::labFShiftedFast(float(t)); }
inline double labGInv(double h) { return grfx::labFInvShiftedFast(float(h)); }

void rgbToXyzWith(const Matrix3& M, float* X, float* Y, float* Z, float R, float G, float B) {
    apply(M, X, Y, Z, decode(R), decode(G), decode(B));
}

// Linear RGB from XYZ, all three lifted by the most negative one so none is negative, then encoded.
void xyzToRgbWith(const Matrix3& M, float* R, float* G, float* B, double X, double Y, double Z) {
    // The products are kept in locals because the lift needs all three channels before any can be
    // encoded.
    const auto& m = M.m;
    double r = m[0][0] * X + m[0][1] * Y + m[0][2] * Z;
    double g = m[1][0] * X + m[1][1] * Y + m[1][2] * Z;
    double b = m[2][0] * X + m[2][1] * Y + m[2][2] * Z;
    // Subtracting the negative minimum raises all channels by the same amount: linear (0.5, -0.1,
    // 0.2) becomes (0.6, 0, 0.3). Differences between channels survive, whereas clamping only the
    // negative one would change them. Large values are not limited here.
    double lowest = std::min(r, std::min(g, b));
    if (lowest < 0) {
        r -= lowest;
        g -= lowest;
        b -= lowest;
    }
    *R = float(encode(r));
    *G = float(encode(g));
    *B = float(encode(b));
}

// Hue in sextants (0..6) of a colour with chroma C > 0 and maximum V.
inline float hueSextant(float R, float G, float B, float V, float C) {
    // V is a copy of one of the channels, so exact comparison works; on a tie red wins over green
    // and green over blue. For (1, 0, 0.5) the quotient is -0.5, and the added 6 makes it 5.5
    // sextants, or 330 degrees, instead of a negative hue.
    if (V == R) return (G - B) / C + (B > G ? 6.0f : 0.0f);
    if (V == G) return 2.0f + (B - R) / C;
    return 4.0f + (R - G) / C;
}

// Common tail of the HSV and HSL inverses: chroma C, offset m, hue H in degrees.
void hueChromaToRgb(float* R, float* G, float* B, float H, float C, float m) {
    // Whole turns are removed first, so hues outside 0..360 are accepted: -30 becomes 330, which
    // is sextant position 5.5.
    float h = (H - 360.0f * std::floor(H / 360.0f)) / 60.0f;
    // X is the middle channel, a triangle wave that rises from 0 to C over one sextant and falls
    // back over the next. At h = 5.5 the bracket is 5.5 - 4 - 1 = 0.5, so X is half of C.
    float X = C * (1.0f - std::fabs(h - 2.0f * std::floor(h / 2.0f) - 1.0f));
    float r = 0, g = 0, b = 0;
    switch (int(std::floor(h))) {
        case 0: r = C, g = X, b = 0; break;
        case 1: r = X, g = C, b = 0; break;
        case 2: r = 0, g = C, b = X; break;
        case 3: r = 0, g = X, b = C; break;
        case 4: r = X, g = 0, b = C; break;
        case 5: r = C, g = 0, b = X; break;
        // Returns before the offset m is added, so the result is black whatever the lightness.
        default: *R = *G = *B = 0; return;  // undefined hue (NaN or inf)
    }
    *R = r + m;
    *G = g + m;
    *B = b + m;
}

}  // namespace

double sRGB_INVGAMMACORRECTION(double v) {
    // The linear piece also takes negative input, which keeps pow from seeing a negative base in
    // this range. The break point is 12.92 times the one in sRGB_GAMMACORRECTION, so both
    // functions switch pieces at the same colour.
    return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double sRGB_GAMMACORRECTION(double v) {
    return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
}

void Rgb2Yuv(float* Y, float* U, float* V, float R, float G, float B) { apply(kYuv, Y, U, V, R, G, B); }
void Yuv2Rgb(float* R, float* G, float* B, float Y, float U, float V) { apply(kYuvInv, R, G, B, Y, U, V); }
// Takes RGB in 0..1 and gives values on the 8-bit studio scale: white sums the first row to 219,
// so Y is 235, and Cb and Cr stay at 128.
void Rgb2Ycbcr(float* Y, float* Cb, float* Cr, float R, float G, float B) {
    const auto& m = kYcbcr.m;
    *Y = float(16.0 + m[0][0] * R + m[0][1] * G + m[0][2] * B);
    *Cb = float(128.0 + m[1][0] * R + m[1][1] * G + m[1][2] * B);
    *Cr = float(128.0 + m[2][0] * R + m[2][1] * G + m[2][2] * B);
}
// The offsets must come off before the matrix, since kYcbcrInv undoes only the linear part.
void Ycbcr2Rgb(float* R, float* G, float* B, float Y, float Cb, float Cr) {
    apply(kYcbcrInv, R, G, B, Y - 16.0, Cb - 128.0, Cr - 128.0);
}
// The Y'PbPr matrix with chroma moved up by 0.5, so that -0.5..0.5 becomes 0..1; Jpegycbcr2Rgb
// subtracts the 0.5 again before applying the inverse.
void Rgb2Jpegycbcr(float* Y, float* Cb, float* Cr, float R, float G, float B) {
    const auto& m = kYpbpr.m;
    *Y = float(m[0][0] * R + m[0][1] * G + m[0][2] * B);
    *Cb = float(m[1][0] * R + m[1][1] * G + m[1][2] * B + 0.5);
    *Cr = float(m[2][0] * R + m[2][1] * G + m[2][2] * B + 0.5);
}
void Jpegycbcr2Rgb(float* R, float* G, float* B, float Y, float Cb, float Cr) {
    apply(kYpbprInv, R, G, B, Y, Cb - 0.5, Cr - 0.5);
}
void Rgb2Ypbpr(float* Y, float* Pb, float* Pr, float R, float G, float B) { apply(kYpbpr, Y, Pb, Pr, R, G, B); }
void Ypbpr2Rgb(float* R, float* G, float* B, float Y, float Pb, float Pr) { apply(kYpbprInv, R, G, B, Y, Pb, Pr); }
void Rgb2Ydbdr(float* Y, float* Db, float* Dr, float R, float G, float B) { apply(kYdbdr, Y, Db, Dr, R, G, B); }
void Ydbdr2Rgb(float* R, float* G, float* B, float Y, float Db, float Dr) { apply(kYdbdrInv, R, G, B, Y, Db, Dr); }
void Rgb2Yiq(float* Y, float* I, float* Q, float R, float G, float B) { apply(kYiq, Y, I, Q, R, G, B); }
void Yiq2Rgb(float* R, float* G, float* B, float Y, float I, float Q) { apply(kYiqInv, R, G, B, Y, I, Q); }

void Rgb2Hsv(float* H, float* S, float* V, float R, float G, float B) {
    float max = std::max(R, std::max(G, B));
    float C = max - std::min(R, std::min(G, B));
    *V = max;
    // Greys, black included, have no defined hue and would divide by zero; they get hue and
    // saturation 0.
    if (C > 0) {
        *H = 60.0f * hueSextant(R, G, B, max, C);
        *S = C / max;
    } else {
        *H = 0;
        *S = 0;
    }
}

// V - C is the smallest channel, so hueChromaToRgb only has to add it to the pure hue colour.
void Hsv2Rgb(float* R, float* G, float* B, float H, float S, float V) {
    float C = S * V;
    hueChromaToRgb(R, G, B, H, C, V - C);
}

void Rgb2Hsl(float* H, float* S, float* L, float R, float G, float B) {
    float max = std::max(R, std::max(G, B));
    float min = std::min(R, std::min(G, B));
    float C = max - min;
    float l = (max + min) / 2.0f;
    *L = l;
    // The divisor is the largest chroma possible at this lightness, which puts S in 0..1 for RGB
    // in 0..1. For (1, 0.5, 0.5), C is 0.5 and l is 0.75, so S is 0.5 / (2 - 1.5) = 1.
    if (C > 0) {
        *S = C / (l <= 0.5f ? 2.0f * l : 2.0f - 2.0f * l);
        *H = 60.0f * hueSextant(R, G, B, max, C);
    } else {
        *H = 0;
        *S = 0;
    }
}

void Hsl2Rgb(float* R, float* G, float* B, float H, float S, float L) {
    // Reverses the saturation scaling of Rgb2Hsl: S = 1 and L = 0.75 give C = 0.5 and an offset of
    // 0.5, hence (1, 0.5, 0.5) at hue 0.
    float C = (L <= 0.5f ? 2.0f * L : 2.0f - 2.0f * L) * S;
    hueChromaToRgb(R, G, B, H, C, L - C / 2.0f);
}

void Rgb2Hsi(float* H, float* S, float* I, float R, float G, float B) {
    float i = (R + G + B) / 3.0f;
    *I = i;
    // Guards the division by the mean. A grey above zero still comes through here and gets hue 0,
    // because atan2(0, 0) is 0.
    if (i > 0) {
        *S = 1.0f - std::min(R, std::min(G, B)) / i;
        // The hue is the angle of the colour projected on the plane across the grey axis, with red
        // at 0. Pure green gives atan2(0.866, -0.5), which is 120 degrees; negative angles move up
        // by a full turn.
        double h = std::atan2(0.866025403784439 * (G - B), (2.0 * R - G - B) / 2.0) * kDegPerRad;
        if (h < 0) h += 360.0;
        *H = float(h);
    } else {
        *H = 0;
        *S = 0;
    }
}

void Hsi2Rgb(float* R, float* G, float* B, float H, float S, float I) {
    double h = H - 360.0 * std::floor(H / 360.0);
    // The sector decides which channel takes which of the three formulas.
    float* low;
    float* peak;
    float* rest;
    // Each sector spans 120 degrees and starts at its peak channel; h is made relative to that
    // start so that one set of formulas serves all three.
    if (h < 120.0) {
        low = B, peak = R, rest = G;
    } else if (h < 240.0) {
        h -= 120.0;
        low = R, peak = G, rest = B;
    } else {
        h -= 240.0;
        low = G, peak = B, rest = R;
    }
    double lowValue = I * (1.0 - S);
    // With h between 0 and 120, cos(60 - h) stays at 0.5 or above, so the division is defined. The
    // remaining channel is taken from 3I, which preserves the mean. H = 120, S = 1, I = 1/3 gives
    // a peak of 1/3 * (1 + 1 / 0.5) = 1 for green and 0 for the others.
    double peakValue = I * (1.0 + S * std::cos(h * kRadPerDeg) / std::cos((60.0 - h) * kRadPerDeg));
    *low = float(lowValue);
    *peak = float(peakValue);
    *rest = float(3.0 * I - lowValue - peakValue);
}

// The S of Rgb2Hsv without the hue work; keep the two formulas in step.
void Rgb2sat(float* S, float R, float G, float B) {
    float max = std::max(R, std::max(G, B));
    float C = max - std::min(R, std::min(G, B));
    *S = C > 0 ? C / max : 0.0f;
}

void Rgb2sl(float* S, float* L, float R, float G, float B) {
    float H;
    Rgb2Hsl(&H, S, L, R, G, B);
}

void Rgb2Xyz(float* X, float* Y, float* Z, float R, float G, float B) { rgbToXyzWith(kRgbToXyz, X, Y, Z, R, G, B); }
void Xyz2Rgb(float* R, float* G, float* B, float X, float Y, float Z) { xyzToRgbWith(kXyzToRgb, R, G, B, X, Y, Z); }
// Only the matrix differs from Rgb2Xyz; the transfer curve is the same decode().
void Rgb2Xyz_ProPhoto(float* X, float* Y, float* Z, float R, float G, float B) {
    rgbToXyzWith(kProPhotoToXyz, X, Y, Z, R, G, B);
}
void Xyz2Rgb_ProPhoto(float* R, float* G, float* B, float X, float Y, float Z) {
    xyzToRgbWith(kXyzToProPhoto, R, G, B, X, Y, Z);
}

namespace {
// Decoded RGB to XYZ by one family's matrix, back by the other's inverse (no adaptation).
void convertPrimaries(const Matrix3& toXyz, const Matrix3& fromXyz, float* R2, float* G2, float* B2, float R,
                      float G, float B) {
    const auto& m = toXyz.m;
    double r = decode(R), g = decode(G), b = decode(B);
    // XYZ stays in double between the two matrices here, whereas chaining the public functions
    // would round it to float.
    xyzToRgbWith(fromXyz, R2, G2, B2, m[0][0] * r + m[0][1] * g + m[0][2] * b, m[1][0] * r + m[1][1] * g + m[1][2] * b,
                 m[2][0] * r + m[2][1] * g + m[2][2] * b);
}
}  // namespace

void sRgb2ProPhotoRgb(float* R2, float* G2, float* B2, float R, float G, float B) {
    convertPrimaries(kRgbToXyz, kXyzToProPhoto, R2, G2, B2, R, G, B);
}
void ProPhotoRgb2sRgb(float* R2, float* G2, float* B2, float R, float G, float B) {
    convertPrimaries(kProPhotoToXyz, kXyzToRgb, R2, G2, B2, R, G, B);
}

void Xyz2Lab(float* L, float* a, float* b, float X, float Y, float Z) {
    // labG already has 4/29 taken off, and 116 * 4/29 = 16, so the usual "- 16" of L* is not
    // missing. In a and b the constant cancels in the differences. White has f = 1, which leaves
    // 25/29 and so L = 100 with a = b = 0.
    double gx = labG(X / kWhiteX), gy = labG(Y / kWhiteY), gz = labG(Z / kWhiteZ);
    *L = float(116.0 * gy);
    *a = float(500.0 * (gx - gy));
    *b = float(200.0 * (gy - gz));
}

void Lab2Xyz(float* X, float* Y, float* Z, float L, float a, float b) {
    // L / 116 is directly the shifted value that labGInv expects, so no 16 is added back.
    double gy = L / 116.0;
    double gx = gy + a / 500.0;
    double gz = gy - b / 200.0;
    *X = float(kWhiteX * labGInv(gx));
    *Y = float(kWhiteY * labGInv(gy));
    *Z = float(kWhiteZ * labGInv(gz));
}

void Xyz2Luv(float* L, float* u, float* v, float X, float Y, float Z) {
    double d = X + 15.0 * Y + 3.0 * Z;
    double up = 0, vp = 0;
    // Black has no chromaticity and would divide by zero. The zeros left in up and vp do no harm,
    // as l is 0 there and multiplies both results.
    if (d > 0) {
        up = 4.0 * X / d;
        vp = 9.0 * Y / d;
    }
    double l = 116.0 * labG(Y / kWhiteY);
    *L = float(l);
    *u = float(13.0 * l * (up - kWhiteU));
    *v = float(13.0 * l * (vp - kWhiteV));
}

void Luv2Xyz(float* X, float* Y, float* Z, float L, float u, float v) {
    double y = labGInv(L / 116.0);
    double uu = u, vv = v;
    // Avoids dividing by zero for black. The undivided u and v do not matter then, because y is 0
    // and X and Z are multiplied by it.
    if (L != 0) {
        uu /= L;
        vv /= L;
    }
    // Undoes the 13 * l scaling and the white offset of Xyz2Luv. X and Z then follow from Y by
    // solving the definitions of up and vp.
    double up = uu / 13.0 + kWhiteU;
    double vp = vv / 13.0 + kWhiteV;
    *Y = float(y);
    if (vp == 0) {  // no chromaticity to rebuild from: keep the result finite
        *X = 0;
        *Z = 0;
        return;
    }
    *X = float(y * 9.0 * up / (4.0 * vp));
    *Z = float(y * ((3.0 - 0.75 * up) / vp - 5.0));
}

void Xyz2Lch(float* L, float* C, float* H, float X, float Y, float Z) {
    float a, b;
    Xyz2Lab(L, &a, &b, X, Y, Z);
    *C = float(std::sqrt(double(a) * a + double(b) * b));
    // Polar form of a and b, with the hue in degrees from 0 up: a = 0, b = -10 gives C = 10 and an
    // angle of -90, stored as 270.
    double h = std::atan2(double(b), double(a)) * kDegPerRad;
    if (h < 0) h += 360.0;
    *H = float(h);
}

// Any hue is accepted without wrapping, because sine and cosine repeat every turn.
void Lch2Xyz(float* X, float* Y, float* Z, float L, float C, float H) {
    float a = float(C * std::cos(H * kRadPerDeg));
    float b = float(C * std::sin(H * kRadPerDeg));
    Lab2Xyz(X, Y, Z, L, a, b);
}

void Xyz2Cat02lms(float* L, float* M, float* S, float X, float Y, float Z) { apply(kXyzToCat02, L, M, S, X, Y, Z); }
void Cat02lms2Xyz(float* X, float* Y, float* Z, float L, float M, float S) { apply(kCat02ToXyz, X, Y, Z, L, M, S); }

namespace {
// Two conversions in a row through a float intermediate triple.
template <ColorConversion First, ColorConversion Second>
void compose(float* o0, float* o1, float* o2, float i0, float i1, float i2) {
    // The intermediate is rounded to float exactly as when a caller chains the two functions, so
    // both routes agree. Separate temporaries keep the outputs untouched until the second stage
    // has all its inputs.
    float t0, t1, t2;
    First(&t0, &t1, &t2, i0, i1, i2);
    Second(o0, o1, o2, t0, t1, t2);
}
}  // namespace

// The template arguments are in execution order, so the reverse direction swaps them as well as
// using the inverse functions.
void Rgb2Lab(float* L, float* a, float* b, float R, float G, float B) { compose<Rgb2Xyz, Xyz2Lab>(L, a, b, R, G, B); }
void Lab2Rgb(float* R, float* G, float* B, float L, float a, float b) { compose<Lab2Xyz, Xyz2Rgb>(R, G, B, L, a, b); }
void Rgb2Lab_ProPhoto(float* L, float* a, float* b, float R, float G, float B) {
    compose<Rgb2Xyz_ProPhoto, Xyz2Lab>(L, a, b, R, G, B);
}
void Lab2Rgb_ProPhoto(float* R, float* G, float* B, float L, float a, float b) {
    compose<Lab2Xyz, Xyz2Rgb_ProPhoto>(R, G, B, L, a, b);
}
void Rgb2Luv(float* L, float* u, float* v, float R, float G, float B) { compose<Rgb2Xyz, Xyz2Luv>(L, u, v, R, G, B); }
void Luv2Rgb(float* R, float* G, float* B, float L, float u, float v) { compose<Luv2Xyz, Xyz2Rgb>(R, G, B, L, u, v); }
void Rgb2Lch(float* L, float* C, float* H, float R, float G, float B) { compose<Rgb2Xyz, Xyz2Lch>(L, C, H, R, G, B); }
void Lch2Rgb(float* R, float* G, float* B, float L, float C, float H) { compose<Lch2Xyz, Xyz2Rgb>(R, G, B, L, C, H); }
void Rgb2Cat02lms(float* L, float* M, float* S, float R, float G, float B) {
    compose<Rgb2Xyz, Xyz2Cat02lms>(L, M, S, R, G, B);
}
void Cat02lms2Rgb(float* R, float* G, float* B, float L, float M, float S) {
    compose<Cat02lms2Xyz, Xyz2Rgb>(R, G, B, L, M, S);
}

namespace {

struct SpaceName {
    const char* name;
    int id;
};
// Aliases share an id, and 0 is left free to mean "not found". The parser lowercases its input and
// drops spaces, '-' and '=', so a name added here must be lowercase, free of those characters and
// at most 15 characters long.
constexpr SpaceName kSpaceNames[] = {
    {"rgb", 1},  {"", 1},      {"yuv", 2},      {"ycbcr", 3},    {"jpegycbcr", 4},      {"ypbpr", 5},
    {"ydbdr", 6}, {"yiq", 7},  {"hsv", 8},      {"hsb", 8},      {"hsl", 9},            {"hls", 9},
    {"hsi", 10}, {"xyz", 11},  {"ciexyz", 11},  {"lab", 12},     {"cielab", 12},        {"luv", 13},
    {"cieluv", 13}, {"lch", 14}, {"cielch", 14}, {"cat02lms", 15}, {"ciecat02lms", 15},
};

// forward converts from first to second, inverse from second to first.
struct TransformPair {
    int first, second;
    ColorConversion forward, inverse;
};
// Order matters to the two-stage search, which takes the earliest match. The XYZ pairs stand
// before the direct RGB ones for ids 12 to 15, so Lab to LCH meets at XYZ instead of going through
// RGB with its encoding and lift. Each space other than RGB also has an RGB entry, so two stages
// are enough for any two of them.
constexpr TransformPair kPairs[] = {
    {1, 2, Rgb2Yuv, Yuv2Rgb},           {1, 3, Rgb2Ycbcr, Ycbcr2Rgb},
    {1, 4, Rgb2Jpegycbcr, Jpegycbcr2Rgb}, {1, 5, Rgb2Ypbpr, Ypbpr2Rgb},
    {1, 6, Rgb2Ydbdr, Ydbdr2Rgb},       {1, 7, Rgb2Yiq, Yiq2Rgb},
    {1, 8, Rgb2Hsv, Hsv2Rgb},           {1, 9, Rgb2Hsl, Hsl2Rgb},
    {1, 10, Rgb2Hsi, Hsi2Rgb},          {1, 11, Rgb2Xyz, Xyz2Rgb},
    {11, 12, Xyz2Lab, Lab2Xyz},         {11, 13, Xyz2Luv, Luv2Xyz},
    {11, 14, Xyz2Lch, Lch2Xyz},         {11, 15, Xyz2Cat02lms, Cat02lms2Xyz},
    {1, 12, Rgb2Lab, Lab2Rgb},          {1, 13, Rgb2Luv, Luv2Rgb},
    {1, 14, Rgb2Lch, Lch2Rgb},          {1, 15, Rgb2Cat02lms, Cat02lms2Rgb},
};
constexpr int kPairCount = int(sizeof kPairs / sizeof kPairs[0]);

int spaceId(const char* name) {
    for (const auto& s : kSpaceNames)
        if (std::strcmp(s.name, name) == 0) return s.id;
    return 0;
}

}  // namespace

// Returns 1 on success and 0 for an unknown name. The result is reset first, so a failed call does
// not leave an earlier transform in place.
int GetColorTransform(colortransform* Trans, const char* TransformString) {
    *Trans = colortransform{};
    constexpr size_t kMaxName = 15;
    char names[2][kMaxName + 1] = {{0}, {0}};
    size_t lengths[2] = {0, 0};
    int current = 0;
    bool forwardArrow = false;
    for (const char* p = TransformString; p && *p; ++p) {
        char c = *p;
        // Either arrow character starts the second name, and the last one seen sets the direction.
        // "RGB -> Lab" and "Lab <- RGB" both end with source rgb and destination lab; without an
        // arrow the text is taken as the destination.
        if (c == '<' || c == '>') {
            current = 1;
            forwardArrow = c == '>';
        } else if (c != ' ' && c != '-' && c != '=') {
            // Excess characters are dropped, which keeps the final zero of the array intact. A
            // cut-off name still fails the lookup, because no table name is that long.
            if (lengths[current] < kMaxName)
                names[current][lengths[current]++] = char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    const char* sourceName = forwardArrow ? names[0] : names[1];
    const char* destName = forwardArrow ? names[1] : names[0];
    int source = spaceId(sourceName), dest = spaceId(destName);
    if (source == 0 || dest == 0) return 0;
    if (source == dest) return 1;

    // A single stage is preferred, and each entry serves both directions.
    for (const auto& pair : kPairs) {
        if (pair.first == source && pair.second == dest) {
            *Trans = colortransform{1, {pair.forward, nullptr}};
            return 1;
        }
        if (pair.first == dest && pair.second == source) {
            *Trans = colortransform{1, {pair.inverse, nullptr}};
            return 1;
        }
    }
    // Looks for two entries that share their first space: undo one, then apply the other. Starting
    // at 1 with j below i visits each combination once, whichever of the two entries comes first.
    // HSV to Lab is found when i reaches the {1, 12} entry, as Hsv2Rgb followed by Rgb2Lab.
    for (int i = 1; i < kPairCount; ++i) {
        const auto& pi = kPairs[i];
        if (pi.second == source) {
            for (int j = 0; j < i; ++j)
                if (kPairs[j].second == dest && kPairs[j].first == pi.first) {
                    *Trans = colortransform{2, {pi.inverse, kPairs[j].forward}};
                    return 1;
                }
        } else if (pi.second == dest) {
            for (int j = 0; j < i; ++j)
                if (kPairs[j].second == source && kPairs[j].first == pi.first) {
                    *Trans = colortransform{2, {kPairs[j].inverse, pi.forward}};
                    return 1;
                }
        }
    }
    // Not reached with the present tables; it would be if a new space were named without a pair
    // that connects it.
    return 0;
}

void ApplyColorTransform(colortransform Trans, float* D0, float* D1, float* D2, float S0, float S1, float S2) {
    switch (Trans.NumStages) {
        case 2: {
            float t0, t1, t2;
            Trans.Fun[0](&t0, &t1, &t2, S0, S1, S2);
            Trans.Fun[1](D0, D1, D2, t0, t1, t2);
            break;
        }
        case 1: Trans.Fun[0](D0, D1, D2, S0, S1, S2); break;
        // With no stage to run, the colour is copied through unchanged.
        default:
            *D0 = S0;
            *D1 = S1;
            *D2 = S2;
    }
}

const double (&ColorMatrix(ColorMatrixId id))[3][3] {
    switch (id) {
        case ColorMatrixId::RgbToXyz: return kRgbToXyz.m;
        case ColorMatrixId::XyzToRgb: return kXyzToRgb.m;
        case ColorMatrixId::ProPhotoToXyz: return kProPhotoToXyz.m;
        case ColorMatrixId::XyzToProPhoto: return kXyzToProPhoto.m;
        case ColorMatrixId::XyzToCat02: return kXyzToCat02.m;
        // Leaves the switch for the shared return below, which also answers any value outside the
        // enumeration.
        case ColorMatrixId::Cat02ToXyz: break;
    }
    return kCat02ToXyz.m;
}

namespace {

const grfx::Matrix3f kRgbToXyzF = grfx::toMatrix3f(kRgbToXyz.m);
const grfx::Matrix3f kXyzToRgbF = grfx::toMatrix3f(kXyzToRgb.m);

// Overwrites its arguments in place. The matrix step is in float, so the last digits can differ
// from Rgb2Xyz.
[[gnu::always_inline]] inline void rgbToXyzF(float& r, float& g, float& b) {
    r = grfx::srgbDecodeFast(r);
    g = grfx::srgbDecodeFast(g);
    b = grfx::srgbDecodeFast(b);
    grfx::mulInPlace(kRgbToXyzF, r, g, b);
}

// As xyzToRgbWith: lifted so that no channel is negative, then encoded.
[[gnu::always_inline]] inline void xyzToRgbF(float& x, float& y, float& z) {
    grfx::mulInPlace(kXyzToRgbF, x, y, z);
    const float lowest = std::min(x, std::min(y, z));
    const float lift = grfx::pick(lowest < 0.0f, lowest, 0.0f);
    x = grfx::srgbEncodeFast(x - lift);
    y = grfx::srgbEncodeFast(y - lift);
    z = grfx::srgbEncodeFast(z - lift);
}

[[gnu::always_inline]] inline void xyzToLabF(float& x, float& y, float& z) {
    const float gx = grfx::labFShiftedFast(x * float(1.0 / kWhiteX));
    // No scaling for Y, because kWhiteY is 1; the same shortcut appears in labToXyzF and the row
    // forms and would have to go if that changed.
    const float gy = grfx::labFShiftedFast(y);
    const float gz = grfx::labFShiftedFast(z * float(1.0 / kWhiteZ));
    x = 116.0f * gy;
    y = 500.0f * (gx - gy);
    z = 200.0f * (gy - gz);
}

[[gnu::always_inline]] inline void labToXyzF(float& l, float& a, float& b) {
    // All three curve inputs are computed before l, a and b are overwritten with X, Y and Z.
    const float gy = l * (1.0f / 116.0f);
    const float gx = gy + a * (1.0f / 500.0f);
    const float gz = gy - b * (1.0f / 200.0f);
    l = float(kWhiteX) * grfx::labFInvShiftedFast(gx);
    a = grfx::labFInvShiftedFast(gy);
    b = float(kWhiteZ) * grfx::labFInvShiftedFast(gz);
}

// The row forms on eight colours at a time. The fast forms take colours whose curve inputs lie
// in the ranges the vector curves cover (ordinary colours, slightly out of range included);
// the rest go through the general forms above.
using grfx::v8::Mask;
using grfx::v8::Vec;

struct MatrixVec {
    Vec m[3][3];
    // Rows scaled by s0, s1, s2 (the white point's division folded in).
    explicit MatrixVec(const grfx::Matrix3f& M, float s0 = 1.0f, float s1 = 1.0f, float s2 = 1.0f) {
        // Scaling row r multiplies output r, so passing 1/Xn and 1/Zn yields white-relative XYZ at
        // no cost per pixel.
        const float s[3] = {s0, s1, s2};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = Vec(M.m[r][c] * s[r]);
    }
    [[gnu::always_inline]] void apply(Vec& a, Vec& b, Vec& c) const {
        // Copies are needed because a and b are overwritten while later rows still read the
        // inputs.
        const Vec x = a, y = b, z = c;
        a = grfx::v8::fma(m[0][0], x, grfx::v8::fma(m[0][1], y, m[0][2] * z));
        b = grfx::v8::fma(m[1][0], x, grfx::v8::fma(m[1][1], y, m[1][2] * z));
        c = grfx::v8::fma(m[2][0], x, grfx::v8::fma(m[2][1], y, m[2][2] * z));
    }
};

// The mask for conversions whose fast form handles any input, so no lane goes to the general form.
[[gnu::always_inline]] inline Mask allLanes() { return ~Mask{}; }
[[gnu::always_inline]] inline Mask decodable(Vec r, Vec g, Vec b) {
    const Vec limit(grfx::v8::kDecodeMax);
    // The comparison is false for NaN, which sends such lanes to the general form. There is no
    // lower limit, so negative values pass.
    return (r <= limit) & (g <= limit) & (b <= limit);
}

[[gnu::always_inline]] inline void rgbToXyz8(const grfx::v8::Curves& k, const MatrixVec& M, Vec& r, Vec& g, Vec& b) {
    r = grfx::v8::srgbDecode(k, r);
    g = grfx::v8::srgbDecode(k, g);
    b = grfx::v8::srgbDecode(k, b);
    M.apply(r, g, b);
}
// As xyzToRgbF; the curve takes every finite value, so only NaN and infinities (and values
// above kNarrowMax, as the scalar forms) are left to the general form.
[[gnu::always_inline]] inline Mask xyzToRgb8(const grfx::v8::Curves& k, const MatrixVec& M, Vec& x, Vec& y, Vec& z) {
    M.apply(x, y, z);
    const Vec lowest = grfx::v8::min(x, grfx::v8::min(y, z));
    const Vec lift = grfx::v8::select(lowest < Vec(0.0f), lowest, Vec(0.0f));
    x = x - lift;
    y = y - lift;
    z = z - lift;
    const Vec limit(grfx::kNarrowMax);
    // Tested on the lifted linear values, so it must come before the encoding overwrites them.
    const Mask inside = (x <= limit) & (y <= limit) & (z <= limit);
    x = grfx::v8::srgbEncode(k, x);
    y = grfx::v8::srgbEncode(k, y);
    z = grfx::v8::srgbEncode(k, z);
    return inside;
}
// x/Xn, y and z/Zn to L*a*b*.
[[gnu::always_inline]] inline Mask xyzToLab8(const grfx::v8::Curves& k, Vec& tx, Vec& ty, Vec& tz) {
    const Vec limit(grfx::v8::kLabFMax);
    // Taken before tx, ty and tz are replaced by L, a and b; afterwards the range could no longer
    // be checked.
    const Mask inside = (tx < limit) & (ty < limit) & (tz < limit);
    const Vec gx = grfx::v8::labFShifted(k, tx), gy = grfx::v8::labFShifted(k, ty), gz = grfx::v8::labFShifted(k, tz);
    tx = Vec(116.0f) * gy;
    ty = Vec(500.0f) * (gx - gy);
    tz = Vec(200.0f) * (gy - gz);
    return inside;
}
// f⁻¹(h + 4/29) as labFInvShiftedFast.
[[gnu::always_inline]] inline Vec labFInvShifted8(Vec h) {
    // The constants are 4/29, 2/29 and 108/841. Both pieces are computed and one selected; they
    // meet at h = 2/29, where s = 6/29 and each gives about 0.008856.
    const Vec s = h + Vec(0.13793103448275862f);
    return grfx::v8::select(h >= Vec(0.06896551724137931f), s * s * s, h * Vec(0.12841854934601665f));
}

// stride counts floats per pixel. Strides of 3 and 4 use the eight-wide helper; for others each
// pixel goes through general, and floats after the third are not written. That loop reads a pixel
// before storing it, so src and dst may be the same row.
template <class Fast, class General>
void convertRow(const float* src, float* dst, size_t count, size_t stride, Fast fast, General general) {
    if (stride == 3) return grfx::convertPixelRow8<3>(src, dst, count, fast, general);
    if (stride == 4) return grfx::convertPixelRow8<4>(src, dst, count, fast, general);
    for (size_t i = 0; i < count; ++i) {
        float a = src[i * stride], b = src[i * stride + 1], c = src[i * stride + 2];
        general(a, b, c);
        dst[i * stride] = a;
        dst[i * stride + 1] = b;
        dst[i * stride + 2] = c;
    }
}

}  // namespace

void Rgb2HsvRow(const float* src, float* dst, size_t count, size_t stride) {
    // The same steps and rounding as Rgb2Hsv, without branches: only the chosen sextant's
    // difference is divided.
    auto hsv = [](Vec& r, Vec& g, Vec& b) __attribute__((always_inline)) {
        using namespace grfx::v8;
        const Vec R = r, G = g, B = b;
        const Vec V = max(R, max(G, B));
        const Vec C = V - min(R, min(G, B));
        const Mask fromR = V == R, fromG = V == G;
        // Red is tested before green, matching the tie order of hueSextant, so both forms agree on
        // colours with two equal maxima.
        const Vec difference = select(fromR, G - B, select(fromG, B - R, R - G));
        const Vec base = select(fromR, select(B > G, Vec(6.0f), Vec(0.0f)), select(fromG, Vec(2.0f), Vec(4.0f)));
        const Mask chromatic = C > Vec(0.0f);
        // Grey lanes divide 0 by 0 here, and black ones do so again in C / V; keepWhere puts 0 in
        // them, as Rgb2Hsv does. For (1, 0, 0.5) the result is 60 * (-0.5 / 1 + 6) = 330.
        r = keepWhere(chromatic, Vec(60.0f) * (difference / C + base));
        g = keepWhere(chromatic, C / V);
        b = V;
        return allLanes();
    };
    // Passing the same variables as inputs and outputs works because Rgb2Hsv takes its inputs by
    // value.
    convertRow(src, dst, count, stride, hsv, [](float& a, float& b, float& c) { Rgb2Hsv(&a, &b, &c, a, b, c); });
}
void Rgb2XyzRow(const float* src, float* dst, size_t count, size_t stride) {
    const grfx::v8::Curves k;
    const MatrixVec M(kRgbToXyzF);
    convertRow(
        src, dst, count, stride,
        [&](Vec& a, Vec& b, Vec& c) __attribute__((always_inline)) {
            // The mask has to be computed from the encoded values, before rgbToXyz8 replaces them.
            const Mask inside = decodable(a, b, c);
            rgbToXyz8(k, M, a, b, c);
            return inside;
        },
        [](float& a, float& b, float& c) { rgbToXyzF(a, b, c); });
}
void Xyz2RgbRow(const float* src, float* dst, size_t count, size_t stride) {
    const grfx::v8::Curves k;
    const MatrixVec M(kXyzToRgbF);
    convertRow(
        src, dst, count, stride,
        [&](Vec& a, Vec& b, Vec& c) __attribute__((always_inline)) { return xyzToRgb8(k, M, a, b, c); },
        [](float& a, float& b, float& c) { xyzToRgbF(a, b, c); });
}
void Rgb2LabRow(const float* src, float* dst, size_t count, size_t stride) {
    const grfx::v8::Curves k;
    // Folds the white point into the matrix, as xyzToLab8 expects X/Xn and Z/Zn. The scalar
    // fallback uses the unscaled matrix instead, because xyzToLabF does that scaling itself.
    const MatrixVec M(kRgbToXyzF, float(1.0 / kWhiteX), 1.0f, float(1.0 / kWhiteZ));
    convertRow(
        src, dst, count, stride,
        [&](Vec& a, Vec& b, Vec& c) __attribute__((always_inline)) {
            const Mask inside = decodable(a, b, c);
            rgbToXyz8(k, M, a, b, c);
            // A lane counts as done only if it was in range for both the decoding and the Lab
            // curve.
            return xyzToLab8(k, a, b, c) & inside;
        },
        [](float& a, float& b, float& c) {
            rgbToXyzF(a, b, c);
            xyzToLabF(a, b, c);
        });
}
void Lab2RgbRow(const float* src, float* dst, size_t count, size_t stride) {
    const grfx::v8::Curves k;
    const MatrixVec M(kXyzToRgbF);
    convertRow(
        src, dst, count, stride,
        [&](Vec& l, Vec& a, Vec& b) __attribute__((always_inline)) {
            const Vec gy = l * Vec(1.0f / 116.0f);
            const Vec gx = grfx::v8::fma(a, Vec(1.0f / 500.0f), gy);
            const Vec gz = grfx::v8::fnma(b, Vec(1.0f / 200.0f), gy);
            l = Vec(float(kWhiteX)) * labFInvShifted8(gx);
            a = labFInvShifted8(gy);
            b = Vec(float(kWhiteZ)) * labFInvShifted8(gz);
            // The inverse Lab curve is just a cube or a line with no range limit of its own, so
            // the mask from the RGB encoding is the only one needed.
            return xyzToRgb8(k, M, l, a, b);
        },
        [](float& a, float& b, float& c) {
            labToXyzF(a, b, c);
            xyzToRgbF(a, b, c);
        });
}
