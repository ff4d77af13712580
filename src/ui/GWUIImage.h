#pragma once
// Images for the screens: 8-bit sRGB QImages made from the engine's float ARGB images
// through the colour management of the platform layer, off the GUI thread.
#include <QImage>
#include <QObject>

#include <atomic>
#include <memory>

#include "platform/imaging/color_profile.h"
#include "platform/queue.h"
#include "ui/GWMainQueueBinding.h"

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

// A display image as an interface image; null for none.
QImage uiImageFromDisplayImage(const std::shared_ptr<PlatformImage>& image);

// A picture of the screen under a Gaussian blur, as the platform blurs images: radius is the
// Gaussian's standard deviation in the picture's pixels, edges extended; premultiplied samples
// are blurred as stored. Handed to onGuiThreadWithUIImages, the blur is made on its worker.
struct UIImageBlur {
    QImage image;
    double radius = 0;
};
QImage uiImageBlurred(const QImage& image, double radius);

// Conversions made for onGuiThreadWithUIImages whose answer is not yet on the main queue. Tools
// that step the animation clock by hand wait for them, as a conversion on the GUI thread was.
int uiImageConversionsInFlight();

namespace detail {
std::atomic<int>& conversionsInFlight();
inline QImage uiArgument(const std::shared_ptr<PlatformImage>& image) { return uiImageFromDisplayImage(image); }
inline QImage uiArgument(const UIImageBlur& blur) { return uiImageBlurred(blur.image, blur.radius); }
template <class T>
const T& uiArgument(const T& value) {
    return value;
}
}  // namespace detail

// The screens' road for answers that carry images: wraps a completion so that, called on any
// thread, its display images are converted to interface images (and pictures to blur are
// blurred) on a worker and the completion
// runs on the GUI thread while guard exists (other arguments pass as they are). A photo's
// conversion for the single-photo screen (2000 pixels a side) takes a good part of a second:
// never on the GUI thread.
template <class F>
auto onGuiThreadWithUIImages(QObject* guard, F completion) {
    auto deliver = onGuiThread(guard, std::move(completion));
    return [deliver](const auto&... args) {
        detail::conversionsInFlight().fetch_add(1);
        dispatchGlobal(GlobalPriority::High, [deliver, args...] {
            deliver(detail::uiArgument(args)...);
            detail::conversionsInFlight().fetch_sub(1);
        });
    };
}

// Tests set an observer to fail a conversion of more than a few thumbnails' pixels made on the
// GUI thread.
using GuiThreadConversionObserver = void (*)(int64_t pixels);
void setGuiThreadConversionObserver(GuiThreadConversionObserver observer);

}  // namespace gw
