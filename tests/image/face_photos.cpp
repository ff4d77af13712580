/*
 * Decodes a JPEG or PNG file into one common in-memory form, four floats per pixel with alpha
 * first. The file name's ending picks the decoder, and both decoders produce tightly packed 8-bit
 * RGB rows that go through a single conversion step. No state is kept between calls.
 */
#include "face_photos.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace facetest {
namespace {

// Needs three bytes per pixel without row padding. Pixel 2, for instance, reads from rgb[6] and
// writes from argb[8]; alpha is fixed at 1, and a byte of 51 becomes 0.2.
Photo fromRgb(const std::vector<unsigned char>& rgb, int width, int height) {
    Photo photo;
    photo.width = width;
    photo.height = height;
    photo.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        photo.argb[i * 4] = 1.0f;
        for (int c = 0; c < 3; ++c) photo.argb[i * 4 + 1 + c] = rgb[i * 3 + c] / 255.0f;
    }
    return photo;
}

Photo loadPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set before PNG_IMAGE_SIZE, which derives the buffer size from the format.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    return fromRgb(rgb, static_cast<int>(image.width), static_cast<int>(image.height));
}

Photo loadJpeg(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Has to sit between reading the header and starting decompression; it makes grayscale files
    // yield three bytes per pixel too.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return fromRgb(rgb, width, height);
}

}  // namespace

Photo loadPhoto(const std::string& path) {
    // The match is case-sensitive, so "a.PNG" goes to the JPEG decoder.
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return png ? loadPng(path) : loadJpeg(path);
}

}  // namespace facetest
