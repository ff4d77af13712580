#include "ui/GWUIImage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <vector>

#include "image/GWImage.h"
#include "platform/imaging/image_argb.h"
#include "platform/queue.h"

namespace gw {

QImage uiImageFromARGB(const float* argb, int64_t width, int64_t height, const ColorProfile& source) {
    if (!argb || width <= 0 || height <= 0) return {};
    const auto transform = ColorTransform::get(source, PixelLayout{ColorModel::RGB, 4, PixelLayout::Alpha::None},
                                               *ColorProfile::sRGB(),
                                               PixelLayout{ColorModel::RGB, 1, PixelLayout::Alpha::None});
    if (!transform) return {};
    QImage out(int(width), int(height), QImage::Format_RGB32);
    std::vector<float> rgb(size_t(width) * 3);
    std::vector<uint8_t> bytes(size_t(width) * 3);
    for (int64_t y = 0; y < height; ++y) {
        const float* row = argb + size_t(y) * size_t(width) * 4;
        for (int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb[size_t(x) * 3 + size_t(c)] = row[size_t(x) * 4 + 1 + size_t(c)];
        transform->convert(rgb.data(), bytes.data(), size_t(width));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (int64_t x = 0; x < width; ++x)
            line[x] = qRgb(bytes[size_t(x) * 3], bytes[size_t(x) * 3 + 1], bytes[size_t(x) * 3 + 2]);
    }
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

void requestUIImage(std::shared_ptr<const GWImage> image, QObject* receiver, std::function<void(QImage)> done) {
    QPointer<QObject> weak(receiver);
    dispatchGlobal(GlobalPriority::Default, [image = std::move(image), weak, done = std::move(done)] {
        QImage result = image ? uiImageFromGWImage(*image) : QImage();
        // The receiver is looked at on the GUI thread only; the application outlives the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, result = std::move(result), done] {
                if (weak) done(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace gw
