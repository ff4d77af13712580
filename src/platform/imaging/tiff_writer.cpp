/*
 * Writes a platform image as a TIFF, either to a path or into a byte vector. Both entry points
 * refuse layouts that supported does not accept, open a libtiff handle and pass it to writeImage,
 * which sets the tags and then sends the rows from top to bottom. The in-memory route gives
 * libtiff a MemoryFile through callbacks that stand in for file reads, writes and seeks.
 */
#include "platform/imaging/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace gw {
namespace {
struct TIFFCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// writeImage relies on these checks, so they must run first: sides from 1 to UINT32_MAX fit the
// 32-bit tags, and 1, 2 or 4 bytes a sample each have a sample format.
bool supported(const PlatformImage& image, std::string& why) {
    const PixelLayout& layout = image.layout;
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.width > UINT32_MAX ||
        image.height > UINT32_MAX) {
        why = "no pixels";
        return false;
    }
    if ((layout.model != ColorModel::RGB && layout.model != ColorModel::Monochrome) ||
        (layout.bytesPerSample != 1 && layout.bytesPerSample != 2 && layout.bytesPerSample != 4) ||
        layout.inverted) {
        why = "unsupported pixel layout";
        return false;
    }
    return true;
}

bool writeImage(TIFF* t, const PlatformImage& image, uint16_t compression, std::string& why) {
    const PixelLayout& layout = image.layout;
    const int channels = layout.channels();
    const bool hasAlpha = layout.alpha != PixelLayout::Alpha::None;
    // TIFFSetField is variadic and converts nothing, so each number is cast to the type libtiff
    // reads for that tag; a 64-bit width could be misread.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bytesPerSample * 8));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(layout.bytesPerSample == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 uint16_t(layout.model == ColorModel::RGB ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The predictor tag belongs to the codec, so it can be set only once the compression is.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE || compression == COMPRESSION_LZW)
        TIFFSetField(t, TIFFTAG_PREDICTOR,
                     uint16_t(layout.bytesPerSample == 4 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    // With 0 libtiff picks the rows of a strip from the size of a row, so the size, sample and
    // layout tags must already be set.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (hasAlpha) {
        const uint16_t extra = layout.alphaPremultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    if (image.colorSpace && !image.colorSpace->iccData().empty()) {
        const auto& icc = image.colorSpace->iccData();
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    // TIFF keeps alpha after the colours; alpha-first rows are turned round in a scratch row.
    const size_t sample = size_t(layout.bytesPerSample), pixelBytes = layout.bytesPerPixel();
    const size_t rowBytes = size_t(image.width) * pixelBytes;
    std::vector<uint8_t> row(rowBytes);
    for (int64_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.row(y);
        if (layout.alpha == PixelLayout::Alpha::First) {
            for (int64_t x = 0; x < image.width; ++x) {
                const uint8_t* p = in + size_t(x) * pixelBytes;
                uint8_t* q = row.data() + size_t(x) * pixelBytes;
                // With 8-bit ARGB, pixelBytes is 4 and sample is 1: bytes 1 to 3 move to 0 to 2,
                // then byte 0 goes to 3.
                std::memcpy(q, p + sample, pixelBytes - sample);
                std::memcpy(q + pixelBytes - sample, p, sample);
            }
        } else {
            // Copied even when the order already fits: libtiff may change the buffer it is given,
            // as the horizontal predictor does, and the image's own rows must stay as they are.
            std::memcpy(row.data(), in, rowBytes);
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
            why = "cannot write the image data";
            return false;
        }
    }
    return true;
}

// A growable in-memory file for TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
};

// A read at or past the end gives 0 bytes and one that crosses it gives what is left: at offset 6
// of 10, a request for 8 returns 4.
tsize_t memoryRead(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    size_t n = f->offset < f->bytes.size() ? std::min(size_t(size), f->bytes.size() - f->offset) : 0;
    std::memcpy(buffer, f->bytes.data() + f->offset, n);
    f->offset += n;
    return tsize_t(n);
}

// Overwrites inside the buffer and grows it past the end; a gap left by a seek is filled with
// zeros. At offset 6 of 10 bytes, writing 8 makes the size 14.
tsize_t memoryWrite(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->offset + size_t(size) > f->bytes.size()) f->bytes.resize(f->offset + size_t(size));
    std::memcpy(f->bytes.data() + f->offset, buffer, size_t(size));
    f->offset += size_t(size);
    return size;
}

// The unsigned offset is cast to signed so that a negative step works: SEEK_END with -4 in 10
// bytes lands on 6. Seeking past the end grows nothing until a write.
toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(f->offset) : whence == SEEK_END ? int64_t(f->bytes.size()) : 0;
    int64_t target = base + int64_t(offset);
    if (target < 0) return toff_t(-1);
    f->offset = size_t(target);
    return toff_t(target);
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return toff_t(static_cast<MemoryFile*>(h)->bytes.size()); }
// 0 says that the file cannot be mapped, so libtiff reads through memoryRead.
int memoryMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memoryUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

bool writeTIFF(const PlatformImage& image, const std::filesystem::path& path, std::string& why) {
    if (!supported(image, why)) return false;
    std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) {
        why = "cannot create " + path.string();
        return false;
    }
    if (!writeImage(tiff.get(), image, COMPRESSION_ADOBE_DEFLATE, why)) {
        why += " in " + path.string();
        return false;
    }
    return true;
}

std::vector<uint8_t> encodeTIFF(const PlatformImage& image, uint16_t compression, std::string& why) {
    if (!supported(image, why)) return {};
    if (!TIFFIsCODECConfigured(compression)) {
        why = "TIFF compression " + std::to_string(compression) + " is not available";
        return {};
    }
    MemoryFile file;
    // Uncompressed, the size is known: one allocation instead of a copy at every doubling.
    if (compression == COMPRESSION_NONE)
        file.bytes.reserve(size_t(image.height) * size_t(image.width) * image.layout.bytesPerPixel() + 65536 +
                           (image.colorSpace ? image.colorSpace->iccData().size() : 0));
    {
        // The inner block closes the handle before file.bytes is moved out, since libtiff may
        // still write through &file while closing.
        std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFClientOpen("memory", "w", &file, memoryRead, memoryWrite, memorySeek,
                                                              memoryClose, memorySize, memoryMap, memoryUnmap));
        if (!tiff) {
            why = "cannot start a TIFF";
            return {};
        }
        if (!writeImage(tiff.get(), image, compression, why)) return {};
        if (!TIFFFlush(tiff.get())) {
            why = "cannot finish the TIFF";
            return {};
        }
    }
    return std::move(file.bytes);
}

}  // namespace gw
