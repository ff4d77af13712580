#pragma once
// What the whole-job benchmarks share: the 24 MP JPEG made from a real photo and
// darktable-cli's command line (child processes are run by bench_process.h).
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/GWExportManager.h"
#include "app/GWImageExportOptions.h"
#include "bench_process.h"
#include "image/GWImage.h"
#include "kernels/resample.h"

namespace gwbench {

inline constexpr int k24MPWidth = 6000, k24MPHeight = 4000;

inline constexpr const char* kRAWRendering = "/usr/share/doc/rawtran/IMG_5952.png";

// A real photo (by default the Canon RAW's own small rendering), enlarged bilinearly to width x
// height and written at quality 92 (4:2:0): the same bytes on every run, so every program
// decodes the same file.
inline bool writeEnlargedJPEG(const std::filesystem::path& path, int width, int height,
                              const std::filesystem::path& source = kRAWRendering) {
    auto small = gw::GWImage::imageWithPath(source.string());
    if (!small) return false;
    float* big = upsample_bilinear_argb(small->data(), int(small->imageWidth()), int(small->imageHeight()),
                                        width, height);
    if (!big) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::free(big), false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const float* px = big + size_t(cinfo.next_scanline) * size_t(width) * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = JSAMPLE(std::clamp(px[size_t(x) * 4 + 1 + c], 0.0f, 1.0f) * 255.0f + 0.5f);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const bool ok = std::fclose(file) == 0;
    std::free(big);
    return ok;
}

inline bool write24MPJPEG(const std::filesystem::path& path) { return writeEnlargedJPEG(path, k24MPWidth, k24MPHeight); }

inline bool haveDarktableCli() { return std::system("command -v darktable-cli >/dev/null 2>&1") == 0; }

// darktable-cli exporting input to output with its defaults. Each run wants a configuration
// folder of its own: a used one is locked by its library, and its caches would favour later runs.
inline std::vector<std::string> darktableCommand(const std::string& input, const std::string& output,
                                                 const std::filesystem::path& freshConfig) {
    return {"darktable-cli", input, output, "--core", "--configdir", freshConfig.string(), "--library", ":memory:"};
}

// The export panel's folder chooser, answered as the user does: this folder, JPEG, 8 bits.
inline void answerExportDialogWithFolder(gw::GWExportManager& exporter, const std::filesystem::path& out) {
    exporter.setExportDialog([out](const std::vector<std::string>&,
                                   std::function<void(const gw::GWExportManager::DialogResult&)> done) {
        gw::GWExportManager::DialogResult r;
        r.ok = true, r.url = out, r.directoryURL = out, r.fileType = "public.jpeg", r.depth = 8;
        r.properties = gw::GWImageExportOptions::defaultOptions().paramsDic;
        done(r);
    });
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace gwbench
