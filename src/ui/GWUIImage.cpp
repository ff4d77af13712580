/*
 * Converts the engine's float ARGB pixels and decoded bitmaps into 8-bit sRGB QImages. The entry
 * points for a GWImage, a PlatformImage and a shared display image pick the source profile and end
 * in uiImageFromARGB, which does the colour transform in parallel bands of rows. Blurring takes a
 * separate path: a QImage is copied into a PlatformImage, blurred there and copied back. An input
 * or step that these functions check and find failed gives a null QImage.
 */
#include "ui/GWUIImage.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/image_argb.h"
// oneTBB names a member "emit", a macro of Qt's.
#pragma push_macro("emit")
#undef emit
#include "platform/parallel.h"
#pragma pop_macro("emit")

namespace gw {

namespace {
std::atomic<GuiThreadConversionObserver> guiThreadConversionObserver{nullptr};
}  // namespace

void setGuiThreadConversionObserver(GuiThreadConversionObserver observer) {
    guiThreadConversionObserver.store(observer);
}

QImage uiImageFromARGB(const float* argb, int64_t width, int64_t height, const ColorProfile& source) {
    if (!argb || width <= 0 || height <= 0) return {};
    // Loaded once into a local, so another thread clearing the observer between the test and the
    // call cannot leave a null pointer to be called.
    if (auto observer = guiThreadConversionObserver.load(); observer && mainQueue().isCurrent())
        observer(width * height);
    const auto transform = ColorTransform::get(source, PixelLayout{ColorModel::RGB, 4, PixelLayout::Alpha::None},
                                               *ColorProfile::sRGB(),
                                               PixelLayout{ColorModel::RGB, 1, PixelLayout::Alpha::None});
    if (!transform) return {};
    QImage out(int(width), int(height), QImage::Format_RGB32);
    // Rows in parallel: the transform keeps no per-call state, and each band writes its own rows.
    uchar* const bits = out.bits();
    // The pixel pointer and stride are taken before the bands start, because QImage::bits() may
    // detach the image and must not be called from several threads.
    const qsizetype stride = out.bytesPerLine();
    parallelForRange(size_t(height), [&](size_t begin, size_t end) {
        std::vector<float> rgb(size_t(width) * 3);
        std::vector<uint8_t> bytes(size_t(width) * 3);
        for (size_t y = begin; y < end; ++y) {
            // With a width of 100, row 2 starts at float 800; pixel 1 of a row reads floats 5, 6
            // and 7 and skips its alpha at 4.
            const float* row = argb + y * size_t(width) * 4;
            for (int64_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) rgb[size_t(x) * 3 + size_t(c)] = row[size_t(x) * 4 + 1 + size_t(c)];
            transform->convert(rgb.data(), bytes.data(), size_t(width));
            auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * stride);
            for (int64_t x = 0; x < width; ++x)
                line[x] = qRgb(bytes[size_t(x) * 3], bytes[size_t(x) * 3 + 1], bytes[size_t(x) * 3 + 2]);
        }
    }, 16);
    return out;
}

QImage uiImageFromGWImage(const GWImage& image) {
    return uiImageFromARGB(image.data(), int64_t(image.imageWidth()), int64_t(image.imageHeight()),
                           *ColorProfile::working());
}

QImage uiImageFromPlatformImage(const PlatformImage& image) {
    const ARGBBuffer argb = argbFromImage(image);
    if (!argb) return {};
    // The ARGB form is always RGB, so only an RGB profile describes it.
    const bool ownProfile = image.colorSpace && image.layout.model == ColorModel::RGB;
    const ColorProfile& profile = ownProfile ? *image.colorSpace : *ColorProfile::sRGB();
    return uiImageFromARGB(argb.get(), image.width, image.height, profile);
}

QImage uiImageBlurred(const QImage& image, double radius) {
    if (image.isNull()) return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    PlatformImage picture;
    picture.width = rgba.width();
    picture.height = rgba.height();
    picture.layout = PixelLayout{ColorModel::RGB, 1, PixelLayout::Alpha::Last, true};
    picture.alphaInfo = kAlphaInfoPremultipliedLast;
    if (!picture.allocate()) return {};
    // Copied row by row because the two images may differ in stride; the length is the picture's,
    // so its rows must not be longer than the QImage's.
    for (int y = 0; y < rgba.height(); ++y) std::memcpy(picture.row(y), rgba.constScanLine(y), picture.bytesPerRow);
    const auto blurred = blurredImageWithRadius(picture, radius);
    if (!blurred) return {};
    QImage out(rgba.size(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < out.height(); ++y) std::memcpy(out.scanLine(y), blurred->row(y), picture.bytesPerRow);
    // The new image starts at ratio 1. Without this, a 200-pixel picture made for ratio 2 would be
    // laid out 200 points wide instead of 100.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A function-local static gives the header's templates one counter, whichever source file
// instantiates them, and is initialised thread-safely on first use.
std::atomic<int>& detail::conversionsInFlight() {
    static std::atomic<int> count{0};
    return count;
}

int uiImageConversionsInFlight() { return detail::conversionsInFlight().load(); }

QImage uiImageFromDisplayImage(const std::shared_ptr<PlatformImage>& image) {
    return image ? uiImageFromPlatformImage(*image) : QImage();
}

}  // namespace gw
