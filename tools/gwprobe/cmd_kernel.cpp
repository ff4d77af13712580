// gwprobe kernel NAME --in A.tif [--in2 B.tif] [--out C.tif] [--param key=value ...]
// Runs one registered kernel on float TIFF images and prints its scalars and time as JSON.
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "kernel_registry.h"
#include "probe.h"

namespace gwprobe {
namespace {

// params is only a description printed by --list; the values given with --param are not checked
// against it.
struct KernelEntry {
    std::string params;
    KernelFn fn;
};
// The map is created on the first call. KernelRegistration objects in other source files may run
// their constructors before this file's globals are set up, and a plain global map might not exist
// yet at that point. The map's order also makes --list alphabetical.
std::map<std::string, KernelEntry>& kernels() {
    static std::map<std::string, KernelEntry> entries;
    return entries;
}

// Lets unique_ptr close the TIFF on every way out, including the exceptions thrown halfway through
// reading or writing.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// JSON has no notation for infinity or NaN, so these become null. Nine significant digits are
// enough to restore any float exactly.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Parses everything and loads the inputs first, then runs the kernel, then writes the image, and
// prints the JSON last. Errors are thrown, so a failed run prints no partial JSON.
int runKernel(const std::vector<std::string>& args) {
    if (args.empty()) throw std::runtime_error("missing kernel name (try: kernel --list)");
    if (args[0] == "--list") {
        std::printf("{\"kernels\": [");
        bool first = true;
        for (const auto& [name, entry] : kernels()) {
            std::printf("%s\n  {\"name\": \"%s\", \"params\": \"%s\"}", first ? "" : ",",
                        jsonEscape(name).c_str(), jsonEscape(entry.params).c_str());
            first = false;
        }
        std::printf("\n]}\n");
        return 0;
    }
    const auto it = kernels().find(args[0]);
    if (it == kernels().end()) throw std::runtime_error("unknown kernel: " + args[0]);

    KernelArgs in;
    std::string inPath, in2Path, outPath;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every option here takes exactly one value, so this check can stand before the option's
        // name is even looked at.
        if (i + 1 >= args.size()) throw std::runtime_error("missing value after " + a);
        const std::string& v = args[++i];
        if (a == "--in") {
            inPath = v;
        } else if (a == "--in2") {
            in2Path = v;
        } else if (a == "--out") {
            outPath = v;
        } else if (a == "--param") {
            const auto eq = v.find('=');
            // The split is at the first equals sign: "k=a=b" gives key k and value "a=b". An empty
            // key is refused, but an empty value passes and fails only if the kernel reads it as a
            // number.
            if (eq == std::string::npos || eq == 0) throw std::runtime_error("--param expects key=value: " + v);
            // A key given twice keeps its last value.
            in.params[v.substr(0, eq)] = v.substr(eq + 1);
        } else {
            throw std::runtime_error("unknown option: " + a);
        }
    }
    // Inputs are loaded after the parsing, so --in is always index 0 and --in2 index 1, whatever
    // their order on the command line.
    if (!inPath.empty()) in.inputs.push_back(readFloatTiff(inPath));
    if (!in2Path.empty()) {
        // Without this check the second image would land at index 0 and be taken for the first.
        if (inPath.empty()) throw std::runtime_error("--in2 needs --in");
        in.inputs.push_back(readFloatTiff(in2Path));
    }

    KernelResult out;
    // Only the kernel call is timed; reading and writing the TIFFs stay outside.
    const auto t0 = std::chrono::steady_clock::now();
    it->second.fn(in, out);
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();

    if (!outPath.empty()) {
        if (!out.image) throw std::runtime_error("kernel " + args[0] + " produces no image");
        writeFloatTiff(outPath, *out.image);
    }
    std::printf("{\"kernel\": \"%s\", \"time_ms\": %s", jsonEscape(args[0]).c_str(), jsonNumber(ms).c_str());
    // The size is reported whenever the kernel made an image, even if no --out asked for it to be
    // saved.
    if (out.image)
        std::printf(", \"width\": %lld, \"height\": %lld, \"channels\": %d",
                    static_cast<long long>(out.image->width), static_cast<long long>(out.image->height),
                    out.image->channels);
    if (!outPath.empty()) std::printf(", \"out\": \"%s\"", jsonEscape(outPath).c_str());
    std::printf(", \"results\": {");
    for (size_t i = 0; i < out.scalars.size(); ++i)
        std::printf("%s\"%s\": %s", i ? ", " : "", jsonEscape(out.scalars[i].first).c_str(),
                    jsonNumber(out.scalars[i].second).c_str());
    std::printf("}}\n");
    return 0;
}

Registration kernelCommand("kernel",
                           "kernel NAME --in A.tif [--in2 B.tif] [--out C.tif] [--param key=value ...] | kernel --list",
                           runKernel);

}  // namespace

// All samples start at zero.
KernelImage KernelImage::gray(int64_t width, int64_t height) {
    KernelImage im;
    im.width = width;
    im.height = height;
    im.channels = 1;
    im.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
    return im;
}

// Starts from the one-channel image and grows it fourfold: 3 x 2 pixels go from 6 to 24 floats.
// The added samples are zero as well, so alpha starts at 0, not opaque.
KernelImage KernelImage::argb(int64_t width, int64_t height) {
    KernelImage im = gray(width, height);
    im.channels = 4;
    im.pixels.resize(im.pixels.size() * 4);
    return im;
}

// Gives a kernel its input by position, with 0 channels meaning that either layout will do. The
// error names the command-line option, since that is what the user can correct.
const KernelImage& KernelArgs::input(size_t i, int channels) const {
    if (i >= inputs.size()) throw std::runtime_error(i == 0 ? "missing --in" : "missing --in2");
    const KernelImage& im = inputs[i];
    if (channels != 0 && im.channels != channels)
        throw std::runtime_error(std::string(i == 0 ? "--in" : "--in2") + " must have " +
                                 (channels == 1 ? "1 channel (gray)" : "4 channels (RGBA)"));
    return im;
}

// The fallback covers only an absent key. A value that is present but malformed throws even when
// there is a fallback, so a typing error cannot quietly run the kernel with the default.
double KernelArgs::number(const std::string& key, std::optional<double> fallback) const {
    const auto it = params.find(key);
    if (it == params.end()) {
        if (!fallback) throw std::runtime_error("missing --param " + key + "=...");
        return *fallback;
    }
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(it->second, &used);
    } catch (const std::exception&) {
        // stod throws on text without a number, on an empty value and on overflow such as 1e999;
        // zero sends all of these to the error below.
        used = 0;
    }
    // stod stops at the first character it cannot use, so the whole text must have been consumed:
    // for "1.5x" it uses 3 of 4 characters, and the value is refused.
    if (used == 0 || used != it->second.size()) throw std::runtime_error("not a number: " + key + "=" + it->second);
    return v;
}

// Goes through number, so "1e3" and "3.0" are valid integers while "2.5" is not.
int KernelArgs::integer(const std::string& key, std::optional<int> fallback) const {
    const double v = number(key, fallback ? std::optional<double>(*fallback) : std::nullopt);
    // NaN fails the first comparison because it never equals itself, and infinities fail the range
    // tests. The range must be checked before the cast, which is undefined for values an int
    // cannot hold.
    if (v != std::trunc(v) || v < -2147483648.0 || v > 2147483647.0)
        throw std::runtime_error("not an integer: " + key);
    return static_cast<int>(v);
}

KernelRegistration::KernelRegistration(const char* name, const char* params, KernelFn fn) {
    // Registering a name again replaces the earlier entry without an error.
    kernels()[name] = KernelEntry{params, std::move(fn)};
}

// Gives one channel for gray files and ARGB for those with three or four, so kernels meet only
// these two layouts.
KernelImage readFloatTiff(const std::string& path) {
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) throw std::runtime_error("cannot open TIFF: " + path);
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 0, fmt = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    // If a size tag is absent the variable keeps its 0, which the size check below refuses. The
    // defaulted calls further down fill in the TIFF standard's defaults instead.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (bps != 32 || fmt != SAMPLEFORMAT_IEEEFP)
        throw std::runtime_error("not a 32-bit float TIFF: " + path);
    if (spp != 1 && spp != 3 && spp != 4) throw std::runtime_error("expected 1, 3 or 4 channels: " + path);
    // With a single channel, planar and interleaved storage are the same, so the tag matters only
    // for more.
    if (spp > 1 && planar != PLANARCONFIG_CONTIG) throw std::runtime_error("planar TIFF layout not supported: " + path);
    if (w == 0 || h == 0 || w > 1000000 || h > 1000000) throw std::runtime_error("bad TIFF size: " + path);
    // TIFFReadScanline writes a whole scanline into the row buffer, so the library's row size must
    // equal the buffer's: 100 pixels of 3 floats make 1200 bytes.
    if (static_cast<size_t>(TIFFScanlineSize(tif.get())) != static_cast<size_t>(w) * spp * 4)
        throw std::runtime_error("unexpected TIFF row size: " + path);

    KernelImage im = spp == 1 ? KernelImage::gray(w, h) : KernelImage::argb(w, h);
    std::vector<float> row(static_cast<size_t>(w) * spp);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0)
            throw std::runtime_error("cannot read TIFF row: " + path);
        float* dst = im.pixels.data() + static_cast<size_t>(y) * w * im.channels;
        if (spp == 1) {
            std::copy(row.begin(), row.end(), dst);
            continue;
        }
        for (size_t x = 0; x < w; ++x) {
            const float* s = &row[x * spp];
            float* d = dst + x * 4;
            // TIFF stores R, G, B and then alpha, while KernelImage puts alpha first. A
            // three-channel file has none and becomes opaque.
            d[0] = spp == 4 ? s[3] : 1.0f;
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    }
    return im;
}

// The reverse of readFloatTiff. The image must hold width * height * channels floats, and a file
// already at the path is overwritten.
void writeFloatTiff(const std::string& path, const KernelImage& image) {
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) throw std::runtime_error("cannot create TIFF: " + path);
    const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    const uint16_t spp = image.channels == 1 ? 1 : 4;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is worked out from the row size, so the width, channel and bit-depth
    // tags have to be set before it.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    if (spp == 4) {
        // Marks the fourth sample as alpha that is not multiplied into the colours; the samples
        // are written as they are, with no scaling by alpha.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Rows go through a buffer because ARGB must be reordered to RGBA, and because
    // TIFFWriteScanline takes a non-const pointer while the image is const.
    std::vector<float> row(static_cast<size_t>(w) * spp);
    for (uint32_t y = 0; y < h; ++y) {
        const float* src = image.pixels.data() + static_cast<size_t>(y) * w * image.channels;
        if (spp == 1) {
            std::copy(src, src + w, row.begin());
        } else {
            for (size_t x = 0; x < w; ++x) {
                const float* s = src + x * 4;
                float* d = &row[x * 4];
                d[0] = s[1];
                d[1] = s[2];
                d[2] = s[3];
                d[3] = s[0];
            }
        }
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
            throw std::runtime_error("cannot write TIFF row: " + path);
    }
}

}  // namespace gwprobe
