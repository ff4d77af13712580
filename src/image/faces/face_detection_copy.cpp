/*
 * Makes a smaller version of an ARGB float image with its proportions kept, and returns an empty
 * one when there is nothing to scale.
 */
#include "image/faces/face_detection_copy.h"

#include <cstdint>

#include "kernels/resample.h"

namespace gw::faces {

DetectionCopy reduceForDetection(const float* argb, int width, int height) {
    DetectionCopy copy;
    if (!argb || width <= 0 || height <= 0) return copy;
    copy.width = width <= kMaxDetectionWidth ? width : kMaxDetectionWidth;
    copy.height = static_cast<int>(int64_t{height} * copy.width / width);
    // A very flat image can lose its last row: 3000 x 2 gives 2 * 1024 / 3000 = 0.
    if (copy.height <= 0) return DetectionCopy{};
    copy.pixels = grfx::AlignedImage(copy.width, copy.height);
    grfx::downsample<grfx::pixel_t>(argb, copy.pixels.data(), width, height, copy.width, copy.height);
    return copy;
}

}  // namespace gw::faces
