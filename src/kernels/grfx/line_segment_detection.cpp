/*
 * Scales gray or ARGB float pixels by 255 into a double image, runs the detector on it at scale
 * 0.8, and copies the tuples found into a malloc'd array. The two entry points differ only in the
 * pixel lambda they pass to detect.
 */
#include "kernels/grfx/line_segment_detection.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kernels/grfx/lsd.h"
#include "platform/parallel.h"

namespace {

// Runs the detector on an image whose pixel i is value(i), and copies the tuples out.
template <class Value>
int detect(int width, int height, double** segments, float angleFactor, Value value) {
    // Cleared before anything can throw, so after an exception the caller holds null.
    if (segments != nullptr) *segments = nullptr;
    if (width <= 0 || height <= 0) throw grfx::LSDError("new_image_double: invalid image size.");
    const auto deleteImage = [](grfx::image_double image) { grfx::free_image_double(image); };
    std::unique_ptr<grfx::image_double_s, decltype(deleteImage)> image(
        grfx::new_image_double(static_cast<unsigned>(width), static_cast<unsigned>(height)), deleteImage);
    const size_t w = static_cast<size_t>(width);
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t x = 0; x < w; ++x) image->data[y * w + x] = value(y * w + x);
    });
    const auto deleteList = [](grfx::ntuple_list list) { grfx::free_ntuple_list(list); };
    // An angleFactor of 2 gives 22.5°, the tolerance lsd_scale uses. The detector rejects angles
    // outside (0, 180), so the factor must lie between 0 and 16, both excluded.
    std::unique_ptr<grfx::ntuple_list_s, decltype(deleteList)> list(
        grfx::LineSegmentDetection(image.get(), 0.8, 0.6, 2.0, 11.25 * static_cast<double>(angleFactor), 0.0, 0.7,
                                   1024, 255.0, nullptr),
        deleteList);
    // The list does not refer to the image, so its memory goes back before the output is
    // allocated.
    image.reset();
    const size_t count = list->size;
    if (segments != nullptr) {
        // At least one byte so that an empty result is still a valid array.
        auto* out = static_cast<double*>(std::malloc(count == 0 ? 1 : count * 5 * sizeof(double)));
        if (out == nullptr) throw std::bad_alloc();
        for (size_t i = 0; i < count; ++i)
            std::memcpy(out + i * 5, list->values + i * list->dim, 5 * sizeof(double));
        *segments = out;
    }
    return static_cast<int>(count);
}

}  // namespace

int line_segment_detection_gray(const float* gray, int width, int height, double** segments, float angleFactor) {
    return detect(width, height, segments, angleFactor,
                  [gray](size_t i) { return static_cast<double>(gray[i] * 255.0f); });
}

int line_segment_detection_argb(const float* argb, int width, int height, double** segments, float angleFactor) {
    return detect(width, height, segments, angleFactor, [argb](size_t i) {
        const float* p = argb + 4 * i;
        // p[0], the alpha, is ignored. The weights sum to 1, so white gives 255.
        return static_cast<double>((0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 255.0f);
    });
}
