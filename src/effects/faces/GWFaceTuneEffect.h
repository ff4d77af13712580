#pragma once
// Geometric face retouching: a radial bump warp enlarges the eyes, a warp across the face's
// own axis slims the face. Each warp works on a padded copy of its region only.
#include <array>

#include "engine/GWEffect.h"
#include "platform/geometry.h"

namespace gw {

class GWFaceTuneEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceTuneEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

    // Inside radius the content of src is magnified towards the centre by scale; dst gets the
    // result (4 floats a pixel, width and height at least 2).
    static void bumpDistorsion2(const float* src, float* dst, int width, int height, float scale, float radius);
    // Narrows the face in a region buffer whose centre is the face centre, across the axis
    // at theta radians, by amount (0..0.5).
    static void slimWarp(float* pixels, int width, int height, float theta, double amount);
};

// Bilinear sample at (u, v) in 0..1 of a width x height image (both at least 2).
std::array<float, 4> getPixelBilinearF(int width, int height, const float* pixels, float u, float v);

}  // namespace gw
