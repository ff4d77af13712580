// gwprobe export FILE OUT.tif [--depth N] [--space 0|1|2|3] [--fit PIXELS]: decodes a file,
// optionally scales it to fit a square of PIXELS, and writes the export bitmap (depth N,
// colour-space type 0 working, 1 sRGB, 2 Adobe RGB (1998), 3 ProPhoto) as a TIFF.
#include <chrono>
#include <cstdio>
#include <string>

#include "image/GWImage.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/tiff_writer.h"
#include "probe.h"

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs decode, optional scaling, bitmap and TIFF writing in that order, and stops at the first
// step that fails with a JSON error and status 1. Missing file names give status 2.
int exportFile(const std::vector<std::string>& args) {
    std::string file, out;
    long depth = 8, space = 1;
    double fit = 0;
    // The first free word is the input; each later one replaces the output name, so the last one
    // wins.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--depth" && i + 1 < args.size())
            depth = std::stol(args[++i]);
        else if (args[i] == "--space" && i + 1 < args.size())
            space = std::stol(args[++i]);
        else if (args[i] == "--fit" && i + 1 < args.size())
            fit = std::stod(args[++i]);
        else if (file.empty())
            file = args[i];
        else
            out = args[i];
    }
    if (file.empty() || out.empty()) {
        std::fprintf(stderr, "usage: gwprobe export FILE OUT.tif [--depth N] [--space 0|1|2|3] [--fit PIXELS]\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto image = gw::GWImage::imageWithPath(file);
    if (!image) {
        std::printf("{\"error\": \"cannot decode\"}\n");
        return 1;
    }
    const double decodeMs = msSince(start);
    // The clock restarts before each step, so the scaling time does not include the decoding.
    start = std::chrono::steady_clock::now();
    // A fit of 0, the default, or below keeps the full size. Scaling replaces the image and may
    // leave it null, hence the second null check before it is used again.
    if (fit > 0) image = image->GWImageConstrainedToSize({fit, fit});
    const double scaleMs = msSince(start);
    if (!image) {
        std::printf("{\"error\": \"cannot scale\"}\n");
        return 1;
    }
    // Depth and colour space are set on the image that scaling left, and before the bitmap is
    // made, since that call takes no arguments and has only the image to read them from.
    image->setExportDepth(depth);
    image->setColorSpaceType(int32_t(space));
    start = std::chrono::steady_clock::now();
    auto bitmap = image->newCGImageForExport();
    const double exportMs = msSince(start);
    if (!bitmap) {
        std::printf("{\"error\": \"cannot make the export bitmap\"}\n");
        return 1;
    }
    std::string why;
    if (!gw::writeTIFF(*bitmap, out, why)) {
        std::printf("{\"error\": \"%s\"}\n", gwprobe::jsonEscape(why).c_str());
        return 1;
    }
    // The size printed is the bitmap's, thus after scaling. The export time ends before the TIFF
    // is written, so none of the three times includes the file output. A bitmap without a colour
    // space prints an empty profile.
    std::printf("{\"width\": %lld, \"height\": %lld, \"bitsPerComponent\": %d, \"bitmapInfo\": %u, "
                "\"profile\": \"%s\", \"decodeMs\": %.1f, \"scaleMs\": %.1f, \"exportMs\": %.1f}\n",
                (long long)bitmap->width, (long long)bitmap->height, bitmap->bitsPerComponent, gw::bitmapInfo(*bitmap),
                gwprobe::jsonEscape(bitmap->colorSpace ? bitmap->colorSpace->description() : "").c_str(), decodeMs,
                scaleMs, exportMs);
    return 0;
}

gwprobe::Registration registration("export", "FILE OUT.tif [--depth N] [--space 0|1|2|3] [--fit PIXELS]", exportFile);

}  // namespace
