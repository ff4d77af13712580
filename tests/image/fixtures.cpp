/*
 * Creates image files for tests from raw pixel buffers, in JPEG, PNG, TIFF, WebP and HEIF, along
 * with a temporary directory to hold them. The JPEG and WebP paths encode to memory first and then
 * save through the shared byte writer, while PNG, TIFF and HEIF let their library write the file.
 * Pixel buffers are expected as packed rows, top row first, and their length is not checked
 * against the dimensions. The writers share no state, so they can be called in any order.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

// The HEVC encoder used for fixtures keeps one allocation for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:x265_malloc\n"; }

namespace fixtures {

TempDir::TempDir() {
    std::random_device rd;
    // The random number keeps directories of concurrently running tests apart.
    path_ = std::filesystem::temp_directory_path() / ("gw-image-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; an exception leaving
    // a destructor would end the process.
    std::filesystem::remove_all(path_, ec);
}

// Replaces the content of an existing file; the directory has to exist already.
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// A minimal little-endian EXIF block with one Orientation entry.
std::vector<uint8_t> exifWithOrientation(int orientation) {
    // Offsets count from the first 'I', not from "Exif", so the IFD at 8 follows the 8-byte TIFF
    // header directly. The entry is tag 0x0112, type 3 (16-bit), count 1, with the value in the
    // low byte of its four-byte field. Orientation 6 is thus stored as 6, 0, 0, 0.
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // TIFF header, IFD at 8
                              1, 0,                                                    // one entry
                              0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0,
                              0, 0, 0, 0};  // no next IFD
    return b;
}
}  // namespace

std::vector<uint8_t> encodeJPEG(int width, int height, int components, const std::vector<uint8_t>& pixels,
                                int quality, int orientation, bool fullChroma) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the output itself and enlarges it as needed. The
    // final address and size are only valid after jpeg_finish_compress, and the caller has to free
    // the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    // Must be set before jpeg_set_defaults, which chooses the stored color space and sampling from
    // it.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The defaults store color at half resolution in both directions for RGB input. Factors of 1
    // for all components keep full resolution, so sharp color edges survive better. This has to
    // follow jpeg_set_defaults, which would overwrite it, and precede jpeg_start_compress.
    if (fullChroma)
        for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only after jpeg_start_compress and before the first scanline. An
    // orientation of 0 or less leaves the EXIF block out entirely.
    if (orientation > 0) {
        auto exif = exifWithOrientation(orientation);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library advances next_scanline itself. For a width of 10 with 3 components, row 2
        // starts at byte 60.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

void writeJPEG(const std::filesystem::path& path, int width, int height, int components,
               const std::vector<uint8_t>& pixels, int quality, int orientation) {
    writeBytes(path, encodeJPEG(width, height, components, pixels, quality, orientation));
}

void writePNG(const std::filesystem::path& path, int width, int height, int colorType, int bitDepth,
              const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& paletteRGB, bool headerOnly,
              bool interlaced) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_init_io(png, f);
    // Raises libpng's own width and height limits to the PNG maximum, so that headers with huge
    // dimensions can be written.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Takes whole RGB triples and ignores one or two leftover bytes: 7 bytes give 2 entries.
    for (size_t i = 0; i + 2 < paletteRGB.size(); i += 3) palette.push_back({paletteRGB[i], paletteRGB[i + 1], paletteRGB[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // A header-only file ends after the info chunks, with neither image data nor an end chunk. The
    // pixels are not touched then, so the vector may be empty even for huge dimensions.
    if (!headerOnly) {
        size_t rowBytes = png_get_rowbytes(png, info);
        const int passes = png_set_interlace_handling(png);  // 1 unless interlaced
        // For Adam7, libpng needs the full set of rows again in each of the seven passes and picks
        // out the pixels belonging to that pass.
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y) png_write_row(png, pixels.data() + size_t(y) * rowBytes);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void writeTIFF(const std::filesystem::path& path, int width, int height, const void* pixels, const TIFFOptions& o) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(o.samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(o.bitsPerSample));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(o.photometric));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(o.sampleFormat));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    // Puts the whole image into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    if (!o.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(o.icc.size()), o.icc.data());
    // Rows are rounded up to whole bytes, and the caller's buffer must be padded the same way. Ten
    // 1-bit pixels with one sample take (10 + 7) / 8 = 2 bytes.
    size_t rowBytes = (size_t(width) * o.samplesPerPixel * o.bitsPerSample + 7) / 8;
    for (int y = 0; y < height; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(static_cast<const uint8_t*>(pixels) + y * rowBytes), uint32_t(y), 0);
    TIFFClose(tif);
}

// Lossless coding lets tests compare decoded RGB values exactly. The encoder allocates the output,
// which has to be released with WebPFree once it is copied.
void writeWebPLossless(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb) {
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &out);
    writeBytes(path, std::vector<uint8_t>(out, out + size));
    WebPFree(out);
}

void writeHEIF(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    // Encoding is lossy, so decoded pixels only come close to the input.
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because the library may pad its rows: stride can exceed width * 3, while
    // the source is packed.
    for (int y = 0; y < height; ++y) std::memcpy(plane + size_t(y) * stride, rgb.data() + size_t(y) * width * 3, size_t(width) * 3);
    // The encoded image is added to the context, which is why the file is written from ctx
    // afterwards.
    heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    heif_context_write_to_file(ctx, path.c_str());
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
}

}  // namespace fixtures
