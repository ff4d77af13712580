#pragma once
// What the look probes share: the automatic preset of a photo, one layer render, reduced
// copies, sRGB/working conversions and PNG output.
#include <functional>
#include <string>
#include <vector>

#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace gwprobe {

// A flat JSON object of identifier -> number.
bool readValues(const std::string& path, gw::GWParametersValues& values);

// The values of the preset that the photo's kind chooses (built-in and user presets, sliders
// as stored, the photo's camera-model values); empty for kind 0. name receives the preset's
// name ("" when none).
gw::GWParametersValues autoPresetValues(const std::string& path, const gw::GWImage& image, std::string* name);
// The values of one preset file at rest.
bool presetFileValues(const std::string& path, gw::GWParametersValues& values);

// A photo of a folder, reduced (always a copy), with its preset's values.
struct Photo {
    gw::GWImagePtr image;
    gw::GWParametersValues values;
    std::string preset;
};
bool loadPhoto(const std::string& path, size_t maxSide, Photo& photo);

// Starts loading the face models on their own thread (once); detection waits for them.
void startLoadingFaceModels();
// Frees the face models for the rest of the process (their memory serves the render).
void releaseFaceModels();
// The faces of the image, found with the dlib model on the reduced detection copy; false
// when the models cannot be loaded.
bool detectFaces(const gw::GWImage& image, gw::GWFaceArray& faces);

// The layer of the processing road for the image, configured, with values, input and faces set.
gw::GWLayerPtr layerForImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                             const gw::GWFaceArray& faces = {});
// The same with the faces found by the call faces, made while the thumbnail is made.
gw::GWLayerPtr layerForImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                             const std::function<gw::GWFaceArray()>& faces);
// The faces the application would hand to the layer: those found on the image when the
// largest covers at least the presets' face-area share, else none.
gw::GWFaceArray facesForRender(const gw::GWImage& image);
// The same into faces; false when the models cannot be loaded.
bool facesForRender(const gw::GWImage& image, gw::GWFaceArray& faces);
// The layer's output with the given faces (facesForRender's when none are given), or null.
gw::GWImagePtr renderImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                           const gw::GWFaceArray* faces = nullptr);

// An area-averaged copy whose longer side is at most maxSide (the image itself when smaller).
gw::GWImagePtr reducedImage(const gw::GWImagePtr& image, size_t maxSide);

// Interleaved RGB floats, sRGB-encoded, and back into a working-space image.
struct RGBImage {
    size_t width = 0, height = 0;
    std::vector<float> rgb;
};
RGBImage toSRGB(const gw::GWImage& image);
gw::GWImagePtr fromSRGB(const RGBImage& image);

// 8-bit PNG of an sRGB image.
bool writePNG(const std::string& path, const RGBImage& image);
// 16-bit RGB TIFF of the working-space pixels, clamped to 0..1.
bool writeTIFF16(const std::string& path, const gw::GWImage& image);

// Files of a folder that decode as photos, in name order.
std::vector<std::string> photoFiles(const std::string& folder);

}  // namespace gwprobe
