#pragma once
// Faces for the effect tests: synthetic faces with landmarks at known places, real photos
// with faces found by the dlib model, images and preprocessors around them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/GWEffect.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"

namespace facefx {

// A frontal face whose 68 landmarks follow a mean face shape scaled into the square of side
// size at (x0, y0) (image pixels, rows downwards).
dlib_face_t syntheticFace(double x0, double y0, double size);
gw::GWFacePtr makeFace(const dlib_face_t& record, float maxV = 0.4f);

// An image of width x height whose pixel (x, y) is colour(x, y) (R, G, B), alpha 1.
gw::GWImagePtr makeImage(int width, int height, const std::function<void(int, int, float*)>& colour);
// Reproducible texture: skin-like colour with +-amplitude noise.
gw::GWImagePtr texturedImage(int width, int height, float amplitude, uint32_t seed = 7);

// The image as the input of an uncropped render with these faces.
void configure(gw::GWPreprocessor& preprocessor, const gw::GWImagePtr& image, gw::GWFaceArray faces);

// Sets parameters by identifier, then runs the effect in place on a copy of image.
gw::GWImagePtr runInPlace(gw::GWEffect& effect, const std::vector<std::pair<std::string, float>>& values,
                          const gw::GWImagePtr& image, gw::GWPreprocessor& preprocessor,
                          const gw::GWImagePtr& thumbnail = nullptr);

// A zeroed w x h plane with draw(mask) applied.
std::vector<float> maskOf(int width, int height, const std::function<void(float*)>& draw);

// Pixels whose R, G or B differs (bitwise) between a and b.
std::vector<uint8_t> changedPixels(const gw::GWImage& a, const gw::GWImage& b);

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
};
Box boundingBox(const std::vector<uint8_t>& flags, int width);

// A real photo decoded by the application's decoder with the faces the dlib model finds.
struct FacePhoto {
    gw::GWImagePtr image;
    gw::GWFaceArray faces;
};
FacePhoto loadFacePhoto(const std::string& path);
inline const char* kFacesDir = "/usr/share/doc/libdlib19.1/examples/faces/";

}  // namespace facefx
