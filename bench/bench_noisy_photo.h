/*
 * Reads a PNG with libpng's simplified API and reflects it out to the requested size as
 * interleaved floats, alpha first, then red, green and blue in 0..1. The PSNR measure and both
 * OpenCV converters share that layout, so a peer's 8-bit result can be turned back and scored
 * against the same clean copy.
 */
#pragma once
// The denoise benchmarks' common image: a real photo mirrored out to the wanted size as
// ARGB float, with PSNR against the clean copy and the 8-bit BGR form OpenCV's peers take.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace bench {

inline constexpr const char* kNoisyPhotoSource = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// Empty when the photo cannot be read.
inline std::vector<float> mirroredPhotoARGB(int width, int height, const char* path = kNoisyPhotoSource) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng checks this version field, and the struct must be zeroed before it is set.
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    }
    if (rgb.empty()) return {};
    const int pw = int(image.width), ph = int(image.height);
    // Reflects without repeating the edge pixel: n = 4 gives period 6, so v = 3, 4, 5, 6 map to 3,
    // 2, 1, 0. It needs v >= 0 and n >= 2, as the period is the divisor.
    const auto mirror = [](int v, int n) {
        const int period = 2 * n - 2, m = v % period;
        return m < n ? m : period - m;
    };
    std::vector<float> argb(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* s = &rgb[(size_t(mirror(y, ph)) * pw + size_t(mirror(x, pw))) * 3];
            float* d = &argb[(size_t(y) * width + x) * 4];
            d[0] = 1.0f;
            for (int k = 0; k < 3; ++k) d[1 + k] = s[k] / 255.0f;
        }
    return argb;
}

// Over the colour channels, the other image clamped to 0..1.
inline double psnr(const std::vector<float>& clean, const std::vector<float>& other) {
    double sum = 0;
    for (size_t i = 0; i < clean.size(); ++i)
        if (i % 4) {
            const double d = double(clean[i]) - double(std::clamp(other[i], 0.0f, 1.0f));
            sum += d * d;
        }
    // Three of four floats are colour, hence 0.75. With a peak of 1, an error of 0.1 everywhere
    // gives 20 dB; identical images give infinity.
    return 10.0 * std::log10(double(clean.size()) * 0.75 / sum);
}

inline cv::Mat toBGR8(const std::vector<float>& argb, int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* p = &argb[(size_t(y) * width + x) * 4];
            cv::Vec3b& v = m.at<cv::Vec3b>(y, x);
            // Reverses the channel order, so red (k = 0) lands at index 2; saturate_cast rounds
            // and clamps, so 1.2 becomes 255.
            for (int k = 0; k < 3; ++k) v[2 - k] = cv::saturate_cast<uchar>(p[1 + k] * 255.0f);
        }
    return m;
}

inline std::vector<float> fromBGR8(const cv::Mat& m) {
    std::vector<float> argb(size_t(m.cols) * m.rows * 4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const cv::Vec3b& v = m.at<cv::Vec3b>(y, x);
            float* p = &argb[(size_t(y) * m.cols + x) * 4];
            p[0] = 1.0f;
            for (int k = 0; k < 3; ++k) p[1 + k] = v[2 - k] / 255.0f;
        }
    return argb;
}

}  // namespace bench
