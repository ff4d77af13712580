#include "dng_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <stdexcept>

namespace fixtures {
namespace {

// The fields of a one-strip directory.
void setLayout(TIFF* t, uint32_t subfileType, int width, int height, int bits, int samples, int photometric,
               int compression = COMPRESSION_NONE) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
}

void writeMosaic(TIFF* t, const DNGOptions& o) {
    setLayout(t, 0, o.width, o.height, 16, 1, PHOTOMETRIC_CFA, o.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    const uint16_t dims[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(size_t(o.width));
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            float rgb[3];
            o.scene(x, y, rgb);
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            // The camera records scene * neutral, so that the as-shot neutral balances it.
            const float v = std::clamp(rgb[c] * o.neutral[c], 0.0f, 1.0f);
            row[size_t(x)] = uint16_t(v * 65535.0f + 0.5f);
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("mosaic row");
    }
}

void writeMask(TIFF* t, const DNGOptions& o) {
    setLayout(t, FILETYPE_MASK, o.width, o.height, 8, 1, PHOTOMETRIC_MASK);
    std::vector<uint8_t> row(size_t(o.width));
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) row[size_t(x)] = o.mask(x, y);
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("mask row");
    }
}

void writePreview(TIFF* t, const DNGOptions& o) {
    setLayout(t, FILETYPE_REDUCEDIMAGE, o.previewWidth, o.previewHeight, 8, 3, PHOTOMETRIC_RGB);
    std::vector<uint8_t> row(size_t(o.previewWidth) * 3, 128);
    for (int y = 0; y < o.previewHeight; ++y)
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("preview row");
}

void writeDNGTags(TIFF* t, const DNGOptions& o) {
    TIFFSetField(t, TIFFTAG_MAKE, "Glintwell");
    TIFFSetField(t, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Glintwell Synthetic");
    // XYZ (D65) to linear sRGB: the camera sees linear sRGB.
    const float xyzToCamera[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                  0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, o.neutral);
}

}  // namespace

void writeDNG(const std::filesystem::path& path, const DNGOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + path.string());
    if (o.deflate) {
        // First directory: the preview; the mosaic in a sub-directory.
        writeDNGTags(t, o);
        uint64_t sub[1] = {0};
        TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
        writePreview(t, o);
        TIFFWriteDirectory(t);
        writeMosaic(t, o);
        TIFFWriteDirectory(t);
    } else {
        writeDNGTags(t, o);
        uint64_t sub[1] = {0};
        if (o.mask) TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
        writeMosaic(t, o);
        TIFFWriteDirectory(t);
        if (o.mask) {
            writeMask(t, o);
            TIFFWriteDirectory(t);
        }
    }
    TIFFClose(t);
}

}  // namespace fixtures
