#pragma once
// Face detection with 68 landmarks on dlib: the stock frontal face detector and a
// shape predictor loaded once per process, in the background. dlib's own headers stay in
// the .cpp so that including this costs nothing.
#include <cstdint>
#include <string>

struct dlib_face_point_t {
    int32_t x;
    int32_t y;
};

// One detected face, in pixels of the detection image, origin top-left: face holds the
// detector's rectangle (top-left and bottom-right corners), points the landmarks in the
// standard 68-point order (0..16 jaw, 17..21 and 22..26 brows, 27..35 nose, 36..41 and
// 42..47 eyes, 48..59 outer and 60..67 inner lips). eyel and eyer are reserved, zero.
struct dlib_face_t {
    dlib_face_point_t face[2];
    dlib_face_point_t eyel;
    dlib_face_point_t eyer;
    dlib_face_point_t points[68];
};

// Where Debian's libdlib-data puts the 68-landmark model.
inline constexpr const char* kDlibShapePredictorDefaultPath =
    "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// The model path to load: the bundle resource "shape_predictor_68_face_landmarks.dat" when
// the bundle has one, else kDlibShapePredictorDefaultPath.
std::string dlib_shape_predictor_path();

// Starts loading the detector and the shape predictor from path (copied) on background
// threads and returns at once. Only the first call loads; later calls do nothing. A model
// that cannot be read is logged and leaves detection finding no faces. Both models are read
// from the face model cache folder when it holds them: the landmark model's compact form when
// it was made from this very file (same size and digest), the detector's plain form when it
// was made by this dlib version; otherwise they are made as dlib makes them and kept there.
void dlib_init(const char* path);

// The face model cache folder for a later dlib_init: by default "FaceModels" in the user's
// cache folder; an empty string keeps nothing (each process makes the models anew).
void dlib_set_face_model_cache_folder(const char* folder);

// Blocks until the loading started by dlib_init has finished (at once when it never
// started); true when both models are usable.
bool dlib_wait_until_loaded();

// Detects faces on a float ARGB image (width x height, read only). *faces receives a
// malloc'ed array of *faces_num records, which the caller frees with free() (it may be
// null when the count is 0). Waits for the detector still loading, and for the landmark
// model only when a face is found; before dlib_init, or with a model that failed to load,
// the count is 0. Throws gw::PreconditionError when
// faces or faces_num is null. Safe to call from several threads.
void dlib_face_detection(const float* pixels, int width, int height, dlib_face_t** faces, int* faces_num);

// For a process that detects no more faces: waits for loading, then frees both models (the
// landmark model read from the model file holds about 45 MB; its cached form is a mapping
// whose pages that were read stay resident until then). Later detections find no faces.
void dlib_release_models();
