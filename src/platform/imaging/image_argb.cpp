/*
 * Turns bitmaps of differing sample sizes and channel orders into packed four-float pixels, alpha
 * first, and such pixels back into bitmaps, and turns them upright. The two conversions mirror
 * each other: both work out from the layout where colours and alpha sit, then go through one
 * sample reader or writer. Rows are shared out with parallelFor, which works because each row
 * writes its own stretch of the output and reads nothing another row writes.
 */
#include "platform/imaging/image_argb.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/imaging/argb_geometry.h"
#include "platform/parallel.h"

namespace gw {
namespace {

// memcpy is used because a row is plain bytes: reading it through a uint16_t or float pointer
// would break aliasing and perhaps alignment rules. Sizes other than 1 and 2 are read as a 4-byte
// float and returned unscaled, so such values may lie outside 0..1.
float readSample(const uint8_t* row, size_t index, int bytesPerSample) {
    switch (bytesPerSample) {
        case 1: return float(row[index]) / 255.0f;
        case 2: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return float(v) / 65535.0f;
        }
        default: {
            float v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
    }
}

// Integer samples are clamped, then rounded: 0.5 in 8 bits is 127.5 and becomes 128. Float samples
// store v itself rather than the clamped c, so values beyond 0..1 survive a round trip.
void writeSample(uint8_t* row, size_t index, int bytesPerSample, float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN falls to 0
    switch (bytesPerSample) {
        case 1: row[index] = uint8_t(std::lround(c * 255.0f)); break;
        case 2: {
            const auto s = uint16_t(std::lround(c * 65535.0f));
            std::memcpy(row + index * 2, &s, 2);
            break;
        }
        default: std::memcpy(row + index * 4, &v, 4); break;
    }
}

}  // namespace

ARGBBuffer argbFromImage(const PlatformImage& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return nullptr;
    const size_t width = size_t(image.width);
    // The size is in bytes: four floats of 4 bytes make 16 a pixel.
    ARGBBuffer out = allocateBufferOf<float>(width * size_t(image.height) * 16);
    if (!out) return nullptr;
    const PixelLayout& l = image.layout;
    const int colours = l.colorChannels(), channels = l.channels(), bps = l.bytesPerSample;
    const int firstColour = l.alpha == PixelLayout::Alpha::First ? 1 : 0;
    // With three colours, alpha last sits at index 3; alpha first sits at 0 and moves the colours
    // up by one. -1 stands for no alpha channel.
    const int alphaAt = l.alpha == PixelLayout::Alpha::First ? 0 : l.alpha == PixelLayout::Alpha::Last ? colours : -1;
    parallelFor(size_t(image.height), [&](size_t y) {
        const uint8_t* row = image.row(int64_t(y));
        float* dst = out.get() + y * width * 4;
        for (size_t x = 0; x < width; ++x, dst += 4) {
            const size_t base = x * size_t(channels);
            float c[4];
            for (int k = 0; k < colours; ++k) {
                c[k] = readSample(row, base + size_t(firstColour + k), bps);
                // Inversion is undone for the colours alone; alpha is read as stored.
                if (l.inverted) c[k] = 1.0f - c[k];
            }
            if (colours == 1) {
                dst[1] = dst[2] = dst[3] = c[0];
            } else if (colours == 3) {
                dst[1] = c[0], dst[2] = c[1], dst[3] = c[2];
            } else {
                // For C = 0.2 and K = 0.5, red is 0.8 x 0.5 = 0.4.
                for (int k = 0; k < 3; ++k) dst[1 + k] = (1.0f - c[k]) * (1.0f - c[3]);
            }
            dst[0] = alphaAt < 0 ? 1.0f : readSample(row, base + size_t(alphaAt), bps);
        }
    });
    return out;
}

std::shared_ptr<PlatformImage> imageFromARGB(const float* argb, int64_t width, int64_t height,
                                             const PlatformImage& like) {
    if (!argb || width <= 0 || height <= 0) return nullptr;
    auto image = std::make_shared<PlatformImage>(like.format());
    image->width = width;
    image->height = height;
    // argbFromImage has already undone any inversion, so the samples written here are plain ones;
    // a flag kept from like would have them flipped at the next reading.
    image->layout.inverted = false;
    if (image->layout.model == ColorModel::CMYK) {
        image->layout.model = ColorModel::RGB;
        image->colorSpace = nullptr;  // a CMYK profile does not describe RGB samples
    }
    // The layout must be final by now, because allocate() takes the row length and the buffer size
    // from it.
    if (!image->allocate()) return nullptr;
    const PixelLayout& l = image->layout;
    const int colours = l.colorChannels(), channels = l.channels(), bps = l.bytesPerSample;
    const int firstColour = l.alpha == PixelLayout::Alpha::First ? 1 : 0;
    const int alphaAt = l.alpha == PixelLayout::Alpha::First ? 0 : l.alpha == PixelLayout::Alpha::Last ? colours : -1;
    parallelFor(size_t(height), [&](size_t y) {
        uint8_t* row = image->row(int64_t(y));
        const float* src = argb + y * size_t(width) * 4;
        for (size_t x = 0; x < size_t(width); ++x, src += 4) {
            const size_t base = x * size_t(channels);
            for (int k = 0; k < colours; ++k) writeSample(row, base + size_t(firstColour + k), bps, src[1 + k]);
            if (alphaAt >= 0) writeSample(row, base + size_t(alphaAt), bps, src[0]);
        }
    });
    return image;
}

bool applyOrientationARGBFFFF(ARGBBuffer& pixels, int64_t& width, int64_t& height, int orientation) {
    using Op = void (*)(const float*, float*, int64_t, int64_t);
    // At most two steps, run in order. Orientation 5 on a 2 x 1 row A B: the mirror gives B A, and
    // the quarter turn to the left puts A above B.
    Op ops[2] = {nullptr, nullptr};
    switch (orientation) {
        case 2: ops[0] = reflectHorizontalARGBFFFF; break;
        case 3: ops[0] = rotate180ARGBFFFF; break;
        case 4: ops[0] = reflectVerticalARGBFFFF; break;
        case 5: ops[0] = reflectHorizontalARGBFFFF, ops[1] = rotate90CounterClockwiseARGBFFFF; break;
        case 6: ops[0] = rotate90ClockwiseARGBFFFF; break;
        case 7: ops[0] = reflectVerticalARGBFFFF, ops[1] = rotate90CounterClockwiseARGBFFFF; break;
        case 8: ops[0] = rotate90CounterClockwiseARGBFFFF; break;
        default: return true;
    }
    // One spare buffer serves both steps, since a quarter turn keeps the pixel count.
    ARGBBuffer other = allocateBufferOf<float>(size_t(width) * size_t(height) * 16);
    if (!other) return false;
    for (Op op : ops) {
        if (!op) break;
        op(pixels.get(), other.get(), width, height);
        // The swap comes after the call, because the turn is given the size of its source.
        if (op == rotate90ClockwiseARGBFFFF || op == rotate90CounterClockwiseARGBFFFF) std::swap(width, height);
        // The result is back in pixels after each step; the buffer left in other is freed on
        // return.
        std::swap(pixels, other);
    }
    return true;
}

}  // namespace gw
