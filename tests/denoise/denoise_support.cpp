/*
 * Turns PNG files into interleaved ARGB float photos, adds repeatable noise to them and scores a
 * result against the original, so a test loads, adds noise, filters and compares. A load that
 * fails comes back as a Photo of width 0, which the caller has to check before touching the
 * pixels. Both the noise and the photo score skip alpha through the index test i % 4. The cache
 * folders are redirected by a global test environment, and the OpenCL context is made on first
 * request, so a test that asks for it finds those folders in place.
 */
#include "denoise_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "denoise/denoise_contexts_manager.h"

namespace denoisetest {

namespace {
// OpenCL builds cache their binaries under the user's cache folder: keep them out of the home,
// in one folder that every test process of this user shares (PoCL writes its cache entries
// atomically), so that the kernels are compiled once rather than in every process.
class CacheFolders : public testing::Environment {
public:
    void SetUp() override {
        // The user id in the name keeps users of a shared temporary folder from meeting each
        // other's files and permissions.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("gw_denoise_tests_cache_" + std::to_string(::getuid()));
        std::filesystem::create_directories(folder / "pocl");
        // The last argument 1 replaces a value already set in the caller's environment.
        setenv("XDG_CACHE_HOME", folder.c_str(), 1);
        setenv("POCL_CACHE_DIR", (folder / "pocl").c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
};
// The initialiser registers the environment before main runs; googletest owns the object and
// deletes it, so nothing here may.
const auto* const cacheFolders = testing::AddGlobalTestEnvironment(new CacheFolders);
}  // namespace

Photo loadCrop(const std::string& path, int x, int y, int width, int height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: libpng then converts to three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    // Only the right and bottom edges are checked, so x and y must be 0 or more.
    if (x + width > int(image.width) || y + height > int(image.height)) return {};
    Photo photo{width, height, std::vector<float>(size_t(width) * height * 4)};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            float* p = &photo.argb[(size_t(r) * width + c) * 4];
            const unsigned char* s = &rgb[((size_t(y) + r) * image.width + x + c) * 3];
            p[0] = 1.0f;
            for (int k = 0; k < 3; ++k) p[1 + k] = s[k] / 255.0f;
        }
    return photo;
}

Photo mirroredPhoto(const std::string& path, int width, int height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // No finish call follows the header read, so its state is released here; width and height stay
    // readable in the struct.
    png_image_free(&image);
    const Photo whole = loadCrop(path, 0, 0, int(image.width), int(image.height));
    // A side of 1 would make the mirror period 2 * 1 - 2 = 0 and the modulo a division by zero.
    if (whole.width < 2 || whole.height < 2) return {};
    // For n = 5 the period is 8: v = 5 gives 3, 7 gives 1 and 8 gives 0 again. v must not be
    // negative.
    const auto mirror = [](int v, int n) {
        const int period = 2 * n - 2, m = v % period;
        return m < n ? m : period - m;
    };
    Photo photo{width, height, std::vector<float>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* s = &whole.argb[(size_t(mirror(y, whole.height)) * whole.width + mirror(x, whole.width)) * 4];
            std::copy(s, s + 4, &photo.argb[(size_t(y) * width + x) * 4]);
        }
    return photo;
}

Photo withNoise(const Photo& clean, float sigma, unsigned seed) {
    Photo noisy = clean;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    // Values are not clamped, so noisy samples can leave 0 ... 1.
    for (size_t i = 0; i < noisy.argb.size(); ++i)
        if (i % 4) noisy.argb[i] += noise(random);
    return noisy;
}

double psnr(const Photo& a, const Photo& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.argb.size(); ++i)
        if (i % 4) {
            const double d = double(a.argb[i]) - double(b.argb[i]);
            sum += d * d;
            ++n;
        }
    // Noise of sigma 0.04 has a mean square of 0.0016, about 28 dB; identical photos divide by
    // zero and give infinity.
    return 10.0 * std::log10(1.0 / (sum / double(n)));
}

// Every element counts here, so this is for planes without alpha.
double psnrPlanes(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10.0 * std::log10(1.0 / (sum / double(a.size())));
}

std::vector<float> lumaPlane(const Photo& photo) {
    std::vector<float> y(size_t(photo.width) * photo.height);
    for (size_t i = 0; i < y.size(); ++i) {
        const float* p = &photo.argb[i * 4];
        y[i] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
    }
    return y;
}

bool allFinite(const std::vector<float>& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

DenoiseContextPtr openclContext() {
    // Built once per process: a failure is reported by the first caller, and later callers get the
    // same null pointer without a new report.
    static DenoiseContextPtr context = [] {
        try {
            return newDenoiseContextWHTOCL();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no OpenCL context: " << e.what();
            return DenoiseContextPtr();
        }
    }();
    return context;
}

}  // namespace denoisetest

// The suppressions of tests/lsan.supp, built in so that the program runs the same when
// started by hand: PoCL's in-process LLVM keeps its state until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM-15.so\n"; }
