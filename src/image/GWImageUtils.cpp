/*
 * Reads the size of image files, makes upright thumbnails and previews of them, and turns, crops,
 * scales, blurs or darkens decoded images. Size, thumbnail and preview requests go to the decode
 * workers when a shared pool exists; otherwise they are served here, sizes and thumbnails trying
 * RAW data first, previews the desktop's thumbnail cache. Scaling, blurring and darkening work on
 * a temporary buffer of four floats per pixel, alpha first, and write back in the source's sample
 * format, while rotation samples the stored pixels directly. Failure travels as a null image,
 * empty bytes or a zero size.
 */
#include "image/GWImageUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/DecodeWorkerPool.h"
#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "image/raw/RawLoader.h"
#include "kernels/RD_Effects.h"
#include "platform/imaging/argb_warp.h"
#include "platform/imaging/image_argb.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/parallel.h"

namespace gw {
namespace {

// The best JPEG quality (the thumbnail data's compression factor 1.0).
constexpr int kThumbnailQuality = 100;

// A missing image and a failed encoding both come back as empty bytes, so callers need only one
// test.
std::vector<uint8_t> jpegData(const std::shared_ptr<PlatformImage>& image) {
    if (!image) return {};
    std::string why;
    auto data = encodeJPEG(*image, kThumbnailQuality, why);
    if (data.empty()) GWLOG(kGWLogLevelDebug, "thumbnail not encoded: %s", why.c_str());
    return data;
}

// The orientation the file's pixels are stored in: the TIFF dictionary's, else the top level's.
int orientationOf(const Value& properties) {
    const Value& tiff = properties[ImageProperty::kTIFFDictionary];
    if (tiff.contains(ImageProperty::kTIFFOrientation)) return int(tiff[ImageProperty::kTIFFOrientation].toInt());
    return int(properties[ImageProperty::kOrientation].toInt());
}

// The image turned upright for an EXIF orientation and scaled so that its longer side is at
// most maxSide (0: no limit), in its own sample format.
std::shared_ptr<PlatformImage> orientedAndBounded(const PlatformImage& image, int orientation, double maxSide) {
    auto argb = argbFromImage(image);
    int64_t w = image.width, h = image.height;
    if (!argb || !applyOrientationARGBFFFF(argb, w, h, orientation)) return nullptr;
    // A quarter turn exchanges the sides, so from here on w and h count, not image.width and
    // image.height.
    const double longer = double(std::max(w, h));
    if (maxSide <= 0 || longer <= maxSide) return imageFromARGB(argb.get(), w, h, image);
    const double scale = maxSide / longer;
    // 6000x4000 with maxSide 256 becomes 256x171. The lower limit of 1 keeps very thin images
    // alive: 5000x2 bounded to 100 would otherwise round to a height of 0.
    const auto tw = std::max<int64_t>(1, std::llround(double(w) * scale));
    const auto th = std::max<int64_t>(1, std::llround(double(h) * scale));
    ARGBBuffer scaled = allocateBufferOf<float>(size_t(tw) * size_t(th) * 16);
    if (!scaled) return nullptr;
    scaleARGBFFFF(argb.get(), w, h, 0, 0, scale, scaled.get(), tw, th);
    return imageFromARGB(scaled.get(), tw, th, image);
}

// The image with every ARGB pixel passed through fn, in its own sample format.
template <class Fn>
std::shared_ptr<PlatformImage> mapPixels(const PlatformImage& image, Fn&& fn) {
    // Works in place on a private float copy, so the source image stays unchanged. The ranges may
    // run in parallel: fn must touch only the four floats it is given and share no mutable state.
    auto argb = argbFromImage(image);
    if (!argb) return nullptr;
    float* p = argb.get();
    const size_t pixels = size_t(image.width) * size_t(image.height);
    parallelForRange(
        pixels, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) fn(p + i * 4);
        },
        4096);
    return imageFromARGB(p, image.width, image.height, image);
}

// Bilinear drawing of src into dst under an affine map from destination points to source
// points (edge coordinates, top row first); source points outside count as 0.
template <class T>
void drawAffine(const PlatformImage& src, PlatformImage& dst, const double m[6]) {
    const int channels = src.layout.channels();
    auto sample = [&](int64_t x, int64_t y, int c) -> double {
        // Neighbours beyond the border count as 0 in the blend, so the edge of a turned image
        // fades out over about one pixel.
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
            // Pixel centres lie at half coordinates: 0.5 is added before the map and taken off
            // after it, so that a whole u or v means exactly one source pixel. Without this a
            // quarter turn would blend neighbours.
            const double u = m[0] * X + m[1] * Y + m[2] - 0.5, v = m[3] * X + m[4] * Y + m[5] - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            // Tested while still floating point, because converting a double beyond int64_t's
            // range is undefined. An index of -1 still passes, since its right or lower neighbour
            // is pixel 0. Points farther out get -2, which puts all four neighbours outside and
            // yields 0.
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
                    // The four weights lie between 0 and 1 and add up to 1, so the rounded value
                    // cannot leave T's range and needs no clamping.
                    out[size_t(i) * size_t(channels) + size_t(c)] = T(std::lround(value));
                }
            }
        }
    });
}

// The pixels are not filled in here; drawAffine writes every sample of the canvas, the uncovered
// ones as 0.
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
    // The inverse turn rewritten for rows that count downwards, with both centres folded into the
    // offsets. For a 4x2 image turned by c = 0, s = 1 onto a 2x4 canvas it is {0, -1, 4, 1, 0, 0}:
    // the canvas's top left centre (0.5, 0.5) reads (3.5, 0.5), the image's top right pixel, as a
    // counter-clockwise turn requires.
    const double m[6] = {c, -s, -c * cw / 2 + s * ch / 2 + w / 2, s, c, -s * cw / 2 - c * ch / 2 + h / 2};
    switch (image.layout.bytesPerSample) {
        case 1: drawAffine<uint8_t>(image, *canvas, m); break;
        case 2: drawAffine<uint16_t>(image, *canvas, m); break;
        default: drawAffine<float>(image, *canvas, m); break;
    }
    return canvas;
}

}  // namespace

void GWImageUtils::openLibRawDataWithPath(const std::filesystem::path& path,
                                          const std::function<void(raw::RawHandle*)>& fn) {
    // The handle belongs to this call, so fn must not keep the pointer. fn runs even when there is
    // no handle and has to test for null itself.
    raw::RawHandlePtr handle = raw::RawLoader::loadDataFromPath(path);
    fn(handle.get());
}

Size GWImageUtils::sizeForImageWithPath(const std::filesystem::path& path) {
    // With a pool the answer comes entirely from the workers; everything below is the path taken
    // without one.
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::pixelSize(*workers, path);
    Size size;
    openLibRawDataWithPath(path, [&](raw::RawHandle* handle) {
        if (!handle) return;
        const raw::RawFrameInfo info = raw::RawLoader::frameInfo(handle);
        size = {double(info.rawWidth), double(info.rawHeight)};
        // The frame's width and height are those before the flip, while this method reports the
        // size as the image is viewed.
        if (raw::flipExchangesSize(info.flip)) std::swap(size.width, size.height);
    });
    // A size still at zero means the RAW loader gave no handle or no dimensions; the file is then
    // read as an ordinary image.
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
    // EXIF orientations 5 to 8 include a quarter turn, so a 6000x4000 file with orientation 6 is
    // reported as 4000x6000.
    return orientation < 5 ? Size{width, height} : Size{height, width};
}

std::vector<uint8_t> GWImageUtils::thumbnailJPEGDataFromImageAtPath(const std::filesystem::path& path, double size) {
    // With false, a RAW file whose preview is too small or differently shaped is decoded at half
    // size instead.
    return thumbJPEGDataFromImagePath(path, size, false);
}

std::vector<uint8_t> GWImageUtils::thumbJPEGDataFromImagePath(const std::filesystem::path& path, double size,
                                                              bool onlyThumbData) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::thumbnailJPEG(*workers, path, size, onlyThumbData);
    // The quick RAW step uses size only to choose between preview and decode; its result may be
    // far larger. Its JPEG bytes are therefore opened as a source again and bounded below. Empty
    // bytes, as for a file that is not RAW, lead to the file itself being opened.
    std::vector<uint8_t> rawData = thumbnailDataFromRawQuick(path, size, onlyThumbData);
    auto source = rawData.empty() ? ImageSource::createWithPath(path) : ImageSource::createWithData(std::move(rawData));
    return thumbnailDataWithImageSource(source.get(), size);
}

std::vector<uint8_t> GWImageUtils::thumbnailDataFromRawQuick(const std::filesystem::path& path, double preferredSize,
                                                             bool onlyThumb) {
    std::shared_ptr<PlatformImage> image;
    openLibRawDataWithPath(path, [&](raw::RawHandle* handle) {
        if (!handle) return;
        // onlyThumb skips the check and so never triggers a decode. A preview that passes the
        // check but cannot be extracted leaves image null, without a second attempt by decoding.
        image = onlyThumb || isValidThumbForRawData(handle, preferredSize) ? thumbImageWithLibrawData(handle)
                                                                           : imageUnpackedFromPath(path);
    });
    return jpegData(image);
}

bool GWImageUtils::isValidThumbForRawData(const raw::RawHandle* handle, double preferredSize) {
    if (!handle) return false;
    const raw::RawFrameInfo info = raw::RawLoader::frameInfo(handle);
    // No preview or no sensor size: nothing to compare, and no division by zero.
    if (info.rawHeight <= 0 || info.thumbHeight <= 0) return false;
    // Compares the aspect ratios in whole hundredths, because a preview may be cropped or padded
    // differently from the sensor image. A 6000x4000 frame gives 150: a 1620x1080 preview also
    // gives 150 and fits, a 160x120 one gives 133 and is refused.
    const int a = int(std::floor(float(info.rawWidth) / float(info.rawHeight) * 100.0f));
    const int b = int(std::floor(float(info.thumbWidth) / float(info.thumbHeight) * 100.0f));
    // The preview's longer side must be strictly larger than the wanted size; one of exactly that
    // size is refused.
    return preferredSize < double(std::max(info.thumbWidth, info.thumbHeight)) && std::abs(a - b) < 5;
}

std::vector<uint8_t> GWImageUtils::thumbnailDataWithImageSource(const ImageSource* source, double prefferedSize) {
    // Always turned upright, and always made from the full image rather than from a preview
    // embedded in it.
    return jpegData(newCGImageThumbnailFromImageSource(source, prefferedSize, true, false));
}

std::shared_ptr<PlatformImage> GWImageUtils::newCGImageThumbnailFromImageSource(const ImageSource* source,
                                                                                double maxPixelSize,
                                                                                bool withTransform,
                                                                                bool canUseExistingThumbnail) {
    // A size of 0 (an unreadable file) or NaN asks for nothing.
    if (!source || !(maxPixelSize >= 1)) return nullptr;
    std::shared_ptr<PlatformImage> bitmap;
    if (canUseExistingThumbnail) {
        // The preview is only a shortcut: if it is missing or cannot be decoded, bitmap stays null
        // and the full image is decoded below.
        auto preview = source->copyEmbeddedPreview(int64_t(maxPixelSize));
        if (auto previewSource = preview.empty() ? nullptr : ImageSource::createWithData(std::move(preview)))
            bitmap = previewSource->createImage();
    }
    if (!bitmap) bitmap = source->createImage();
    if (!bitmap) return nullptr;
    // The orientation is taken from the file even when the bitmap is its embedded preview. Without
    // withTransform, orientation 1 leaves the pixels as stored.
    return orientedAndBounded(*bitmap, withTransform ? orientationOf(source->properties()) : 1, maxPixelSize);
}

double GWImageUtils::thumbnailMaxPixelSize(Size imageSize, Size box) {
    // An unreadable file has size (0, 0): no thumbnail rather than a division by zero.
    if (!(imageSize.width > 0 && imageSize.height > 0)) return 0;
    // The scale that fills the box, but never an enlargement. 6000x4000 for 300x300 gives s =
    // 0.075 and a longer side of 450, which the box then limits to 300; 200x100 for the same box
    // keeps s = 1 and gives 200.
    const double s = std::min(1.0, std::max(box.width / imageSize.width, box.height / imageSize.height));
    return std::min(std::max(box.width, box.height), s * std::max(imageSize.width, imageSize.height));
}

// Fits size into box with its proportions kept, enlarging where the box is larger: 6000x4000 and
// 30x20 both give 300x200 for a 300x300 box. Rounding the derived side up keeps it at 1 or more. A
// zero, negative or NaN side gives an empty size.
Size imageSize(Size size, Size box) {
    if (!(size.width > 0 && size.height > 0 && box.width > 0 && box.height > 0)) return {};
    const double a = size.width / size.height;
    if (a > box.width / box.height) return {box.width, std::ceil(box.width / a)};
    return {std::ceil(a * box.height), box.height};
}

std::shared_ptr<PlatformImage> imageRotated(const std::shared_ptr<PlatformImage>& image, float degrees) {
    // fmod keeps the sign, so the angle ends up strictly between -360 and 360: 450 becomes 90 and
    // -450 becomes -90. That is why the quarter turns below run from -3 to 3.
    const double angle = std::fmod(double(degrees), 360.0);
    // Full turns hand back the same shared image, not a copy.
    if (angle == 0 || !image) return image;
    const int64_t w = image->width, h = image->height;
    // Quarter turns with exact sines, so the pixels land on pixels.
    for (int quarter : {-3, -2, -1, 1, 2, 3}) {
        if (angle != 90.0 * quarter) continue;
        const double c[] = {1, 0, -1, 0}, s[] = {0, 1, 0, -1};
        // Maps negative quarters onto the same table: -1 gives index 3, cosine 0 and sine -1, the
        // same turn as 3 quarters.
        const size_t q = size_t((quarter + 4) % 4);
        const bool exchanged = quarter % 2 != 0;
        return drawTurned(*image, c[q], s[q], exchanged ? h : w, exchanged ? w : h);
    }
    const double radians = angle * M_PI / 180.0, side = double(std::max(w, h) + 20);
    return drawTurned(*image, std::cos(radians), std::sin(radians), int64_t(side), int64_t(side));
}

// The flip codes are those of the RAW loader, not EXIF orientations: 3 is a half turn, 5 a quarter
// turn counter-clockwise, 6 one clockwise. Other values draw the image unturned, so the result is
// a new image in each case.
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
    // The limits also keep width * 3 * height within 64 bits. Negative dimensions cast to unsigned
    // by a caller become huge and are refused here as well.
    if (!rgb || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
    auto image = std::make_shared<PlatformImage>();
    image->width = int64_t(width);
    image->height = int64_t(height);
    image->bitsPerComponent = 8;
    image->layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    image->colorSpace = ColorProfile::sRGB();
    if (!image->allocate()) return nullptr;
    // Copied as one block: rgb has to hold width * height * 3 bytes without padding between rows,
    // and the new image's rows must be laid out the same way.
    std::memcpy(image->pixels.get(), rgb, size_t(width) * 3 * size_t(height));
    return image;
}

std::shared_ptr<PlatformImage> imageUnpackedFromPath(const std::filesystem::path& path) {
    auto image = GWImage::halfSizeImageWithPath(path);
    return image ? image->CGImage() : nullptr;
}

std::shared_ptr<PlatformImage> thumbImageWithLibrawData(raw::RawHandle* handle) {
    if (!handle) return nullptr;
    const raw::RawPreview preview = raw::RawLoader::unpackPreview(handle);
    const int flip = raw::RawLoader::frameInfo(handle).flip;
    // A bitmap preview carries no orientation, so the camera's flip is what turns it. Bitmaps with
    // other than 3 colours fall through to the kind test below and give null.
    if (preview.kind == raw::RawPreview::Kind::bitmap && preview.colors == 3) {
        auto bitmap = imageFromBitmapRGB(preview.bytes.data(), uint64_t(preview.width), uint64_t(preview.height));
        return bitmap ? imageByApplyingFlip(*bitmap, uint64_t(flip)) : nullptr;
    }
    if (preview.kind != raw::RawPreview::Kind::jpeg) return nullptr;
    auto source = ImageSource::createWithData(preview.bytes);
    auto bitmap = source ? source->createImage() : nullptr;
    if (!bitmap) return nullptr;
    // Camera previews are stored as the sensor reads; one with an orientation of its own
    // follows that, the others the camera's flip, so the preview matches the decode.
    const int own = orientationOf(source->properties());
    if (own > 1) return orientedAndBounded(*bitmap, own, 0);
    return imageByApplyingFlip(*bitmap, uint64_t(flip));
}

// Cuts rect out of the image and scales it to fit box with the rectangle's proportions. An empty
// rectangle stands for the whole image.
std::shared_ptr<PlatformImage> imageFromRect(const PlatformImage& image, Rect rect, Size box) {
    Rect whole = makeRect(0, 0, double(image.width), double(image.height));
    if (rect.width() <= 0 || rect.height() <= 0) rect = whole;
    const Size target = imageSize(rect.size, box);
    // The target is checked as floating point, at 16 bytes per pixel, before it is converted to
    // integers and used for the allocations below.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || !checkedImageBytes(target.width, target.height, 16)) {
        GWLOG(kGWLogLevelDebug, "Invalid Image");
        return nullptr;
    }
    // Whole pixels of the rectangle, kept inside the image; y counts up from the bottom edge.
    const double x0 = std::clamp(std::floor(rect.x()), 0.0, whole.width());
    const double x1 = std::clamp(std::floor(rect.x() + rect.width()), 0.0, whole.width());
    const double y0 = std::clamp(std::floor(rect.y()), 0.0, whole.height());
    const double y1 = std::clamp(std::floor(rect.y() + rect.height()), 0.0, whole.height());
    if (x1 - x0 < 1 || y1 - y0 < 1) {
        GWLOG(kGWLogLevelDebug, "Invalid Image");
        return nullptr;
    }
    auto argb = argbFromImage(image);
    const auto tw = int64_t(target.width), th = int64_t(target.height);
    // Rows are stored from the top, so the upper edge y1 gives the first one: in an image 100
    // high, y1 = 30 starts at row 70.
    const auto cw = int64_t(x1 - x0), ch = int64_t(y1 - y0), left = int64_t(x0), top = image.height - int64_t(y1);
    // The region alone, so the filter repeats its edges instead of reading the pixels around it.
    ARGBBuffer region = allocateBufferOf<float>(size_t(cw) * size_t(ch) * 16);
    ARGBBuffer scaled = allocateBufferOf<float>(size_t(tw) * size_t(th) * 16);
    if (!argb || !region || !scaled) return nullptr;
    for (int64_t y = 0; y < ch; ++y)
        std::memcpy(region.get() + size_t(y) * size_t(cw) * 4,
                    argb.get() + (size_t(top + y) * size_t(image.width) + size_t(left)) * 4, size_t(cw) * 16);
    // One scale serves both directions, as the target has the rectangle's proportions apart from
    // rounding: a 600x400 region in a 300x300 box gives 300x200 at scale 0.5.
    scaleARGBFFFF(region.get(), cw, ch, 0, 0, double(tw) / double(cw), scaled.get(), tw, th);
    return imageFromARGB(scaled.get(), tw, th, image);
}

std::shared_ptr<PlatformImage> imageFitToSize(const PlatformImage& image, Size box) {
    return imageFromRect(image, makeRect(0, 0, double(image.width), double(image.height)), fitSizeForSize(image, box));
}

std::shared_ptr<PlatformImage> imageResizedToSize(const PlatformImage& image, Size size) {
    // The size is a box, not an exact result: 600x400 resized to 300x300 comes out as 300x200.
    return imageFromRect(image, makeRect(0, 0, double(image.width), double(image.height)), size);
}

std::shared_ptr<PlatformImage> blurredImageWithRadius(const PlatformImage& image, double radius) {
    auto argb = argbFromImage(image);
    if (!argb || image.width > INT32_MAX || image.height > INT32_MAX) return nullptr;
    // Zero, negative and NaN radii all end here and return an unblurred copy.
    if (!(radius > 0)) return imageFromARGB(argb.get(), image.width, image.height, image);
    ARGBBuffer blurred = allocateBufferOf<float>(size_t(image.width) * size_t(image.height) * 16);
    if (!blurred) return nullptr;
    // The blur's radius is the Gaussian's standard deviation; the kernel e^-(e d / r)^2 has
    // the deviation r / (e sqrt 2).
    const double kernelRadius = radius * M_E * std::sqrt(2.0);
    // A radius of 10 becomes a kernel radius of about 38.4. Source and destination are separate
    // buffers.
    RDFX_GaussianBlurARGBFFFF(blurred.get(), argb.get(), int(image.width), int(image.height), float(kernelRadius));
    return imageFromARGB(blurred.get(), image.width, image.height, image);
}

std::shared_ptr<PlatformImage> darkImage(const PlatformImage& image) {
    // Black at alpha 0.6 over the image leaves 0.4 of every colour.
    return mapPixels(image, [](float* p) {
        // The alpha in p[0] is left alone, so transparent areas stay as transparent as they were.
        p[1] *= 0.4f;
        p[2] *= 0.4f;
        p[3] *= 0.4f;
    });
}

namespace {

// The folders of the desktop's shared thumbnail cache, smallest first, with the longest side
// their thumbnails may have.
struct ThumbnailFlavour {
    const char* folder;
    double side;
};
constexpr ThumbnailFlavour kThumbnailFlavours[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// The bytes a file URI keeps as they are in a path (as GLib writes them); others become %XX.
bool keptInFileURI(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its list, hence the separate test for c. The
    // percent sign is not in the list, so a literal one in a name becomes %25.
    return std::strchr("-_.!~*'()$&+,/:=@", c) != nullptr && c != 0;
}

bool parseInteger(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: 12abc is refused although from_chars reads the 12. value
    // may have been changed even when the result is false.
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The cached thumbnail of the file whose longest side is at least side, when its recorded URI
// and modification time are the file's own (a thumbnail of an older version of the file, or
// of another file that once had the name, is never used).
std::shared_ptr<PlatformImage> cachedThumbnail(const std::filesystem::path& path, double side) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const auto folder = thumbnailCacheDirectory();
    if (folder.empty()) return nullptr;
    // The cache names a thumbnail after the MD5 of the file's URI, so a URI that differs in a
    // single byte looks for a different file.
    const std::string uri = fileURIForPath(path);
    const std::string name = MD5(uri) + ".png";
    for (const ThumbnailFlavour& flavour : kThumbnailFlavours) {
        // A side of 200 skips normal and starts at large. Entries that fail a test below lead on
        // to the next larger folder, and a side above 1024 skips them all and gives null.
        if (flavour.side < side) continue;
        auto source = ImageSource::createWithPath(folder / flavour.folder / name);
        if (!source || source->type() != ImageType::kPNG) continue;
        // Anything larger than its folder allows is not a thumbnail; it is not decoded.
        const Value& properties = source->properties();
        if (properties[ImageProperty::kPixelWidth].toDouble() > flavour.side ||
            properties[ImageProperty::kPixelHeight].toDouble() > flavour.side)
            continue;
        PNGWithText png = decodePNGWithText(source->bytes());
        if (!png.image) continue;
        int64_t mtime = 0;
        // The order matters: parseInteger must fill mtime before the comparison with the file's
        // time in whole seconds.
        if (png.text["Thumb::URI"] != uri || !parseInteger(png.text["Thumb::MTime"], mtime) ||
            mtime != int64_t(info.st_mtime)) {
            GWLOG(kGWLogLevelDebug, "stale thumbnail %s for %s", name.c_str(), uri.c_str());
            continue;
        }
        return png.image;
    }
    return nullptr;
}

// The file's embedded preview upright, when it has one at least side long (or as large as
// the image itself).
std::shared_ptr<PlatformImage> embeddedPreviewOf(const ImageSource& source, double side) {
    auto bytes = source.copyEmbeddedPreview(int64_t(std::ceil(side)));
    auto previewSource = bytes.empty() ? nullptr : ImageSource::createWithData(std::move(bytes));
    auto preview = previewSource ? previewSource->createImage() : nullptr;
    if (!preview) return nullptr;
    const Value& properties = source.properties();
    const double own = std::max(properties[ImageProperty::kPixelWidth].toDouble(),
                                properties[ImageProperty::kPixelHeight].toDouble());
    // The image's own size lowers the demand: for a side of 512, a 6000 pixel image needs a
    // preview of at least 512, while a 200 pixel image is content with 200.
    if (double(std::max(preview->width, preview->height)) < std::min(side, own)) return nullptr;
    // The limit of 0 keeps the preview's full size; fittedInto shrinks it later.
    return orientedAndBounded(*preview, orientationOf(properties), 0);
}

// The image fitted into box, never enlarged.
std::shared_ptr<PlatformImage> fittedInto(const std::shared_ptr<PlatformImage>& image, Size box) {
    const Size fit = imageSize({double(image->width), double(image->height)}, box);
    // imageSize may enlarge, so a fit at least as large as the image returns the same shared
    // image. The image must not be null.
    if (fit.width >= double(image->width) && fit.height >= double(image->height)) return image;
    return orientedAndBounded(*image, 1, std::max(fit.width, fit.height));
}

}  // namespace

std::string fileURIForPath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Removes dot segments and doubled slashes as text, without resolving symbolic links, so that
    // different spellings of a path lead to one cache name.
    const std::string normal = absolute.lexically_normal().native();
    // The bytes must be unsigned: with a signed char, a UTF-8 byte such as 0xC3 would give a
    // negative index into hex. A space becomes %20.
    for (unsigned char c : normal) {
        if (keptInFileURI(c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::filesystem::path thumbnailCacheDirectory() {
    // A relative XDG value is invalid and ignored.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::filesystem::path(cache) / "thumbnails";
    const char* home = std::getenv("HOME");
    // The empty path tells cachedThumbnail that there is no cache to search.
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".cache" / "thumbnails";
}

std::shared_ptr<PlatformImage> imageWithPreviewOfFileAtPath(const std::filesystem::path& path, Size size,
                                                           bool /*asIcon*/) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::preview(*workers, path, size);
    if (path.empty() || !(size.width >= 1 && size.height >= 1)) return nullptr;
    const double side = std::max(size.width, size.height);
    // The sources are tried from cheap to costly: cached thumbnail, embedded preview, full decode,
    // then the RAW path. Each step runs only if the ones before gave no image.
    std::shared_ptr<PlatformImage> image = cachedThumbnail(path, side);
    if (!image) {
        auto source = ImageSource::createWithPath(path);
        if (source) image = embeddedPreviewOf(*source, side);
        if (!image && source) image = GWImageUtils::newCGImageThumbnailFromImageSource(source.get(), side, true, false);
        // Camera RAW pixels come from the RAW decoder (at half size) or the DNG reader.
        if (!image)
            if (auto decoded = GWImage::thumbImageWithURL(path, size)) image = decoded->CGImage();
    }
    // The earlier steps may deliver more than was asked for, such as a 256 pixel thumbnail for a
    // side of 200, so each result is fitted at the end.
    return image ? fittedInto(image, size) : nullptr;
}

}  // namespace gw
