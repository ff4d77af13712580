#pragma once
// Image files written with the codec libraries for the decoding tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::filesystem::path& path);

// components 1 (gray), 3 (RGB) or 4 (CMYK as given); orientation 0 writes no EXIF;
// fullChroma keeps colour at full resolution instead of libjpeg's default halving.
std::vector<uint8_t> encodeJPEG(int width, int height, int components, const std::vector<uint8_t>& pixels,
                                int quality = 95, int orientation = 0, bool fullChroma = false);
void writeJPEG(const std::filesystem::path& path, int width, int height, int components,
               const std::vector<uint8_t>& pixels, int quality = 95, int orientation = 0);
// colorType as libpng's; pixels packed per row as the colour type and depth require.
void writePNG(const std::filesystem::path& path, int width, int height, int colorType, int bitDepth,
              const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& paletteRGB = {},
              bool headerOnly = false, bool interlaced = false);
struct TIFFOptions {
    int samplesPerPixel = 3;
    int bitsPerSample = 8;
    int photometric = 2;  // RGB
    int sampleFormat = 1; // unsigned
    int orientation = 1;
    std::vector<uint8_t> icc;
};
void writeTIFF(const std::filesystem::path& path, int width, int height, const void* pixels, const TIFFOptions& options);
void writeWebPLossless(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb);
void writeHEIF(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace fixtures
