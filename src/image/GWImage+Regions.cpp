// Region copies, scaled copies and the rotated crop of a GWImage.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/GWImage.h"
#include "platform/imaging/argb_warp.h"
#include "platform/parallel.h"

namespace gw {
namespace {

constexpr size_t kPixelFloats = 4;
// What one step of a 16-bit sample is in a widened pixel (widenRawSamples).
constexpr float kRawSampleScale = 1.0f / 65535.0f;

// Rectangles count y upwards from the image's bottom edge, buffers count rows from the top:
// the top edge, in rows from the top, of a span starting `bottom` above the bottom edge.
double topFromBottom(double imageHeight, double bottom, double height) { return imageHeight - bottom - height; }

// Where a region copy reads and how large it comes out.
struct RegionPlan {
    double x = 0, y = 0, w = 0, h = 0;  // the rectangle clipped to the image
    double scale = 1;
    int64_t width = 0, height = 0;  // output size
};

bool planRegion(Rect rect, Size size, int64_t imageWidth, int64_t imageHeight, RegionPlan& plan) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h))) return false;
    // A region reaching past any edge is cut at that edge (before the left or bottom one, too,
    // which would otherwise be read from before the buffer).
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > double(imageWidth)) w -= x + w - double(imageWidth);
    if (y + h > double(imageHeight)) h -= y + h - double(imageHeight);
    if (!(w > 0 && h > 0)) return false;
    // fmin lets a NaN quotient give way to the other value.
    const double s = std::fmin(1.0, std::fmin(size.width / w, size.height / h));
    if (!(s > 0)) return false;
    const double xs = x * s, ys = y * s;
    const int64_t spanX = int64_t(std::ceil(w * s + xs)) - int64_t(std::floor(xs));
    const int64_t spanY = int64_t(std::ceil(h * s + ys)) - int64_t(std::floor(ys));
    // The asked size caps the output (an infinite or NaN size does not).
    auto cap = [](double limit, int64_t span) { return !(limit < double(span)) ? span : int64_t(limit); };
    plan = {x, y, w, h, s, cap(size.width, spanX), cap(size.height, spanY)};
    return plan.width > 0 && plan.height > 0;
}

// Null when the size is refused (see checkedImageBytes).
float* allocatePixels(double width, double height) {
    const size_t bytes = checkedImageBytes(width, height, kPixelFloats * sizeof(float));
    return bytes ? static_cast<float*>(std::malloc(bytes)) : nullptr;
}

void clampChannels(float* pixels, size_t floats, size_t first, size_t step) {
    for (size_t i = first; i < floats; i += step) pixels[i] = std::clamp(pixels[i], 0.0f, 1.0f);
}

}  // namespace

PixelBuffer GWImage::newDataFromRect(Rect rect, Size size, bool, Size* newSize, bool highQuality, bool,
                                     const float* source) const {
    const auto W = int64_t(imageWidth_), H = int64_t(imageHeight_);
    if (!source || W <= 0 || H <= 0) return nullptr;
    const Rect whole{{0, 0}, {double(W), double(H)}};
    if (rect == whole && size == whole.size) {
        PixelBuffer copy(allocatePixels(double(W), double(H)));
        if (!copy) return nullptr;
        std::memcpy(copy.get(), source, pixelBytes());
        if (newSize) *newSize = whole.size;
        return copy;
    }
    RegionPlan plan;
    if (!planRegion(rect, size, W, H, plan)) return nullptr;
    PixelBuffer out(allocatePixels(double(plan.width), double(plan.height)));
    if (!out) return nullptr;
    const size_t outFloats = size_t(plan.width) * size_t(plan.height) * kPixelFloats;
    if (highQuality && plan.scale < 1.0) {
        // The output's bottom edge sits on the rectangle's bottom edge, as in the copy below.
        const double top = topFromBottom(double(H), plan.y, double(plan.height) / plan.scale);
        scaleARGBFFFF(source, W, H, plan.x, top, plan.scale, out.get(), plan.width, plan.height);
        clampChannels(out.get(), outFloats, 0, 1);
    } else {
        const auto firstRow = int64_t(topFromBottom(double(H), std::floor(plan.y * plan.scale), double(plan.height)));
        const auto firstColumn = int64_t(std::floor(plan.x * plan.scale));
        const size_t rowFloats = size_t(plan.width) * kPixelFloats;
        parallelFor(size_t(plan.height), [&](size_t k) {
            const float* in = source + (size_t(firstRow) + k) * size_t(W) * kPixelFloats + size_t(firstColumn) * kPixelFloats;
            std::memcpy(out.get() + k * rowFloats, in, rowFloats * sizeof(float));
        });
    }
    if (newSize) *newSize = {double(plan.width), double(plan.height)};
    return out;
}

RawSampleBuffer GWImage::rawPixelsFromRect(Rect rect, Size size, bool highQuality) const {
    const auto W = int64_t(imageWidth_), H = int64_t(imageHeight_);
    RegionPlan plan;
    if (!rawPixels || W <= 0 || H <= 0 || !planRegion(rect, size, W, H, plan)) return nullptr;
    if (!checkedImageBytes(double(plan.width), double(plan.height), kPixelFloats * sizeof(float))) return nullptr;
    RawSampleBuffer out = allocateRawSamples(size_t(plan.width) * size_t(plan.height));
    if (!out) return nullptr;
    const size_t rowIn = size_t(W) * kRawSamplesPerPixel, rowOut = size_t(plan.width) * kRawSamplesPerPixel;
    if (!(highQuality && plan.scale < 1.0)) {
        // The rows of samples the pixels' copy takes, as they are.
        const auto firstRow = int64_t(topFromBottom(double(H), std::floor(plan.y * plan.scale), double(plan.height)));
        const auto firstColumn = int64_t(std::floor(plan.x * plan.scale));
        parallelFor(size_t(plan.height), [&](size_t k) {
            const uint16_t* in = rawPixels.get() + (size_t(firstRow) + k) * rowIn + size_t(firstColumn) * kRawSamplesPerPixel;
            std::memcpy(out.get() + k * rowOut, in, rowOut * sizeof(uint16_t));
        });
        return out;
    }
    // Scaled as the pixels are, by bands of output rows, the bands side by side: each band
    // scales the source rows its filter taps reach (a row more each side for the rounding of
    // the band's start), read as the widened samples, and narrows the result back.
    const double top = topFromBottom(double(H), plan.y, double(plan.height) / plan.scale);
    const double radius = 3.0 / plan.scale;  // the Lanczos-3 support of a reduction
    const auto taps = int64_t(std::ceil(2.0 * radius)) + 1;
    const int64_t band = std::max<int64_t>(4, int64_t(256.0 * plan.scale));
    auto firstTap = [&](int64_t k) { return int64_t(std::floor(top + (double(k) + 0.5) / plan.scale - 0.5 - radius)) + 1; };
    parallelFor(size_t((plan.height + band - 1) / band), [&](size_t b) {
        const int64_t k0 = int64_t(b) * band, k1 = std::min(plan.height, k0 + band);
        const int64_t lo = std::clamp<int64_t>(firstTap(k0) - 1, 0, H - 1);
        const int64_t hi = std::clamp<int64_t>(firstTap(k1 - 1) + taps, 0, H - 1);
        std::vector<float> scaled(size_t(k1 - k0) * size_t(plan.width) * kPixelFloats);
        scaleRGB16ToARGBFFFF(rawPixels.get() + size_t(lo) * rowIn, W, hi - lo + 1, kRawSampleScale, plan.x,
                             top + double(k0) / plan.scale - double(lo), plan.scale, scaled.data(), plan.width, k1 - k0);
        narrowToRawSamples(scaled.data(), out.get() + size_t(k0) * rowOut, size_t(plan.width) * size_t(k1 - k0));
    });
    return out;
}

std::shared_ptr<GWImage> GWImage::GWImageFromRect(Rect rect, Size size, bool fitToSize, bool highQuality) const {
    Size outSize;
    PixelBuffer pixels = newDataFromRect(rect, size, fitToSize, &outSize, highQuality, false, data());
    if (!pixels) return nullptr;
    auto image = copyNoData();
    // A region is no decoded RAW photo of its own: the preset choice reads the original's flag.
    image->isRawImage_ = false;
    image->data_ = std::move(pixels);
    if (rawPixels) {
        image->rawPixels = rawPixelsFromRect(rect, size, highQuality);
        if (!image->rawPixels) return nullptr;
    }
    image->imageWidth_ = uint64_t(outSize.width);
    image->imageHeight_ = uint64_t(outSize.height);
    image->bytesPerRow_ = bitsPerPixel_ * image->imageWidth_ / 8;
    image->mode_ = 1;
    return image;
}

std::shared_ptr<GWImage> GWImage::GWImageFromRect(Rect rect, Size size, bool highQuality) const {
    return GWImageFromRect(rect, size, false, highQuality);
}

std::shared_ptr<GWImage> GWImage::GWImageConstrainedToSize(Size size) const {
    return GWImageFromRect({{0, 0}, this->size()}, size, true);
}

std::shared_ptr<GWImage> GWImage::clampedGWImageConstrainedToSize(Size size) const {
    auto image = GWImageConstrainedToSize(size);
    if (!image) return nullptr;
    // R, G and B only; alpha stays.
    const size_t floats = size_t(image->imageWidth_) * size_t(image->imageHeight_) * kPixelFloats;
    float* pixels = image->data();
    for (size_t c = 1; c < kPixelFloats; ++c) clampChannels(pixels, floats, c, kPixelFloats);
    return image;
}

std::shared_ptr<GWImage> GWImage::cropByRect(Rect rect, double rotation) const {
    const double w = std::trunc(rect.size.width), h = std::trunc(rect.size.height);
    if (!data() || !(w > 0 && h > 0)) return nullptr;
    // A crop description from a file can ask for any size: refused before any conversion.
    PixelBuffer out(allocatePixels(w, h));
    if (!out || !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rotation))
        return nullptr;
    const auto width = int64_t(w), height = int64_t(h);
    // Output point q (y up) shows image point R(rotation)(q - c) + c + origin, c the crop's
    // centre; both y-up points are turned into top-down ones around it.
    const double c = std::cos(rotation), s = std::sin(rotation);
    const double ih = double(imageHeight_), x = rect.origin.x, y = rect.origin.y;
    const double m[6] = {c, s, -c * w / 2 - s * h / 2 + w / 2 + x,
                         -s, c, topFromBottom(ih, y, h) + s * w / 2 - c * h / 2 + h / 2};
    warpAffineARGBFFFF(data(), int64_t(imageWidth_), int64_t(imageHeight_), out.get(), width, height, m);
    auto image = copyNoData();
    image->imageWidth_ = uint64_t(width);
    image->imageHeight_ = uint64_t(height);
    image->bytesPerRow_ = uint64_t(width) * kPixelFloats * sizeof(float);
    image->data_ = std::move(out);
    return image;
}

}  // namespace gw
