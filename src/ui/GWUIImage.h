#pragma once
// Images for the screens: 8-bit sRGB QImages made from the engine's float ARGB images
// through the colour management of the platform layer, off the GUI thread.
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

#include "platform/imaging/color_profile.h"

namespace gw {

class GWImage;
struct PlatformImage;

// argb: 4 floats a pixel (A, R, G, B) in the source profile; rows of width pixels. Alpha is
// dropped. Null for an empty size or profiles that cannot be joined.
QImage uiImageFromARGB(const float* argb, int64_t width, int64_t height, const ColorProfile& source);
// A GWImage in the working space.
QImage uiImageFromGWImage(const GWImage& image);

// A decoded bitmap (previews, processed thumbnails) in its own profile, sRGB when it has
// none. Null for an image without pixels.
QImage uiImageFromPlatformImage(const PlatformImage& image);

// Converts on a worker thread and hands the result to done on the GUI thread, unless
// receiver is gone by then.
void requestUIImage(std::shared_ptr<const GWImage> image, QObject* receiver, std::function<void(QImage)> done);

}  // namespace gw
