#pragma once
// The reduced copy faces are detected on: at most 1024 pixels wide, the height scaled in
// integer arithmetic (product first), made by area averaging even when no reduction is needed.
#include "kernels/buffers.h"

namespace gw::faces {

inline constexpr int kMaxDetectionWidth = 1024;

struct DetectionCopy {
    int width = 0;
    int height = 0;
    grfx::AlignedImage pixels;
};

// Throws std::bad_alloc when the copy cannot be allocated; an empty copy for an empty image.
DetectionCopy reduceForDetection(const float* argb, int width, int height);

}  // namespace gw::faces
