#pragma once
// The DNG reader: the format's stages (DNGNegative, DNGOpcodes, DNGDevelop) decode, linearise,
// demosaic and render the file in ProPhoto primaries with one stop less exposure and the
// profile's tables and curve; the result is encoded with the working space's curve and the
// exposure tone is taken back out. DefaultCrop, the orientation and a transparency mask's
// largest opaque rectangle give its frame. Data those stages do not decode (other mosaics)
// is rendered linearly by LibRaw with the same exposure steps.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/imaging/image_source.h"

namespace gw {

struct DNGCropRect {
    int64_t x = 0, y = 0, width = 0, height = 0;  // y from the top
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const DNGCropRect&) const = default;
};

// The reader's errors: the codes of the format's reference reader (100006 badly formed,
// 100012 damaged, ...), the description naming the photo and the reason.
inline constexpr const char* kGWDNGErrorDomain = "com.kestrova.gwimage.dng";

class GWDNGLoader {
public:
    // 16-bit RGB in the working colour space, upright; null (after logging "DNG Error: %i",
    // and setting error when given) when the file is not a DNG this reader can render.
    static std::shared_ptr<PlatformImage> extractDataFromFile(const std::filesystem::path& path,
                                                              GWError* error = nullptr);

    // The DNG exposure tone for -1 stop (slope 1/2 below 1/4, a quadratic above it that keeps
    // white at white) and its inverse.
    static double exposureTone(double x);
    static double inverseExposureTone(double y);

    // The largest rectangle of opaque samples (255) of a W x H mask, found among the rows'
    // first opaque runs; empty when no sample is opaque.
    static DNGCropRect findOpaqueCrop(const uint8_t* mask, int64_t width, int64_t height);

    // The first transparency mask of the file as W x H bytes (255 opaque, else 0) in the
    // geometry of the rendered image; empty when the file has none or it does not line up.
    struct MaskGeometry {
        int rawWidth, rawHeight, leftMargin, topMargin, visibleWidth, visibleHeight, flip;
    };
    static std::vector<uint8_t> readTransparencyMask(const std::filesystem::path& path, const MaskGeometry& geometry);

    // The largest embedded preview of a RAW source, decoded; null when there is none.
    static std::shared_ptr<PlatformImage> embeddedPreview(const ImageSource& source);
};

}  // namespace gw
