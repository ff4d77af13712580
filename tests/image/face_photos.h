#pragma once
// Real photos with faces from Debian packages, decoded to float ARGB for the face tests.
#include <filesystem>
#include <string>
#include <vector>

#include "image/faces/dlib_face_detection.h"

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

// The face model cache folder that the test programs of one build tree share (beside them):
// the models are made once, not in every test process, and nothing goes to the home.
inline std::filesystem::path buildTreeFaceModelCache() {
    return std::filesystem::canonical("/proc/self/exe").parent_path() / "face_model_cache";
}
// Makes the next dlib_init use that folder.
inline void useBuildTreeFaceModelCache() { dlib_set_face_model_cache_folder(buildTreeFaceModelCache().c_str()); }


}  // namespace facetest
