#pragma once
// Automatic colour equalisation (ACE): per colour channel R(x) = sum over y of w(x - y) s(I(x) - I(y)),
// computed by cosine-transform convolutions (mirror boundaries) and stretched to 0..1.
// Images are three consecutive float planes (R, G, B) of width x height, row-major.
#include <cstddef>

namespace gw {

// Slope s(t) = clamp(alpha t, -1, 1) sampled at `levels` values per channel and interpolated.
// Weight strings: "1/r" (or null), "1", "G:sigma" with sigma > 0. Returns 1 on success, 0 on failure.
int ace_enhance_image_interp(float* u, const float* f, int width, int height, const char* weight, int levels,
                             float alpha);
// Slope replaced by its odd least-squares polynomial of the given degree (clamped to 3..11).
int ace_enhance_image_poly(float* u, const float* f, int width, int height, const char* weight, int degree,
                           float alpha);

namespace ace {
// Coefficients of t, t^3, ..., t^d of the slope polynomial used for (degree, alpha), after clamping.
const float* slope_coefficients(int degree, float alpha, int* count);
// Per channel maps minimum..maximum onto 0..1; a channel without range is left unchanged.
void stretch(float* planes, size_t pixelCount);
double factorial(int n);
}  // namespace ace

}  // namespace gw
