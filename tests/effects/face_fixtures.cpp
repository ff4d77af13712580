/*
 * Builds the inputs of effect tests and measures what came out. Images are float buffers with four
 * values per pixel, alpha first and then R, G and B, so the helpers step by 4 and start at offset
 * 1 for colour. A test makes a face and an image, hands both to a preprocessor through configure,
 * lets runInPlace process a copy, and then compares that copy with the untouched source through
 * changedPixels and boundingBox. Photos take another way in: they are decoded, reduced for
 * detection and searched for faces before configure sees them.
 */
#include "face_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "image/faces/dlib_face_detection.h"
#include "image/faces/face_detection_copy.h"

namespace facefx {

namespace {
// Mean face shape in a unit square, standard 68-point order.
constexpr double kShape[68][2] = {
    {0.00, 0.22}, {0.01, 0.35}, {0.03, 0.48}, {0.06, 0.60}, {0.11, 0.72}, {0.18, 0.82}, {0.27, 0.90},
    {0.38, 0.96}, {0.50, 0.98}, {0.62, 0.96}, {0.73, 0.90}, {0.82, 0.82}, {0.89, 0.72}, {0.94, 0.60},
    {0.97, 0.48}, {0.99, 0.35}, {1.00, 0.22},                                             // jaw
    {0.09, 0.12}, {0.15, 0.08}, {0.23, 0.07}, {0.31, 0.08}, {0.39, 0.11},                 // left brow
    {0.61, 0.11}, {0.69, 0.08}, {0.77, 0.07}, {0.85, 0.08}, {0.91, 0.12},                 // right brow
    {0.50, 0.22}, {0.50, 0.32}, {0.50, 0.42}, {0.50, 0.52},                               // nose bridge
    {0.40, 0.58}, {0.45, 0.60}, {0.50, 0.61}, {0.55, 0.60}, {0.60, 0.58},                 // nostrils
    {0.18, 0.25}, {0.24, 0.21}, {0.31, 0.21}, {0.37, 0.26}, {0.31, 0.29}, {0.24, 0.29},   // left eye
    {0.63, 0.26}, {0.69, 0.21}, {0.76, 0.21}, {0.82, 0.25}, {0.76, 0.29}, {0.69, 0.29},   // right eye
    {0.33, 0.74}, {0.39, 0.70}, {0.45, 0.68}, {0.50, 0.69}, {0.55, 0.68}, {0.61, 0.70},
    {0.67, 0.74}, {0.61, 0.81}, {0.55, 0.84}, {0.50, 0.85}, {0.45, 0.84}, {0.39, 0.81},   // outer lips
    {0.36, 0.74}, {0.45, 0.72}, {0.50, 0.725}, {0.55, 0.72}, {0.64, 0.74}, {0.55, 0.79},
    {0.50, 0.795}, {0.45, 0.79},                                                           // inner lips
};
}  // namespace

// Conversion to int32_t drops the fraction towards zero. With (80, 60) and size 160, point 30 at
// (0.50, 0.52) lands on (160, 143), from 143.2. A face of very few pixels therefore has many
// landmarks on the same point.
dlib_face_t syntheticFace(double x0, double y0, double size) {
    dlib_face_t record{};
    for (int i = 0; i < 68; ++i)
        record.points[i] = {int32_t(x0 + kShape[i][0] * size), int32_t(y0 + kShape[i][1] * size)};
    record.face[0] = {int32_t(x0), int32_t(y0)};
    record.face[1] = {int32_t(x0 + size), int32_t(y0 + size)};
    return record;
}

// A negative maxV skips the measurement and leaves the lightness as the constructor set it; 0
// still measures, on a black patch.
gw::GWFacePtr makeFace(const dlib_face_t& record, float maxV) {
    auto face = std::make_shared<gw::GWFace>(record);
    // A flat gray patch of the wanted luma gives the face its measured lightness.
    if (maxV >= 0) {
        const gw::Rect box = face->getAABB();
        // The patch starts at the image origin and reaches two pixels past the far corner of the
        // face box, so the box is covered when its origin is not negative. The minimum of 8 keeps
        // the patch non-empty for faces left of or above the image.
        const int pw = std::max(8, int(box.origin.x + box.size.width) + 2), ph = std::max(8, int(box.origin.y + box.size.height) + 2);
        std::vector<float> patch(size_t(pw) * size_t(ph) * 4);
        for (size_t i = 0; i < size_t(pw) * size_t(ph); ++i) {
            patch[i * 4] = 1;
            patch[i * 4 + 1] = patch[i * 4 + 2] = patch[i * 4 + 3] = maxV;
        }
        face->getLightness(patch.data(), pw, ph, pw, ph);
    }
    return face;
}

gw::GWImagePtr makeImage(int width, int height, const std::function<void(int, int, float*)>& colour) {
    // 16 bytes are four floats per pixel. The buffer is not freed here; it goes to initWithBuffer.
    float* buffer = static_cast<float*>(std::malloc(size_t(width) * size_t(height) * 16));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = buffer + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = 1;
            colour(x, y, p + 1);
        }
    return gw::GWImage::initWithBuffer(buffer, width, height);
}

gw::GWImagePtr texturedImage(int width, int height, float amplitude, uint32_t seed) {
    // The generator is drawn from once per pixel in makeImage's row order, so a seed repeats the
    // same picture. The three channels share one noise value: brightness varies while the
    // differences between channels stay the same apart from rounding.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-amplitude, amplitude);
    return makeImage(width, height, [&](int, int, float* rgb) {
        const float n = noise(rng);
        rgb[0] = 0.78f + n;
        rgb[1] = 0.58f + n;
        rgb[2] = 0.47f + n;
    });
}

void configure(gw::GWPreprocessor& preprocessor, const gw::GWImagePtr& image, gw::GWFaceArray faces) {
    const gw::Size size{double(image->imageWidth()), double(image->imageHeight())};
    preprocessor.setImage(image, image, size, gw::Rect{{0, 0}, size}, gw::cam_data_t{}, std::move(faces));
}

gw::GWImagePtr runInPlace(gw::GWEffect& effect, const std::vector<std::pair<std::string, float>>& values,
                          const gw::GWImagePtr& image, gw::GWPreprocessor& preprocessor,
                          const gw::GWImagePtr& thumbnail) {
    // The identifier must exist in the effect, as the result is dereferenced at once. Parameters
    // not listed keep the value they already have, so reusing an effect carries over earlier
    // settings.
    for (const auto& [identifier, value] : values) effect.parameterWithIdentifier(identifier)->setValue(value);
    // The copy is both input and output of the effect, while image stays intact as the reference
    // for comparisons.
    gw::GWImagePtr work = image->copy();
    effect.processImage(work, work, thumbnail, preprocessor);
    return work;
}

std::vector<float> maskOf(int width, int height, const std::function<void(float*)>& draw) {
    std::vector<float> mask(size_t(width) * size_t(height), 0.0f);
    draw(mask.data());
    return mask;
}

// Both images must have the same size: the count comes from a alone. Twelve bytes from offset 1
// cover R, G and B, so a change of alpha goes unseen here.
std::vector<uint8_t> changedPixels(const gw::GWImage& a, const gw::GWImage& b) {
    const size_t n = size_t(a.imageWidth()) * size_t(a.imageHeight());
    std::vector<uint8_t> changed(n);
    for (size_t i = 0; i < n; ++i) changed[i] = std::memcmp(a.data() + i * 4 + 1, b.data() + i * 4 + 1, 12) != 0;
    return changed;
}

Box boundingBox(const std::vector<uint8_t>& flags, int width) {
    // The start values lose against the first flagged pixel. In a plane 320 wide, index 3525 is x
    // = 5, y = 11. With no flag set, x1 stays -1 and the default empty box is returned.
    Box box{1 << 30, 1 << 30, -1, -1};
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) {
            const int x = int(i % size_t(width)), y = int(i / size_t(width));
            box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
        }
    if (box.x1 < 0) return Box{};
    return box;
}

FacePhoto loadFacePhoto(const std::string& path) {
    FacePhoto photo;
    photo.image = gw::GWImage::imageWithPath(path);
    if (!photo.image) return photo;
    dlib_init(dlib_shape_predictor_path().c_str());
    const int w = int(photo.image->imageWidth()), h = int(photo.image->imageHeight());
    const auto copy = gw::faces::reduceForDetection(photo.image->data(), w, h);
    // A photo that decodes but whose model does not load comes back with its image and no faces,
    // which looks the same as a photo without a face.
    if (!dlib_wait_until_loaded()) return photo;
    // Detection runs on the reduced copy and is also given the full size w x h.
    for (gw::GWFace& face : gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, w, h))
        photo.faces.push_back(std::make_shared<gw::GWFace>(std::move(face)));
    return photo;
}

}  // namespace facefx
