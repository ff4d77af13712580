/*
 * Puts questions about photos to worker processes and turns the replies into images, bitmaps,
 * sizes and headers; the same code, run in a worker, answers them. The program sends a small
 * dictionary through the pool, and in the worker handle runs the decode and describes the result.
 * Pixels stay out of the description: the worker keeps them alive through DecodeAnswerPixels, and
 * the program takes them by index once the description has passed its checks. The dictionary keys
 * and the order of the buffers are the contract between the two sides, so both must change
 * together.
 */
#include "image/GWDecodeRequests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/DecodeWire.h"
#include "decode/DecodeWorker.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "platform/imaging/image_source.h"
#include "platform/large_buffer.h"
#include "platform/shared_pixels.h"

namespace gw {

using namespace wire;

namespace {

ValueData bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return ValueData(b, b + n);
}

template <class T>
bool fromBytes(const Value& v, T& out) {
    // Raw struct bytes are copied, so the program and the worker must be built with the same
    // struct definitions. A blob that is missing or of another size is refused and leaves out
    // untouched.
    const ValueData* d = v.data();
    if (!d || d->size() != sizeof out) return false;
    std::memcpy(&out, d->data(), sizeof out);
    return true;
}

// The shared profile the bytes are, else one made of them.
std::shared_ptr<const ColorProfile> profileOf(const Value& v) {
    const ValueData* icc = v.data();
    // describe leaves the key out when an image has no profile, so absent bytes mean a null
    // profile here and not a failure.
    if (!icc || icc->empty()) return nullptr;
    for (auto known : {ColorProfile::working(), ColorProfile::sRGB(), ColorProfile::workingGray(),
                       ColorProfile::genericGray(), ColorProfile::adobeRGB1998(), ColorProfile::proPhoto()})
        if (known && known->iccData() == *icc) return known;
    return ColorProfile::fromICC(*icc);
}

}  // namespace

// Every field of a decoded image, in the answer and back.
struct DecodedImageTransfer {
    static Value describe(const GWImage& image) {
        // Plain fields go as values and the three structs as raw bytes. A field added here needs
        // its counterpart in rebuild, or it is silently lost on the way to the program.
        ValueDictionary d;
        d["width"] = Value(image.imageWidth_);
        d["height"] = Value(image.imageHeight_);
        d["bytesPerRow"] = Value(image.bytesPerRow_);
        d["bitsPerPixel"] = Value(image.bitsPerPixel_);
        d["bitsPerComponent"] = Value(image.bitsPerComponent_);
        d["properties"] = image.imageProperties_;
        d["type"] = image.type_;
        d["originalBitsPerComponent"] = Value(static_cast<long long>(image.originalBitsPerComponent_));
        d["exportDepth"] = Value(static_cast<long long>(image.exportDepth_));
        d["colorSpaceType"] = Value(image.colorSpaceType_);
        d["restoreAlpha"] = image.restoreAlpha_;
        d["mode"] = Value(image.mode_);
        d["isRawImage"] = image.isRawImage_;
        d["isThumbnail"] = image.isThumbnail_;
        d["thumbnailWidth"] = image.thumbnailSize_.width;
        d["thumbnailHeight"] = image.thumbnailSize_.height;
        d["halfSizeRAW"] = image.halfSizeRAW_;
        cam_data_t cam = image.camData_;
        cam.raw_image = nullptr;  // an address means nothing in another process
        d["camData"] = bytesOf(&cam, sizeof cam);
        d["exifData"] = bytesOf(&image.exifData_, sizeof image.exifData_);
        d["exposure"] = bytesOf(&image.exposure, sizeof image.exposure);
        if (image.colorSpace) d["colorSpace"] = image.colorSpace->iccData();
        if (image.originalColorSpace) d["originalColorSpace"] = image.originalColorSpace->iccData();
        d["originalAlphaInfo"] = Value(image.originalAlphaInfo);
        d["pixelsAreRawDecode"] = image.pixelsAreRawDecode;
        d["pixels"] = image.data_ != nullptr;
        d["rawPixels"] = image.rawPixels != nullptr;
        return d;
    }

    // The image the worker described, its buffers taken in order once the description holds
    // together; null when it does not, or a buffer cannot be had.
    static std::shared_ptr<GWImage> rebuild(const Value& d, const TakeBuffer& take) {
        // Fills the image field by field before anything is checked. That is harmless because the
        // image is local until it is returned: each refusal below drops it whole, so a caller
        // never sees a half-filled one.
        std::shared_ptr<GWImage> image(new GWImage());
        image->imageWidth_ = d["width"].toUInt();
        image->imageHeight_ = d["height"].toUInt();
        image->bytesPerRow_ = d["bytesPerRow"].toUInt();
        image->bitsPerPixel_ = d["bitsPerPixel"].toUInt();
        image->bitsPerComponent_ = d["bitsPerComponent"].toUInt();
        image->imageProperties_ = d["properties"];
        image->type_ = d["type"].toString();
        image->originalBitsPerComponent_ = d["originalBitsPerComponent"].toInt();
        image->exportDepth_ = d["exportDepth"].toInt();
        image->colorSpaceType_ = int32_t(d["colorSpaceType"].toInt());
        image->restoreAlpha_ = d["restoreAlpha"].toBool();
        image->mode_ = int32_t(d["mode"].toInt());
        image->isRawImage_ = d["isRawImage"].toBool();
        image->isThumbnail_ = d["isThumbnail"].toBool();
        image->thumbnailSize_ = {d["thumbnailWidth"].toDouble(), d["thumbnailHeight"].toDouble()};
        image->halfSizeRAW_ = d["halfSizeRAW"].toBool();
        image->colorSpace = profileOf(d["colorSpace"]);
        image->originalColorSpace = profileOf(d["originalColorSpace"]);
        image->originalAlphaInfo = uint32_t(d["originalAlphaInfo"].toUInt());
        if (!fromBytes(d["camData"], image->camData_) || !fromBytes(d["exifData"], image->exifData_) ||
            !fromBytes(d["exposure"], image->exposure))
            return nullptr;
        // Cleared on this side as well, whatever the answer's bytes held, so an address from the
        // worker can never be followed here.
        image->camData_.raw_image = nullptr;
        // The layout must be ours before a byte of the buffers is mapped.
        const uint64_t w = image->imageWidth_, h = image->imageHeight_;
        const bool pixels = d["pixels"].toBool(), raw = d["rawPixels"].toBool();
        // The shift is non-zero once either side reaches 2^31. Testing it first keeps the product
        // below 2^62, so it cannot wrap before it meets the pixel limit. Rows must have no
        // padding: at 16 bytes a pixel, a width of 4000 needs bytesPerRow to be exactly 64000.
        if ((w | h) >> 31 ||
            w * h > uint64_t(ImageSource::maxPixelCount()) || (pixels && image->bytesPerRow_ != w * 16))
            return nullptr;
        // Counts only the buffers that are present, in the order buffersOf lists them: converted
        // pixels first, then raw samples. An image with raw samples alone therefore finds them at
        // index 0.
        size_t next = 0;
        if (pixels) {
            void* p = take(next++, image->pixelBytes());
            if (!p) return nullptr;
            // The image owns the buffer from here on, so if the raw samples cannot be had below,
            // dropping the image lets this buffer go too.
            image->data_.reset(static_cast<float*>(p));
        }
        if (raw) {
            void* p = take(next++, rawSampleBytes(size_t(w) * size_t(h)));
            if (!p) return nullptr;
            image->rawPixels.reset(static_cast<uint16_t*>(p));
        }
        // The worker's flag counts only when both buffers really arrived.
        image->pixelsAreRawDecode = d["pixelsAreRawDecode"].toBool() && image->data_ && image->rawPixels;
        return image;
    }

    static size_t pixelBytes(const GWImage& image) { return image.pixelBytes(); }
};

namespace {

// The enums of the layout travel as plain integers, and rebuildBitmap checks their ranges before
// casting them back.
Value describeBitmap(const PlatformImage& bitmap) {
    ValueDictionary d;
    d["width"] = Value(static_cast<long long>(bitmap.width));
    d["height"] = Value(static_cast<long long>(bitmap.height));
    d["bitsPerComponent"] = bitmap.bitsPerComponent;
    d["model"] = int(bitmap.layout.model);
    d["bytesPerSample"] = bitmap.layout.bytesPerSample;
    d["alpha"] = int(bitmap.layout.alpha);
    d["premultiplied"] = bitmap.layout.alphaPremultiplied;
    d["inverted"] = bitmap.layout.inverted;
    d["alphaInfo"] = Value(bitmap.alphaInfo);
    d["bytesPerRow"] = Value(static_cast<unsigned long long>(bitmap.bytesPerRow));
    if (bitmap.colorSpace) d["colorSpace"] = bitmap.colorSpace->iccData();
    return d;
}

// Used by the worker to announce the buffer's size and by the program to ask for it, so both sides
// compute it alike, row padding included.
size_t bitmapBytes(const PlatformImage& bitmap) { return bitmap.bytesPerRow * size_t(bitmap.height); }

// The bitmap the worker described, its pixels taken once it holds together; else null.
std::shared_ptr<PlatformImage> rebuildBitmap(const Value& d, const TakeBuffer& take) {
    auto bitmap = std::make_shared<PlatformImage>();
    bitmap->width = d["width"].toInt();
    bitmap->height = d["height"].toInt();
    bitmap->bitsPerComponent = int(d["bitsPerComponent"].toInt());
    const int64_t model = d["model"].toInt(), alpha = d["alpha"].toInt(), sample = d["bytesPerSample"].toInt();
    // Checked while still integers, because a cast would accept any number. An enumerator added
    // beyond these bounds is refused until they are raised.
    if (model < 0 || model > 3 || alpha < 0 || alpha > 2 || (sample != 1 && sample != 2 && sample != 4)) return nullptr;
    bitmap->layout.model = ColorModel(model);
    bitmap->layout.bytesPerSample = int(sample);
    bitmap->layout.alpha = PixelLayout::Alpha(alpha);
    bitmap->layout.alphaPremultiplied = d["premultiplied"].toBool();
    bitmap->layout.inverted = d["inverted"].toBool();
    bitmap->alphaInfo = uint32_t(d["alphaInfo"].toUInt());
    bitmap->bytesPerRow = size_t(d["bytesPerRow"].toUInt());
    bitmap->colorSpace = profileOf(d["colorSpace"]);
    // Both sides are known to be positive before they are cast to unsigned. Rows may be padded,
    // within bounds: 100 pixels of 4 bytes allow 400 to 6400 bytes a row. The lower bound keeps
    // the last pixel inside its row; the upper one ties the memory asked for to the width.
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->width * bitmap->height > ImageSource::maxPixelCount() ||
        bitmap->bytesPerRow < size_t(bitmap->width) * bitmap->layout.bytesPerPixel() ||
        bitmap->bytesPerRow > size_t(bitmap->width) * 64)
        return nullptr;
    // A bitmap's answer carries a single buffer, hence the fixed index.
    void* p = take(0, bitmapBytes(*bitmap));
    if (!p) return nullptr;
    bitmap->pixels.reset(static_cast<uint8_t*>(p));
    return bitmap;
}

}  // namespace

namespace {

// A request about a file, and about a file and a box.
Value fileRequest(const char* op, const std::filesystem::path& path) {
    Value request;
    request["op"] = op;
    request["path"] = path.string();
    return request;
}

Value boxRequest(const char* op, const std::filesystem::path& path, Size box) {
    Value request = fileRequest(op, path);
    request["width"] = box.width;
    request["height"] = box.height;
    return request;
}

}  // namespace

namespace decodeRequests {

std::shared_ptr<GWImage> decodeURL(DecodeWorkerPool& pool, const std::filesystem::path& path, bool highlightsRecovery,
                                   bool halfSizeRAW, GWError* error) {
    Value request = fileRequest("url", path);
    // Lets the pixels be copied out while the worker is still converting the rest. The requests
    // that bring back a GWImage set it; the others do not.
    request["stream"] = true;
    request["highlightsRecovery"] = highlightsRecovery;
    request["halfSizeRAW"] = halfSizeRAW;
    // The -1 says that no data file goes along: the worker opens the path itself.
    DecodeWorkerPool::Answer answer = pool.run(request, -1, path.string());
    if (!answer.ok) {
        if (error) *error = answer.error;
        return nullptr;
    }
    const Value& reply = answer.value;
    // The taker refers to answer, and the worker holds the pixels only until answer is destroyed,
    // so rebuild has to finish while answer is in scope.
    auto image = reply.contains("image") ? DecodedImageTransfer::rebuild(reply["image"], answer.taker()) : nullptr;
    // An answer that came still fails in two ways: without an image the decoder's own error is
    // passed on, while an image that rebuild refused has no error from the worker, so one is made
    // here.
    if (!image && error)
        *error = reply.contains("image")
                     ? decoderFailedError(photoName(path) + ": it could not be decoded: its decoder's answer cannot be taken")
                     : errorOf(reply["error"]);
    return image;
}

std::shared_ptr<GWImage> decodeData(DecodeWorkerPool& pool, std::vector<uint8_t> data) {
    // The bytes travel in a memory file whose descriptor accompanies the request, not inside the
    // request itself.
    const int fd = createSharedMemoryFile(data.size());
    if (fd < 0) return nullptr;
    bool written = true;
    // pwrite may store less than asked, so the loop goes on from where it stopped. An interrupted
    // call is repeated; an error or a write of nothing ends the loop with written false.
    for (size_t at = 0; at < data.size() && written;) {
        const ssize_t w = pwrite(fd, data.data() + at, data.size() - at, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        written = w > 0;
        at += written ? size_t(w) : 0;
    }
    Value request;
    request["op"] = "data";
    request["stream"] = true;
    // The size has to be read before data is emptied below. The worker compares it with the file's
    // real size and refuses a mismatch.
    request["bytes"] = Value(static_cast<unsigned long long>(data.size()));
    data = {};
    // A default Answer is not ok, so a failed write leaves by the same path as a failed decode,
    // after the descriptor is closed.
    DecodeWorkerPool::Answer answer = written ? pool.run(request, fd, "the image") : DecodeWorkerPool::Answer{};
    // Kept open until run returns, since run may send the same request again to a fresh worker.
    close(fd);
    if (!answer.ok || !answer.value.contains("image")) return nullptr;
    return DecodedImageTransfer::rebuild(answer.value["image"], answer.taker());
}

bool canOpen(DecodeWorkerPool& pool, const std::filesystem::path& path, GWError* error) {
    // Kind::Check holds the worker to the shorter time limit for checks, as the size and header
    // requests below do.
    DecodeWorkerPool::Answer answer = pool.run(fileRequest("canOpen", path), -1, path.string(), DecodeWorkerPool::Kind::Check);
    if (!answer.ok) {
        if (error) *error = answer.error;
        return false;
    }
    const Value& reply = answer.value;
    const bool canOpen = reply["canOpen"].toBool();
    if (!canOpen && error) *error = errorOf(reply["error"]);
    return canOpen;
}

std::shared_ptr<GWImage> thumbnail(DecodeWorkerPool& pool, const std::filesystem::path& path, Size box) {
    Value request = boxRequest("thumbnail", path, box);
    request["stream"] = true;
    DecodeWorkerPool::Answer answer = pool.run(request, -1, path.string());
    if (!answer.ok || !answer.value.contains("image")) return nullptr;
    return DecodedImageTransfer::rebuild(answer.value["image"], answer.taker());
}

std::vector<uint8_t> thumbnailJPEG(DecodeWorkerPool& pool, const std::filesystem::path& path, double size,
                                   bool onlyThumbData) {
    Value request = fileRequest("thumbnailJPEG", path);
    request["size"] = size;
    request["onlyThumbData"] = onlyThumbData;
    DecodeWorkerPool::Answer answer = pool.run(request, -1, path.string());
    // The JPEG bytes come inside the answer itself, so no buffer is taken. A worker's failure and
    // a missing thumbnail both give an empty vector.
    const ValueData* bytes = answer.ok ? answer.value["bytes"].data() : nullptr;
    return bytes ? *bytes : std::vector<uint8_t>{};
}

std::shared_ptr<PlatformImage> preview(DecodeWorkerPool& pool, const std::filesystem::path& path, Size size) {
    DecodeWorkerPool::Answer answer = pool.run(boxRequest("preview", path, size), -1, path.string());
    if (!answer.ok || !answer.value.contains("bitmap")) return nullptr;
    return rebuildBitmap(answer.value["bitmap"], answer.taker());
}

Size pixelSize(DecodeWorkerPool& pool, const std::filesystem::path& path) {
    DecodeWorkerPool::Answer answer = pool.run(fileRequest("size", path), -1, path.string(), DecodeWorkerPool::Kind::Check);
    // A zero size is the only sign of failure, since this function has no error to fill in.
    if (!answer.ok) return {};
    return {answer.value["width"].toDouble(), answer.value["height"].toDouble()};
}

ImageHeader header(DecodeWorkerPool& pool, const std::filesystem::path& path) {
    DecodeWorkerPool::Answer answer = pool.run(fileRequest("header", path), -1, path.string(), DecodeWorkerPool::Kind::Check);
    if (!answer.ok) return {};
    // The values are placed by position and must follow the field order of ImageHeader.
    return {answer.value["readable"].toBool(), answer.value["type"].toString(), answer.value["properties"],
            answer.value["refusal"].toString()};
}

namespace {

// The pixel buffers of an answer, in the order the program takes them.
std::vector<std::pair<const void*, size_t>> buffersOf(const GWImage* image, const PlatformImage* bitmap) {
    // The sizes are those rebuild and rebuildBitmap ask for, and absent buffers are left out so
    // that the indexes agree. The pointers are borrowed: the image or bitmap must outlive the
    // list.
    std::vector<std::pair<const void*, size_t>> buffers;
    if (image && image->data()) buffers.emplace_back(image->data(), DecodedImageTransfer::pixelBytes(*image));
    if (image && image->rawPixels)
        buffers.emplace_back(image->rawPixels.get(),
                             rawSampleBytes(size_t(image->imageWidth()) * size_t(image->imageHeight())));
    if (bitmap && bitmap->pixels) buffers.emplace_back(bitmap->pixels.get(), bitmapBytes(*bitmap));
    return buffers;
}

// One request: the answer's value, and the image or bitmap it describes.
Value answerTo(const Value& request, const std::vector<int>& fds, std::shared_ptr<GWImage>& image,
               std::shared_ptr<PlatformImage>& bitmap) {
    // Each request that decodes no GWImage returns from its own branch; the three that do go on to
    // the shared description at the end. An operation that matches no branch yields an empty
    // dictionary, which the program's side takes as having no image.
    const std::string op = request["op"].toString();
    const std::filesystem::path path = request["path"].toString();
    Value answer = ValueDictionary{};
    if (op == "canOpen") {
        GWError error;
        answer["canOpen"] = GWImage::canOpenImageAtURLInProcess(path, &error);
        answer["error"] = errorValue(error);
        return answer;
    }
    const Size box{request["width"].toDouble(), request["height"].toDouble()};
    if (op == "header") {
        // In a worker, decodes are set to run in the same process, so this reads the file directly
        // instead of asking a pool again.
        const ImageHeader header = readImageHeader(path);
        answer["readable"] = header.readable;
        answer["type"] = header.type;
        answer["properties"] = header.properties;
        answer["refusal"] = header.refusal;
        return answer;
    }
    if (op == "size") {
        const Size size = GWImageUtils::sizeForImageWithPath(path);
        answer["width"] = size.width;
        answer["height"] = size.height;
        return answer;
    }
    if (op == "thumbnailJPEG") {
        answer["bytes"] =
            GWImageUtils::thumbJPEGDataFromImagePath(path, request["size"].toDouble(), request["onlyThumbData"].toBool());
        return answer;
    }
    if (op == "preview") {
        bitmap = imageWithPreviewOfFileAtPath(path, box);
        // A bitmap without pixels is left out of the answer, and preview then returns null instead
        // of trying to take a buffer that does not exist.
        if (bitmap && bitmap->pixels) answer["bitmap"] = describeBitmap(*bitmap);
        return answer;
    }
    if (op == "thumbnail") {
        image = GWImage::initWithURL(path, box);
    } else if (op == "url") {
        GWError error;
        image = GWImage::decodeURLInProcess(path, request["highlightsRecovery"].toBool(), request["halfSizeRAW"].toBool(),
                                            nullptr, &error);
        // Sent even when the decode succeeds; decodeURL reads it only when the answer has no
        // image.
        answer["error"] = errorValue(error);
    } else if (op == "data") {
        const size_t bytes = size_t(request["bytes"].toUInt());
        struct stat st{};
        // The promised size is compared with the file's real one before that much memory is
        // allocated.
        if (fds.size() != 1 || fstat(fds[0], &st) != 0 || uint64_t(st.st_size) != bytes) return decodeFailureAnswer(request, kDecoderFailedReason);
        std::vector<uint8_t> data(bytes);
        for (size_t at = 0; at < bytes;) {
            // pread names its own offset, so the result does not depend on where the shared
            // descriptor's position was left. A file that ends early gives 0 and is answered as a
            // failure.
            const ssize_t r = pread(fds[0], data.data() + at, bytes - at, off_t(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return decodeFailureAnswer(request, kDecoderFailedReason);
            at += size_t(r);
        }
        image = GWImage::initWithDataInProcess(std::move(data));
    }
    if (image) answer["image"] = DecodedImageTransfer::describe(*image);
    return answer;
}

}  // namespace

// One request's answer in a worker, and the pixels it holds.
Value handle(const Value& request, const std::vector<int>& fds, DecodeAnswerPixels& pixels) {
    std::shared_ptr<GWImage> image;
    std::shared_ptr<PlatformImage> bitmap;
    Value answer = answerTo(request, fds, image, bitmap);
    // Says whether every byte of this very buffer was reported final during the decode. If so, the
    // program can use what it copied meanwhile; if not, it fetches the pixels after the answer.
    if (image && image->data())
        answer["streamed"] = convertedPixelsToldWhole(image->data(), DecodedImageTransfer::pixelBytes(*image));
    // The list below holds bare addresses, so owner keeps the image or bitmap alive after this
    // function returns. At most one of the two is set, because preview fills only the bitmap and
    // the other decodes only the image.
    if (image) pixels.owner = image;
    if (bitmap) pixels.owner = bitmap;
    pixels.buffers = buffersOf(image.get(), bitmap.get());
    return answer;
}

}  // namespace decodeRequests

ImageHeader readImageHeader(const std::filesystem::path& path) {
    // With a pool, the file's bytes are parsed in a worker and not here. Without one, which
    // includes the worker itself, the read falls through to the image source below.
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::header(*workers, path);
    auto source = ImageSource::createWithPath(path);
    // A default header has readable false, the same result a failed worker gives.
    if (!source) return {};
    return {true, source->type(), source->properties(), source->headerRefusal()};
}

}  // namespace gw
