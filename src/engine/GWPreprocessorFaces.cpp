// Face geometry in input coordinates and face protection.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/GWPreprocessor.h"
#include "image/faces/GWFace.h"
#include "kernels/buffers.h"
#include "platform/parallel.h"

namespace gw {

namespace {
Rect squareAround(Point c, double side) { return Rect{{c.x - side / 2, c.y - side / 2}, {side, side}}; }

bool intersects(const Rect& a, const Rect& b) {
    // Empty rectangles meet nothing, and the strict comparisons below mean that touching edges do
    // not count: spans 0..10 and 10..20 are apart. A NaN coordinate gives false as well.
    if (a.size.width <= 0 || a.size.height <= 0 || b.size.width <= 0 || b.size.height <= 0) return false;
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}
}  // namespace

GWPreprocessor::FaceGeometry GWPreprocessor::getOriginalFaceRects() const {
    FaceGeometry g;
    for (const auto& face : faces_) {
        const Rect a = face->getAABB();
        // The longer side sets the scale, and the height stands in for a NaN width: a 100 x 80 box
        // gives eye squares of side 10 and a mouth square of side 40.
        const double s = std::isnan(a.size.width) || a.size.height > a.size.width ? a.size.height : a.size.width;
        g.faceRects.push_back(a);
        g.eyeRects.push_back(squareAround(face->getPupilCenterL(), 0.1 * s));
        g.eyeRects.push_back(squareAround(face->getPupilCenterR(), 0.1 * s));
        g.mouthRects.push_back(squareAround(face->getMouthCenter(), 0.4 * s));
        const float degreesTimesPi = face->getFaceAngle() * 180.0f;
        g.faceAngles.push_back(static_cast<double>(degreesTimesPi) / M_PI);
    }
    return g;
}

GWPreprocessor::FaceGeometry GWPreprocessor::getInputFaceRects() const {
    FaceGeometry g = getOriginalFaceRects();
    // The same vertical flip as in convertRectToInput, but kept in doubles. The two have to change
    // together, or faces are tested against one area and mapped through another.
    const Rect visible{{cropRect_.origin.x, originalSize_.height - 1 - cropRect_.origin.y - cropRect_.size.height},
                       cropRect_.size};
    auto map = [&](std::vector<Rect>& rects) {
        // A hidden rectangle is zeroed and not erased, so index i still belongs to face i and its
        // eyes stay at 2i and 2i + 1.
        for (auto& r : rects) r = intersects(r, visible) ? convertRectToInput(r) : Rect{};
    };
    map(g.faceRects);
    map(g.eyeRects);
    map(g.mouthRects);
    return g;
}

void GWPreprocessor::excludeFaces(const float* src, float* dst, int width, int height, float amount) const {
    if (faces_.empty() || width <= 0 || height <= 0 || amount == 0.0f) return;
    const size_t w = static_cast<size_t>(width);
    const size_t count = w * static_cast<size_t>(height);
    grfx::Plane mask(width, height);
    // All faces draw into this one plane; a pixel that none of them writes keeps 0 and so leaves
    // dst unchanged.
    std::fill(mask.data(), mask.data() + count, 0.0f);
    const Rect crop = cropRect_;
    for (const auto& face : faces_)
        face->getFaceMaskF(mask.data(), crop, originalSize_, Size{double(width), double(height)}, 1.0f, 1.1f);
    // One blend over the mask of all faces: blending per face would pull earlier faces
    // back towards the source again at every later one.
    const float* m = mask.data();
    parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float k = amount * m[i];
            // Channel 0, alpha, is left out. With dst 0.8, src 0.4, amount 0.5 and a mask of 1 the
            // result is 0.8 - 0.4 * 0.5 = 0.6.
            for (size_t c = 1; c < 4; ++c) dst[i * 4 + c] = dst[i * 4 + c] + (src[i * 4 + c] - dst[i * 4 + c]) * k;
        }
    });
}

}  // namespace gw
