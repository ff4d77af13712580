#pragma once
// The requests about photos that a decode worker answers (decode/DecodeWorkerPool.h): what
// each asks, how the program takes its answer back (every field of a decoded image or
// bitmap, its layout checked before a byte of its buffers is read), and the worker's side,
// which answers each with the decodes of this process.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decode/DecodeWorkerPool.h"
#include "platform/error.h"
#include "platform/geometry.h"
#include "platform/value.h"

namespace gw {

class GWImage;
struct PlatformImage;
struct DecodeAnswerPixels;

// A file's header as the image source reads it: its type, its properties and why they are
// null. readable is false when the file cannot be opened or read.
struct ImageHeader {
    bool readable = false;
    std::string type;
    Value properties;
    std::string refusal;
};
// Read in a worker (in this process where decodes run here).
ImageHeader readImageHeader(const std::filesystem::path& path);

namespace decodeRequests {

// The decodes of GWImage's entry points, each in a worker of pool. A worker's failure sets
// error to decoderFailedError (code 4) or, past its time limit, decoderTimeoutError (code 5),
// the photo's name and the reason in its description.
std::shared_ptr<GWImage> decodeURL(DecodeWorkerPool& pool, const std::filesystem::path& path, bool highlightsRecovery,
                                   bool halfSizeRAW, GWError* error);
std::shared_ptr<GWImage> decodeData(DecodeWorkerPool& pool, std::vector<uint8_t> data);
bool canOpen(DecodeWorkerPool& pool, const std::filesystem::path& path, GWError* error);
// The previews, sizes and headers that read a file's bytes (GWImageUtils, RawFiles, the
// export's metadata), each as its function in this process would give it, nothing when
// the worker fails.
std::shared_ptr<GWImage> thumbnail(DecodeWorkerPool& pool, const std::filesystem::path& path, Size box);
std::vector<uint8_t> thumbnailJPEG(DecodeWorkerPool& pool, const std::filesystem::path& path, double size,
                                   bool onlyThumbData);
std::shared_ptr<PlatformImage> preview(DecodeWorkerPool& pool, const std::filesystem::path& path, Size size);
Size pixelSize(DecodeWorkerPool& pool, const std::filesystem::path& path);
ImageHeader header(DecodeWorkerPool& pool, const std::filesystem::path& path);

// The worker's side: one request's answer and the pixels it holds (glintwell-decode's handler).
Value handle(const Value& request, const std::vector<int>& fds, DecodeAnswerPixels& pixels);

}  // namespace decodeRequests

}  // namespace gw
