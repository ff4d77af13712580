#include "image/GWImageUtils.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/parallel.h"

namespace gw {
namespace {

// Opens the file with LibRaw (nothing unpacked) and hands the handle, or null when LibRaw
// does not take the file, to fn.
template <class Fn>
void openLibRawDataWithPath(const std::filesystem::path& path, Fn&& fn) {
    libraw_data_t* handle = libraw_init(0);
    if (!handle) return;
    if (libraw_open_file(handle, path.c_str()) != LIBRAW_SUCCESS) {
        libraw_recycle(handle);
        fn(nullptr);
    } else {
        fn(handle);
    }
    libraw_close(handle);
}

// Bilinear drawing of src into dst under an affine map from destination points to source
// points (edge coordinates, top row first); source points outside count as 0.
template <class T>
void drawAffine(const PlatformImage& src, PlatformImage& dst, const double m[6]) {
    const int channels = src.layout.channels();
    auto sample = [&](int64_t x, int64_t y, int c) -> double {
        if (x < 0 || y < 0 || x >= src.width || y >= src.height) return 0.0;
        T v;
        std::memcpy(&v, src.row(y) + (size_t(x) * size_t(channels) + size_t(c)) * sizeof(T), sizeof v);
        return double(v);
    };
    parallelFor(size_t(dst.height), [&](size_t k) {
        T* out = reinterpret_cast<T*>(dst.row(int64_t(k)));
        const double Y = double(k) + 0.5;
        for (int64_t i = 0; i < dst.width; ++i) {
            const double X = double(i) + 0.5;
            const double u = m[0] * X + m[1] * Y + m[2] - 0.5, v = m[3] * X + m[4] * Y + m[5] - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const bool near = fu >= -1.0 && fv >= -1.0 && fu < double(src.width) && fv < double(src.height);
            const auto x0 = near ? int64_t(fu) : int64_t(-2), y0 = near ? int64_t(fv) : int64_t(-2);
            const double ax = u - fu, ay = v - fv;
            for (int c = 0; c < channels; ++c) {
                const double top = sample(x0, y0, c) * (1 - ax) + sample(x0 + 1, y0, c) * ax;
                const double bottom = sample(x0, y0 + 1, c) * (1 - ax) + sample(x0 + 1, y0 + 1, c) * ax;
                const double value = top * (1 - ay) + bottom * ay;
                if constexpr (std::is_floating_point_v<T>) {
                    out[size_t(i) * size_t(channels) + size_t(c)] = T(value);
                } else {
                    out[size_t(i) * size_t(channels) + size_t(c)] = T(std::lround(value));
                }
            }
        }
    });
}

std::shared_ptr<PlatformImage> canvasLike(const PlatformImage& image, int64_t width, int64_t height) {
    auto canvas = std::make_shared<PlatformImage>();
    canvas->width = width;
    canvas->height = height;
    canvas->bitsPerComponent = image.bitsPerComponent;
    canvas->layout = image.layout;
    canvas->alphaInfo = image.alphaInfo;
    canvas->colorSpace = image.colorSpace;
    if (!canvas->allocate()) return nullptr;
    return canvas;
}

// The image turned counter-clockwise by the angle (cosine c, sine s) about its centre, in
// the middle of a canvas of the given size.
std::shared_ptr<PlatformImage> drawTurned(const PlatformImage& image, double c, double s, int64_t width,
                                          int64_t height) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return nullptr;
    auto canvas = canvasLike(image, width, height);
    if (!canvas) return nullptr;
    // Canvas point q (y up) shows image point R(-angle)(q - canvas centre) + image centre.
    const double cw = double(width), ch = double(height), w = double(image.width), h = double(image.height);
    const double m[6] = {c, -s, -c * cw / 2 + s * ch / 2 + w / 2, s, c, -s * cw / 2 - c * ch / 2 + h / 2};
    switch (image.layout.bytesPerSample) {
        case 1: drawAffine<uint8_t>(image, *canvas, m); break;
        case 2: drawAffine<uint16_t>(image, *canvas, m); break;
        default: drawAffine<float>(image, *canvas, m); break;
    }
    return canvas;
}

}  // namespace

Size GWImageUtils::sizeForImageWithPath(const std::filesystem::path& path) {
    Size size;
    openLibRawDataWithPath(path, [&](libraw_data_t* raw) {
        if (!raw) return;
        size = {double(raw->sizes.raw_width), double(raw->sizes.raw_height)};
        if (raw->sizes.flip == 5 || raw->sizes.flip == 6) std::swap(size.width, size.height);
    });
    if (size != Size{}) return size;
    auto source = ImageSource::createWithPath(path);
    if (!source) return {};
    const Value& properties = source->properties();
    int64_t orientation = properties[ImageProperty::kOrientation].toInt();
    const Value& tiff = properties[ImageProperty::kTIFFDictionary];
    if (tiff.contains(ImageProperty::kTIFFOrientation))
        orientation = tiff[ImageProperty::kTIFFOrientation].toInt();
    const auto width = float(properties[ImageProperty::kPixelWidth].toDouble());
    const auto height = float(properties[ImageProperty::kPixelHeight].toDouble());
    return orientation < 5 ? Size{width, height} : Size{height, width};
}

double GWImageUtils::thumbnailMaxPixelSize(Size imageSize, Size box) {
    // An unreadable file has size (0, 0): no thumbnail rather than a division by zero.
    if (!(imageSize.width > 0 && imageSize.height > 0)) return 0;
    const double s = std::min(1.0, std::max(box.width / imageSize.width, box.height / imageSize.height));
    return std::min(std::max(box.width, box.height), s * std::max(imageSize.width, imageSize.height));
}

Size imageSize(Size size, Size box) {
    if (!(size.width > 0 && size.height > 0 && box.width > 0 && box.height > 0)) return {};
    const double a = size.width / size.height;
    if (a > box.width / box.height) return {box.width, std::ceil(box.width / a)};
    return {std::ceil(a * box.height), box.height};
}

std::shared_ptr<PlatformImage> imageRotated(const std::shared_ptr<PlatformImage>& image, float degrees) {
    const double angle = std::fmod(double(degrees), 360.0);
    if (angle == 0 || !image) return image;
    const int64_t w = image->width, h = image->height;
    // Quarter turns with exact sines, so the pixels land on pixels.
    for (int quarter : {-3, -2, -1, 1, 2, 3}) {
        if (angle != 90.0 * quarter) continue;
        const double c[] = {1, 0, -1, 0}, s[] = {0, 1, 0, -1};
        const size_t q = size_t((quarter + 4) % 4);
        const bool exchanged = quarter % 2 != 0;
        return drawTurned(*image, c[q], s[q], exchanged ? h : w, exchanged ? w : h);
    }
    const double radians = angle * M_PI / 180.0, side = double(std::max(w, h) + 20);
    return drawTurned(*image, std::cos(radians), std::sin(radians), int64_t(side), int64_t(side));
}

std::shared_ptr<PlatformImage> imageByApplyingFlip(const PlatformImage& image, uint64_t flip) {
    const int64_t w = image.width, h = image.height;
    switch (flip) {
        case 3: return drawTurned(image, -1, 0, w, h);
        case 5: return drawTurned(image, 0, 1, h, w);
        case 6: return drawTurned(image, 0, -1, h, w);
        default: return drawTurned(image, 1, 0, w, h);
    }
}

std::shared_ptr<PlatformImage> imageFromBitmapRGB(const uint8_t* rgb, uint64_t width, uint64_t height) {
    if (!rgb || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
    auto image = std::make_shared<PlatformImage>();
    image->width = int64_t(width);
    image->height = int64_t(height);
    image->bitsPerComponent = 8;
    image->layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    image->colorSpace = ColorProfile::sRGB();
    if (!image->allocate()) return nullptr;
    std::memcpy(image->pixels.get(), rgb, size_t(width) * 3 * size_t(height));
    return image;
}

}  // namespace gw
