#pragma once
// Registry of the kernels that `gwprobe kernel NAME` runs on float TIFF images. A file
// tools/gwprobe/kernels_<group>.cpp registers each kernel under its own name:
//
//   static gwprobe::KernelRegistration r("RDFX_FastBlurPlanarF", "gray; radius",
//       [](const gwprobe::KernelArgs& in, gwprobe::KernelResult& out) { ... });
//
// Images in memory use the kernels' layouts: one float a pixel (gray) or A, R, G, B floats
// (ARGB; the TIFF holds R, G, B, A with alpha as its fourth channel).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gwprobe {

struct KernelImage {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 1;  // 1 = PlanarF, 4 = ARGBFFFF
    std::vector<float> pixels;

    static KernelImage gray(int64_t width, int64_t height);
    static KernelImage argb(int64_t width, int64_t height);
    float* data() { return pixels.data(); }
    const float* data() const { return pixels.data(); }
    int w() const { return static_cast<int>(width); }
    int h() const { return static_cast<int>(height); }
};

struct KernelArgs {
    std::vector<KernelImage> inputs;  // --in, then --in2
    std::map<std::string, std::string> params;

    // Input i (0 = --in, 1 = --in2) with the given channel count (1 or 4; 0 = any).
    // Throws std::runtime_error when missing or of another layout.
    const KernelImage& input(size_t i, int channels = 0) const;
    bool has(const std::string& key) const { return params.count(key) != 0; }
    // Numeric parameter; the fallback is used when absent. Without a fallback it is required.
    double number(const std::string& key, std::optional<double> fallback = std::nullopt) const;
    int integer(const std::string& key, std::optional<int> fallback = std::nullopt) const;
};

struct KernelResult {
    std::optional<KernelImage> image;                     // written to --out when given
    std::vector<std::pair<std::string, double>> scalars;  // printed in the JSON
};

using KernelFn = std::function<void(const KernelArgs&, KernelResult&)>;

struct KernelRegistration {
    // params: a short description of the inputs and --param keys, shown by `kernel --list`.
    KernelRegistration(const char* name, const char* params, KernelFn fn);
};

// Float TIFF I/O used by the subcommand (32-bit float, 1 channel or RGBA; 3-channel RGB is
// read with alpha 1). Throw std::runtime_error on failure.
KernelImage readFloatTiff(const std::string& path);
void writeFloatTiff(const std::string& path, const KernelImage& image);

}  // namespace gwprobe
