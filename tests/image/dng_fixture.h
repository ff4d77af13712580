#pragma once
// DNG files written with libtiff: an RGGB mosaic, synthetic or a real camera's (read from a
// RAW file through LibRaw), 16-bit or floating point, uncompressed, lossless JPEG, Deflate or
// JPEG XL (libjxl's encoder),
// or linear raw RGB, uncompressed or lossy JPEG,
// with the colour, profile, opcode and geometry tags a test asks for, an orientation and an
// optional transparency mask in a sub-directory.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/log.h"

// The format's opcode identifiers.
enum DNGOpcodeID : uint32_t {
    kWarpRectilinear = 1,
    kWarpFisheye = 2,
    kFixVignetteRadial = 3,
    kFixBadPixelsConstant = 4,
    kFixBadPixelsList = 5,
    kTrimBounds = 6,
    kMapTable = 7,
    kMapPolynomial = 8,
    kGainMap = 9,
    kDeltaPerRow = 10,
    kDeltaPerColumn = 11,
    kScalePerRow = 12,
    kScalePerColumn = 13,
};

namespace fixtures {

// The log written to a file while it lives, for tests of what the reader logs.
class LogCapture {
public:
    LogCapture() : path_(dir_ / "log.txt") { gw::setLogOutputPath(path_.string()); }
    ~LogCapture() { gw::setLogOutputPath(""); }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TempDir dir_;
    std::filesystem::path path_;
};

enum class DNGCompression {
    none,
    losslessJPEG,
    deflate,
    undecodable,  // lossy JPEG's code over bytes that are no JPEG: no reader renders it
    lossyJPEG,    // baseline JPEG tiles of 8-bit linear raw samples
    jpegXL,       // lossless JPEG XL tiles (compression 52546) of 16-bit samples
};
enum class DNGSamples { uint8, uint16, float16, float32 };  // 8 bits for linear raw only
enum class DNGDigest { none, raw, newRaw };  // RawImageDigest, NewRawImageDigest

// An opcode list as the file stores it (big-endian), built one opcode at a time.
class OpcodeList {
public:
    struct Params {
        std::vector<uint8_t> bytes;
        Params& u32(uint32_t v);
        Params& u16(uint16_t v);
        Params& f32(float v);
        Params& f64(double v);
        // The rectangle, planes and pitches of the opcodes that act on an area.
        Params& area(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, uint32_t plane = 0,
                     uint32_t planes = 1, uint32_t rowPitch = 1, uint32_t colPitch = 1);
    };
    OpcodeList& add(uint32_t id, const Params& params, uint32_t flags = 0);
    OpcodeList& append(const OpcodeList& other);
    std::vector<uint8_t> bytes() const;
    bool empty() const { return count_ == 0; }

private:
    uint32_t count_ = 0;
    std::vector<uint8_t> body_;
};

struct DNGOptions {
    int width = 64;
    int height = 48;
    int orientation = 1;
    float neutral[3] = {1.0f, 1.0f, 1.0f};
    // Linear camera RGB at (x, y), 0..1.
    std::function<void(int x, int y, float rgb[3])> scene = [](int, int, float rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = 0.18f;
    };
    // A camera's mosaic in its code values (width x height), used instead of the scene.
    std::vector<uint16_t> mosaic;
    uint8_t cfa[4] = {0, 1, 1, 2};  // colour of each cell of the 2 x 2 pattern
    // Another pattern (X-Trans's 6 x 6, say) of cfaDims rows and columns, used instead.
    std::vector<uint8_t> cfaPattern;
    int cfaDims[2] = {2, 2};
    // CFAPlaneColor, each plane's colour code (four entries for a four-colour mosaic, whose
    // pattern holds the same codes); none when empty.
    std::vector<uint8_t> cfaPlaneColor;
    // Linear camera value 0..1 of a plane at (x, y), used instead of the scene when set.
    std::function<double(int x, int y, int plane)> planeScene;
    uint32_t black = 0, white = 65535;
    // XYZ to camera for the first (and optional second) calibration illuminant: 3 x 3, or
    // 4 x 3 for four planes (as are CameraCalibration's 4 x 4 and ForwardMatrix's 3 x 4).
    std::vector<float> colorMatrix1 = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                       0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    int illuminant1 = 21;
    std::vector<float> colorMatrix2;
    int illuminant2 = 17;
    // Transparency mask sample at (x, y) (255 opaque); none when empty.
    std::function<uint8_t(int x, int y)> mask;
    int maskTileSide = 0;  // the mask in Deflate tiles of this side; 0: one uncompressed strip
    DNGCompression compression = DNGCompression::none;
    DNGSamples samples = DNGSamples::uint16;
    int rowsPerStrip = 0;  // of uncompressed mosaics; 0: one strip for the whole image
    // The side of a compressed mosaic's tiles; 0: 256 for images 512 wide or more, else 32.
    int tileSide = 0;
    // Lossless JPEG and JPEG XL tiles hold an image of this side (the tile's samples repeated)
    // instead of the tile's own; 0: the tile's.
    int codedSide = 0;
    // The first directory an RGB preview of previewWidth x previewHeight, the mosaic in a
    // sub-directory.
    bool preview = false;
    int previewWidth = 32, previewHeight = 24;
    // Phone-style lens shading: the mosaic is darkened towards the corners, differently for
    // each colour, and OpcodeList2 holds one GainMap per cell of the pattern that undoes it.
    bool gainMap = false;
    // One more opcode in OpcodeList2 (after the GainMaps), without parameters; none when 0.
    uint32_t extraOpcode = 0, extraOpcodeFlags = 0;
    // Opcodes of OpcodeList1, 2 (after the GainMaps and the extra opcode) and 3.
    OpcodeList opcodes[3];
    // Raw IFD: ActiveArea (top, left, bottom, right; none when bottom is 0), the black level's
    // deltas per column and row, DefaultScale and BestQualityScale (none when 1).
    uint32_t activeArea[4] = {0, 0, 0, 0};
    std::vector<float> blackLevelDeltaH, blackLevelDeltaV;
    float defaultScale[2] = {1, 1};
    double bestQualityScale = 1;
    // Profile: ForwardMatrix1/2/3, CameraCalibration1/2, AnalogBalance; none when empty. With
    // asShotWhite, AsShotWhiteXY is written instead of AsShotNeutral.
    std::vector<float> forwardMatrix1, forwardMatrix2, forwardMatrix3, cameraCalibration1, cameraCalibration2, analogBalance;
    bool asShotWhite = false;
    std::vector<float> asShotNeutral;  // AsShotNeutral's entries instead of neutral's (four planes')
    float asShotWhiteXY[2] = {0.3457f, 0.3585f};
    // CameraCalibrationSignature and ProfileCalibrationSignature; none when empty.
    std::string cameraCalibrationSignature, profileCalibrationSignature;
    // A third calibration (ColorMatrix3, CalibrationIlluminant3) when colorMatrix3 has 9 values.
    std::vector<float> colorMatrix3;
    int illuminant3 = 0;
    // IlluminantData1/2/3 as an x-y chromaticity (type 0), or as a spectral power distribution
    // (type 1) sampled from 360 nm every 10 nm; none when x is 0 and the spectrum empty.
    double illuminantXY[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    std::vector<double> illuminantSpectrum[3];
    float baselineExposure = 0;
    int cropOrigin[2] = {0, 0}, cropSize[2] = {0, 0};  // x, y; no DefaultCrop when the size is 0
    // ProfileHueSatMap (dims hues, saturations, values) with hue shift, saturation and value
    // scale per entry, or ProfileLookTable with lookTable; none when empty. An encoding of 1
    // (sRGB-encoded) is written as its tag, 0 leaves the tag out.
    uint32_t hueSatDims[3] = {0, 0, 1};
    std::vector<float> hueSatMap;
    bool lookTable = false;
    int hueSatEncoding = 0;
    // ProfileHueSatMapData2 and 3 (of hueSatDims), for the second and third calibrations.
    std::vector<float> hueSatMap2, hueSatMap3;
    // ShadowScale (none when 0), ColorimetricReference and DefaultBlackRender (none when < 0).
    float shadowScale = 0;
    int colorimetricReference = -1, defaultBlackRender = -1;
    std::vector<float> toneCurve;  // x, y pairs
    // Linear raw (three samples a pixel, the scene as the camera records it) instead of a
    // mosaic. Its 8-bit samples are the linear values scaled to white, or with
    // linearizationTable, the values to the power 1 / 2.2 with a table that undoes it.
    bool linearRaw = false;
    bool linearizationTable = false;
    int jpegQuality = 95;  // of lossy JPEG tiles, written with full-resolution chroma
    // A digest of the integer raw image (and mask) as written, computed here from the
    // definitions; wrongDigest changes its last byte.
    DNGDigest digest = DNGDigest::none;
    bool wrongDigest = false;
};

// The LinearizationTable the option writes: 8-bit code to 16-bit linear value.
uint16_t linearizationTableEntry(int code);

void writeDNG(const std::filesystem::path& path, const DNGOptions& options);

// Where the values of a tag of the file's first directory (or the given one of its chain) lie
// (a little-endian TIFF as libtiff writes it): the byte offset of each value, its size in
// bytes, and the offset of the entry's count. Empty when the tag is absent.
struct TagValues {
    std::vector<size_t> at;
    size_t size = 0, countAt = 0;
};
TagValues findTag(const std::vector<uint8_t>& file, uint16_t tag, size_t directory = 0);
// A little-endian value of `size` bytes at `at`.
uint64_t readValue(const std::vector<uint8_t>& file, size_t at, size_t size);
void writeValue(std::vector<uint8_t>& file, size_t at, size_t size, uint64_t value);

// A Canon CR2 (as the 30D writes one, made small): a lossless JPEG mosaic of width x height
// in two components with its slice table, Make "Canon" and the model, and a JPEG preview in
// the first directory (none when its size is 0). Not a DNG: LibRaw's own road.
struct CR2Options {
    int width = 64, height = 48;  // the raw frame; an even width
    std::string model = "Synthetic";
    uint16_t slices[3] = {1, 32, 32};  // two slices of half the width
    int previewWidth = 0, previewHeight = 0;
};
void writeCR2(const std::filesystem::path& path, const CR2Options& options);

// The lens shading gain the GainMap option applies at relative position (u, v) of the image,
// for a pattern cell (its colour's darkening differs).
double lensShadingGain(double u, double v, int cell);

// A camera RAW file's visible mosaic, levels, colour matrix, white balance and orientation,
// as options for writeDNG; false when LibRaw cannot read it.
bool cameraMosaic(const std::filesystem::path& raw, DNGOptions& options);

// LibRaw's own rendering of a RAW file: linear ProPhoto, camera white balance, no brightening,
// 16 bits, upright.
struct LinearImage {
    int width = 0, height = 0;
    std::vector<uint16_t> rgb;
};
bool libRawLinearProPhoto(const std::filesystem::path& raw, LinearImage& out);

}  // namespace fixtures
