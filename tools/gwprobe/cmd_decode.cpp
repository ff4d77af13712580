// gwprobe decode FILE [--half] [--out out.tif]: decodes a file as the application does
// (camera RAW through LibRaw, DNG through the DNG reader; --half: half-size RAW decode as
// for previews) and prints the image's size, type and properties; --out writes the
// working-space pixels as a 32-bit float RGBA TIFF. A failure prints the decoder's reason and
// whether the open check passes; a photo the memory check refused is not put through the
// open check, which would decode it anyway (canOpen false).
#include <tiffio.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "image/GWImage.h"
#include "probe.h"

namespace {

bool writeFloatTIFF(const std::string& path, const gw::GWImage& image) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const uint32_t w = uint32_t(image.imageWidth()), h = uint32_t(image.imageHeight());
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (image.colorSpace) {
        const auto& icc = image.colorSpace->iccData();
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    std::vector<float> row(size_t(w) * 4);
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y) {
        const float* src = image.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {  // ARGB to RGBA
            row[x * 4 + 0] = src[x * 4 + 1];
            row[x * 4 + 1] = src[x * 4 + 2];
            row[x * 4 + 2] = src[x * 4 + 3];
            row[x * 4 + 3] = src[x * 4 + 0];
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

int decode(const std::vector<std::string>& args) {
    std::string file, out;
    bool half = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--half")
            half = true;
        else if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else
            file = args[i];
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: gwprobe decode FILE [--half] [--out out.tif]\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    gw::GWError error;
    auto image = half ? gw::GWImage::halfSizeImageWithPath(file, &error) : gw::GWImage::imageWithPath(file, &error);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!image) {
        const bool refusedForMemory = error.domain == gw::kGWImageSourceErrorDomain && error.code == ENOMEM;
        const bool openable = !refusedForMemory && gw::GWImage::canOpenImageAtURL(file, nullptr);
        std::printf("{\"error\": \"cannot decode\", \"canOpen\": %s, \"errorDomain\": \"%s\", \"errorCode\": %lld, "
                    "\"errorDescription\": \"%s\", \"isRawImage\": %s}\n",
                    openable ? "true" : "false", gwprobe::jsonEscape(error.domain).c_str(), (long long)error.code,
                    gwprobe::jsonEscape(error.description).c_str(),
                    gw::GWImage::isSupportedRAWImage(file) ? "true" : "false");
        return 1;
    }
    std::printf("{\"width\": %llu, \"height\": %llu, \"type\": \"%s\", \"isRawImage\": %s, \"camDataNeutral\": %s, "
                "\"hasRawPixels\": %s, \"exposureM\": %g, \"decodeMs\": %.1f, \"colorSpaceType\": %d, \"exportDepth\": %lld, "
                "\"properties\": %s}\n",
                (unsigned long long)image->imageWidth(), (unsigned long long)image->imageHeight(),
                gwprobe::jsonEscape(image->type()).c_str(), image->isRawImage() ? "true" : "false",
                gw::isNeutralCamData(image->camData()) ? "true" : "false", image->rawPixels ? "true" : "false",
                double(image->exposure.exposureM), ms, image->colorSpaceType(),
                (long long)image->exportDepth(), image->imageProperties().toJSON().c_str());
    if (!out.empty() && !writeFloatTIFF(out, *image)) {
        std::fprintf(stderr, "{\"error\": \"cannot write %s\"}\n", gwprobe::jsonEscape(out).c_str());
        return 1;
    }
    return 0;
}

gwprobe::Registration registration("decode", "decode FILE [--half] [--out out.tif]", decode);

}  // namespace
