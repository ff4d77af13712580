// Linked into every test program that can load the face models: they keep their cache in the
// build tree, made once for all of them. In a test's scratch home the loading thread, still
// writing when a short test ends, would make the removed folder again (64 MB a test process).
#include "image/face_photos.h"

namespace {
const bool kBuildTreeFaceModelCache = [] {
    facetest::useBuildTreeFaceModelCache();
    return true;
}();
}  // namespace
