#include "image/entities/display_image.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/GWImageUtils.h"
#include "platform/file_io.h"
#include "platform/imaging/tiff_writer.h"
#include "platform/log.h"

namespace gw::display {
namespace {

// Source pixels and weights that make up one destination pixel along one axis.
struct Tap {
    int64_t index;
    double weight;
};

// Area weights of destination cells of size step over the source span [start, start + count).
std::vector<std::vector<Tap>> areaTaps(int64_t start, int64_t count, int64_t destination) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(destination));
    const double step = double(count) / double(destination);
    for (int64_t i = 0; i < destination; ++i) {
        const double from = double(start) + double(i) * step, to = from + step;
        for (auto s = int64_t(std::floor(from)); double(s) < to; ++s) {
            const double w = std::min(to, double(s + 1)) - std::max(from, double(s));
            if (w > 0) taps[size_t(i)].push_back({std::clamp(s, start, start + count - 1), w});
        }
    }
    return taps;
}

double readSample(const uint8_t* p, int bytes) {
    if (bytes == 1) return *p;
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void writeSample(uint8_t* p, int bytes, double v) {
    if (bytes == 1) {
        *p = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    } else if (bytes == 2) {
        const auto s = uint16_t(std::clamp(std::lround(v), 0L, 65535L));
        std::memcpy(p, &s, 2);
    } else {
        const auto f = float(v);
        std::memcpy(p, &f, 4);
    }
}

}  // namespace

std::shared_ptr<PlatformImage> imageFromRect(const PlatformImage& image, Rect rect, Size box) {
    if (!image.pixels || image.width <= 0 || image.height <= 0 || !(box.width > 0 && box.height > 0)) {
        GWLOG(16, "Invalid Image");
        return nullptr;
    }
    double x0 = std::floor(rect.x()), y0 = std::floor(rect.y());
    double x1 = std::floor(rect.x() + rect.width()), y1 = std::floor(rect.y() + rect.height());
    if (!(rect.width() > 0 && rect.height() > 0)) x0 = 0, y0 = 0, x1 = double(image.width), y1 = double(image.height);
    const Size fitted = imageSize({x1 - x0, y1 - y0}, box);
    // Clip to the image; y counts upwards from the bottom row.
    x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
    x1 = std::min(x1, double(image.width)), y1 = std::min(y1, double(image.height));
    const auto width = int64_t(fitted.width), height = int64_t(fitted.height);
    if (!(x1 > x0 && y1 > y0) || width <= 0 || height <= 0) return nullptr;

    auto out = std::make_shared<PlatformImage>(image.format());
    out->width = width, out->height = height;
    out->bytesPerRow = size_t(width) * image.layout.bytesPerPixel();
    if (!out->allocate()) return nullptr;

    const int bytes = image.layout.bytesPerSample;
    const int channels = image.layout.channels();
    const auto columns = areaTaps(int64_t(x0), int64_t(x1 - x0), width);
    const auto rows = areaTaps(image.height - int64_t(y1), int64_t(y1 - y0), height);
    std::vector<double> sums(static_cast<size_t>(channels));
    for (int64_t k = 0; k < height; ++k) {
        uint8_t* dst = out->row(k);
        for (int64_t i = 0; i < width; ++i) {
            std::fill(sums.begin(), sums.end(), 0.0);
            double total = 0;
            for (const Tap& r : rows[size_t(k)]) {
                const uint8_t* src = image.row(r.index);
                for (const Tap& c : columns[size_t(i)]) {
                    const double w = r.weight * c.weight;
                    const uint8_t* px = src + size_t(c.index) * size_t(channels) * size_t(bytes);
                    for (int ch = 0; ch < channels; ++ch) sums[size_t(ch)] += w * readSample(px + ch * bytes, bytes);
                    total += w;
                }
            }
            uint8_t* px = dst + size_t(i) * size_t(channels) * size_t(bytes);
            for (int ch = 0; ch < channels; ++ch) writeSample(px + ch * bytes, bytes, sums[size_t(ch)] / total);
        }
    }
    return out;
}

std::shared_ptr<PlatformImage> imageFitToSize(const PlatformImage& image, Size box) {
    return imageFromRect(image, makeRect(0, 0, double(image.width), double(image.height)),
                         fitSizeForSize(image, box));
}

ValueData TIFFRepresentation(const PlatformImage& image) {
    std::string name = (std::filesystem::temp_directory_path() / "gw-display-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    close(fd);
    std::string why;
    ValueData bytes;
    if (writeTIFF(image, name, why)) {
        if (auto read = readFile(name)) bytes = std::move(read.value());
    } else {
        GWLOG(16, "TIFF representation failed: %s", why.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
    return bytes;
}

std::shared_ptr<PlatformImage> imageWithData(const ValueData& bytes) {
    if (bytes.empty()) return nullptr;
    auto source = ImageSource::createWithData(bytes);
    return source ? source->createImage() : nullptr;
}

}  // namespace gw::display
