#pragma once
// The camera RAW decoder over LibRaw. A RawHandle is one LibRaw processor with the file
// opened; the highlight step runs inside LibRaw's processing when the highlight mode is -1.
// LibRaw itself stays inside RawLoader.cpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/GWImage.h"

namespace gw::raw {

class RawHandle;
struct RawHandleDeleter {
    void operator()(RawHandle* handle) const;  // closes the handle
};
using RawHandlePtr = std::unique_ptr<RawHandle, RawHandleDeleter>;

// Shooting data that LibRaw read from the file.
struct RawShotInfo {
    float iso_speed = 0, shutter = 0, aperture = 0, focal_len = 0;
};

// The camera image rendered linearly by LibRaw (DNG reader): 16-bit samples, turned upright.
struct LinearRender {
    int64_t width = 0, height = 0;
    int colors = 3;
    std::vector<uint16_t> samples;  // width x height x colors
    // Geometry of the raw frame, to line up masks stored at raw size.
    int rawWidth = 0, rawHeight = 0, leftMargin = 0, topMargin = 0, visibleWidth = 0, visibleHeight = 0;
    int flip = 0;
};

// Where LibRaw's flip code (0, 3 = 180 degrees, 5 = 90 counter-clockwise, 6 = 90 clockwise;
// others none) takes the sample at row r, column c of a w x h image. 5 and 6 exchange the size.
inline void flipDestination(int flip, size_t r, size_t c, size_t w, size_t h, size_t& row, size_t& column) {
    row = r, column = c;
    if (flip == 3) row = h - 1 - r, column = w - 1 - c;
    if (flip == 5) row = w - 1 - c, column = r;
    if (flip == 6) row = c, column = h - 1 - r;
}
inline bool flipExchangesSize(int flip) { return flip == 5 || flip == 6; }

// Sizes LibRaw reads when it opens a file: the whole sensor, the flip code and the
// embedded preview's description.
struct RawFrameInfo {
    int rawWidth = 0, rawHeight = 0, flip = 0, thumbWidth = 0, thumbHeight = 0;
};

// The embedded preview as LibRaw hands it over: a JPEG stream, or 8-bit samples.
struct RawPreview {
    enum class Kind { none, jpeg, bitmap } kind = Kind::none;
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, colors = 0;
};

// The embedded preview's stream as the file holds it, with the flip code it is turned by.
struct RawPreviewBytes {
    std::vector<uint8_t> bytes;  // empty: none
    int flip = 0;
};

enum class DNGStatus { ok, openFailed, notDNG, unsupported, damaged, memory };

// A LibRaw progress stage (LIBRAW_PROGRESS_*): calls the callback last handed to extractData,
// by any decode, with 0.0 at the interpolation and highlight stages. Not installed as LibRaw's
// progress handler: the image reports its decode's progress itself.
void GW_libraw_progressCallbackStep(int stage);

class RawLoader {
public:
    // A handle with the file or bytes opened, or null. The bytes must outlive the handle.
    static RawHandlePtr loadDataFromPath(const std::filesystem::path& path);
    static RawHandlePtr loadDataFromData(const uint8_t* data, size_t size);

    // Processing parameters of the RAW decoder. A crop box is set only for a non-zero size
    // that fits the image.
    static void setDecoderParameters(RawHandle* handle, bool halfSize, int64_t cropWidth = 0, int64_t cropHeight = 0);
    static void setFlip(RawHandle* handle, int flip);
    // The size extractData will give, as far as it is known before processing (0 when not).
    static void expectedSize(const RawHandle* handle, uint64_t& width, uint64_t& height);
    static RawShotInfo shotInfo(const RawHandle* handle);

    // Decodes into 16-bit R, G, B samples (LibRaw's output, tone curve and turn applied);
    // false on a fatal LibRaw error (handle recycled). A buffer already in samples, made for
    // readyPixels pixels, takes the decode when it is of that size. The progress callback
    // (or none) becomes the one GW_libraw_progressCallbackStep forwards to.
    static bool extractData(RawHandle* handle, uint64_t& width, uint64_t& height, RawSampleBuffer& samples,
                            size_t readyPixels = 0, const GWImage::ProgressCallback& progressCallback = {});
    // The embedded preview as ARGB float, upright, at most preferredWidth wide when > 0:
    // decodePreview(takePreview(handle)). The bytes can be taken before the sensor data is
    // unpacked and decoded after the handle is recycled.
    static bool extractThumbnailData(RawHandle* handle, uint64_t& width, uint64_t& height, PixelBuffer& data,
                                     int preferredWidth);
    static RawPreviewBytes takePreview(RawHandle* handle);
    static bool decodePreview(RawPreviewBytes preview, uint64_t& width, uint64_t& height, PixelBuffer& data,
                              int preferredWidth);
    static void recycle(RawHandle* handle);
    // Frees LibRaw's processed image once extractData has taken the pixels; the handle can
    // still give the thumbnail.
    static void releaseProcessedImage(RawHandle* handle);
    static RawFrameInfo frameInfo(const RawHandle* handle);
    // Why LibRaw must not unpack the raw data of the file the handle opened: the frame it
    // declares against the bytes the file holds and the tables that lay the frame out
    // (RawBounds.h); empty when it may.
    static std::string frameRefusal(RawHandle* handle);
    // Unpacks the embedded preview; kind none when there is none or it cannot be read.
    static RawPreview unpackPreview(RawHandle* handle);

    // How often the highlight step ran on this handle, and whether LibRaw's highlights
    // progress flag was set (checks of the processing hook).
    static int highlightStepRuns(const RawHandle* handle);
    // LibRaw's own single-threaded scaling, colour conversion and output copy instead of the
    // parallel forms that give the same values (a test's reference).
    static void useLibRawLoops(RawHandle* handle, bool own);
    static bool highlightsFlagSet(const RawHandle* handle);

    // DNG: opens the file, checks it is a DNG, and renders it linearly in ProPhoto primaries
    // with the camera's white balance, turned by the file's orientation.
    static DNGStatus renderDNGLinear(const std::filesystem::path& path, LinearRender& out);
};

}  // namespace gw::raw
