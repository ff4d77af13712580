#pragma once
// A DNG file read with libtiff into the stages of the format: the raw image of the main
// raw directory (stage 1, in the file's code values), made linear and scaled to 0..1 over its
// active area (stage 2), and the colour, profile and geometry tags the rendering needs.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <new>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/large_buffer.h"

namespace gw::dng {

// badFormat: a number in the file lies outside what the format allows.
enum class Status { ok, openFailed, notDNG, unsupported, damaged, memory, badFormat };

// x within [lo, hi], NaN taken as lo: a value computed from a file's numbers may be anything
// (finite numbers still overflow), and it may index a table.
// Written as comparisons, which compile to min and max instructions (fmin and fmax are calls).
inline double within(double x, double lo, double hi) {
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
}
inline float within(float x, float lo, float hi) {
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
}
// x, or lo when x is below it or NaN.
inline float atLeast(float x, float lo) { return x > lo ? x : lo; }
inline double atLeast(double x, double lo) { return x > lo ? x : lo; }

// The DNG tags libtiff does not know, registered for reading and for writing.
void registerTags();

// Every stage writes each sample of the planes it sizes, so sizing them fills nothing: a
// zero fill of a whole image first cost more than the stage itself. Planes come from the
// large-buffer allocator, on huge pages: faulting a plane in 4 KB at a time cost as much as
// the stages' own work.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = allocateLargeBuffer(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { releaseLargeBuffer(p); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Samples = std::vector<float, UnfilledAllocator<float>>;

// Samples as planes interleaved per pixel: width x height x planes floats.
struct Plane3 {
    int width = 0, height = 0, planes = 0;
    Samples samples;
    float* row(int y) { return samples.data() + size_t(y) * size_t(width) * size_t(planes); }
    const float* row(int y) const { return samples.data() + size_t(y) * size_t(width) * size_t(planes); }
    // Keeps the w x h pixels at (x, y), in place: each row moves to where no row still to
    // move lies, so the crop needs no second plane.
    void crop(int x, int y, int w, int h) {
        const size_t rowSamples = size_t(w) * size_t(planes);
        for (int r = 0; r < h; ++r) {
            const float* from = row(y + r) + size_t(x) * size_t(planes);
            float* to = samples.data() + size_t(r) * rowSamples;
            if (to != from) std::memmove(to, from, rowSamples * sizeof(float));
        }
        width = w, height = h;
        samples.resize(rowSamples * size_t(h));
    }
};

// A hue/saturation/value table (ProfileHueSatMap or ProfileLookTable): hue shift in degrees,
// saturation and value scales, indexed [value][hue][saturation].
struct HueSatTable {
    uint32_t hues = 0, saturations = 0, values = 0;
    std::vector<float> data;  // 3 floats per entry
    bool srgbValues = false;  // its encoding tag is 1: looked up and scaled on sRGB-encoded RGB
    bool empty() const { return data.empty(); }
};

struct Negative {
    // Main IFD.
    int orientation = 1;
    int colorPlanes = 3;  // the camera's: 3, or 4 for a mosaic of four colours
    std::vector<double> colorMatrix[3], forwardMatrix[3], cameraCalibration[3];
    std::vector<double> reductionMatrix[3];  // 3 x 4: of four planes, how to invert the colour matrix
    int illuminant[3] = {0, 0, 0};
    double illuminantXY[3][2] = {{0, 0}, {0, 0}, {0, 0}};  // IlluminantData's white, for illuminant 255
    // CameraCalibrationSignature equals ProfileCalibrationSignature (or neither is set): only
    // then do the CameraCalibration matrices belong to this profile's reference camera.
    bool calibrationApplies = true;
    std::vector<double> analogBalance, asShotNeutral;
    double asShotWhiteXY[2] = {0, 0};
    bool hasAsShotWhiteXY = false;
    double baselineExposure = 0, baselineExposureOffset = 0;
    std::vector<uint8_t> rawImageDigest, newRawImageDigest;  // 16 bytes each; empty when absent
    HueSatTable hueSatMap[3], lookTable;  // a map per calibration illuminant
    std::vector<double> toneCurve;  // x, y pairs
    double shadowScale = 1;       // ShadowScale: of the default black point
    bool outputReferred = false;  // ColorimetricReference non-zero: no black point, no default curve
    bool noDefaultBlack = false;  // DefaultBlackRender 1 (None)

    // Raw IFD.
    int rawWidth = 0, rawHeight = 0;
    int activeTop = 0, activeLeft = 0;  // the active area's place in the raw frame
    bool cfa = false;
    int cfaRows = 0, cfaCols = 0;
    // Each pattern cell's plane: its colour (0 R, 1 G, 2 B) for three planes, else its index
    // in CFAPlaneColor (0..3).
    std::vector<uint8_t> cfaColors;
    double defaultCropOrigin[2] = {0, 0}, defaultCropSize[2] = {0, 0};  // x, y; size 0 = whole
    double defaultScale[2] = {1, 1}, bestQualityScale = 1;
    std::vector<uint8_t> opcodeList[3];
    std::vector<double> linearizationTable, blackLevel, blackLevelDeltaH, blackLevelDeltaV, whiteLevel;
    int blackRepeatRows = 1, blackRepeatCols = 1;
    int activeArea[4] = {0, 0, 0, 0};  // top, left, bottom, right; bottom 0 = whole frame

    // Stage 1 as read (code values), then stage 2 in place (linear, 0..1, active area only).
    Plane3 image;
    double stage1White = 65535;  // the value that stands for white in stage 1 (opcodes' scale)
    bool floatingPoint = false;
    int bitsPerSample = 16;
    bool lossyCompressed = false;
};

// A transparency mask's samples as stored (8 or 16 bits), for the raw image digest.
struct StoredMask {
    int width = 0, height = 0, bytes = 1;
    std::vector<uint16_t> samples;
};

// Reads the file's main raw image and tags; image holds stage 1 over the whole raw frame.
Status readNegative(const std::filesystem::path& path, Negative& negative);
// Whether stage 1, still as read, and the mask (the file's first, when it has one) match the
// file's NewRawImageDigest, else its RawImageDigest; true when it has neither, or when its
// data is lossy (the digest is then one of the compressed data).
bool rawImageDigestMatches(const Negative& negative, const StoredMask* mask);
// The main raw image's size in pixels, from its tags alone; false when the file has none.
bool readRawFrameSize(const std::filesystem::path& path, uint32_t& width, uint32_t& height);
// Stage 1 to stage 2: LinearizationTable, BlackLevel (with its deltas), WhiteLevel, ActiveArea.
void linearize(Negative& negative);

}  // namespace gw::dng
