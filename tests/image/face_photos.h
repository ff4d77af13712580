#pragma once
// Real photos with faces from Debian packages, decoded to float ARGB for the face tests.
#include <string>
#include <vector>

namespace facetest {

inline const char* kAstronautPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
inline const char* kDlibFacesDir = "/usr/share/doc/libdlib19.1/examples/faces/";

struct Photo {
    int width = 0;
    int height = 0;
    std::vector<float> argb;  // A, R, G, B per pixel, values k / 255
};

// Decodes an 8-bit JPEG or PNG; empty photo when the file cannot be read.
Photo loadPhoto(const std::string& path);


}  // namespace facetest
