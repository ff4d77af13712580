// The RAW decoder over LibRaw's processor. The highlight step is hooked in through LibRaw's
// post-interpolation callback, which runs right where LibRaw would run its median stage:
// after demosaicing, before its own highlight modes, Fuji rotation and colour conversion.
#include "image/raw/RawLoader.h"

#include <libraw/libraw.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "image/raw/RawBounds.h"
#include "image/raw/highlights_colors_recovery.h"
#include "kernels/resample.h"
#include "platform/file_io.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw::raw {

namespace {
// The progress callback of the last decode, whichever thread made it.
std::mutex s_progressCallbackLock;
GWImage::ProgressCallback s_progressCallback;
// Decoders that spend more than a bit of the file on a pixel whatever the data (RawBounds.h).
constexpr struct {
    const char* decoder;
    unsigned bits;
} kLeastBitsOfDecoder[] = {
    {"unpacked_load_raw()", 16},
};

unsigned leastBitsOfDecoder(const std::string& decoder) {
    for (const auto& d : kLeastBitsOfDecoder)
        if (decoder == d.decoder) return d.bits;
    return 1;
}

// A lossless JPEG header is a few hundred bytes; its tables could take a few kilobytes.
constexpr size_t kLosslessJPEGHeaderBytes = 16384;
}  // namespace

class RawHandle final : public LibRaw {
public:
    RawHandle() : LibRaw(0) {
        callbacks.post_interpolate_cb = &RawHandle::postInterpolate;
        set_dataerror_handler(&RawHandle::dataError, this);
    }

    // The highlight step on LibRaw's own image.
    int GWHighlightsRecovery() {
        ++highlightRuns;
        try {
            recoverHighlights(imgdata.image, imgdata.sizes.iwidth, imgdata.sizes.iheight, imgdata.idata.colors,
                              imgdata.color.pre_mul);
        } catch (const std::exception& e) {
            GWLOG(kGWLogLevelDebug, "highlight recovery skipped: %s", e.what());
            return -1;
        }
        return 0;
    }

    // LibRaw's output rows (curve and turn), rows in parallel: the same values as
    // copy_mem_image, which writes them on one thread. 16-bit RGB only; others go to it.
    int copyMemImage(void* scan0, int stride) {
        auto& S = imgdata.sizes;
        if (ownLoops || imgdata.params.output_bps != 16 ||
            (imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE)
            return copy_mem_image(scan0, stride, 0);
        if (libraw_internal_data.output_data.histogram) {
            // copy_mem_image's curve: no automatic brightness, so the white point of 0x2000.
            const auto& O = imgdata.params;
            if (!((O.highlight & ~2) || O.no_auto_bright)) return copy_mem_image(scan0, stride, 0);
            gamma_curve(O.gamm[0], O.gamm[1], 2, (0x2000 << 3) / O.bright);
        }
        const int iheight = S.iheight, iwidth = S.iwidth, width = S.width, height = S.height;
        S.iheight = S.height;
        S.iwidth = S.width;
        if (S.flip & 4) std::swap(S.height, S.width);
        // flip_index is affine in row and column: copy_mem_image's running offset at row r is
        // flip_index(r, 0), stepping by flip_index(0, 1) - flip_index(0, 0) along the row.
        const int colors = imgdata.idata.colors, cstep = flip_index(0, 1) - flip_index(0, 0);
        const ushort* curve = imgdata.color.curve;
        const ushort(*image)[4] = imgdata.image;
        gw::parallelFor(size_t(S.height), [&](size_t row) {
            auto* out = reinterpret_cast<ushort*>(static_cast<uint8_t*>(scan0) + row * size_t(stride));
            int soff = flip_index(int(row), 0);
            for (int col = 0; col < S.width; ++col, soff += cstep)
                for (int c = 0; c < colors; ++c) out[col * colors + c] = curve[image[soff][c]];
        });
        S.iheight = iheight;
        S.iwidth = iwidth;
        S.width = width;
        S.height = height;
        return LIBRAW_SUCCESS;
    }

    // Why the opened file's raw data must not be unpacked (RawBounds.h); empty when it may.
    std::string frameRefusal() {
        const auto& S = imgdata.sizes;
        const auto& U = libraw_internal_data.unpacker_data;
        LibRaw_abstract_datastream* input = libraw_internal_data.internal_data.input;
        const uint64_t pixels = uint64_t(S.raw_width) * uint64_t(S.raw_height);
        if (!input || pixels == 0) return "it declares no raw frame";
        const int64_t fileSize = input->size();
        if (U.data_offset < 0 || U.data_offset >= fileSize) return "its raw data starts past the end of the file";
        const uint64_t held = uint64_t(fileSize - U.data_offset);
        const std::string decoder = unpack_function_name() ? unpack_function_name() : "";
        const std::string frame = std::to_string(S.raw_width) + " x " + std::to_string(S.raw_height);
        if (pixels > mostSamplesIn(held, leastBitsOfDecoder(decoder)))
            return "its raw frame of " + frame + " pixels needs more than the " + std::to_string(held) +
                   " bytes the file holds";
        if (decoder != "lossless_jpeg_load_raw()") return {};
        std::vector<uint8_t> header(size_t(std::min<uint64_t>(held, kLosslessJPEGHeaderBytes)));
        if (input->seek(U.data_offset, SEEK_SET) != 0) return "its raw data cannot be read";
        header.resize(size_t(std::max(0, input->read(header.data(), 1, int(header.size())))));
        if (std::string why = losslessJPEGRefusal(readLosslessJPEGFrame(header), pixels, held); !why.empty())
            return why;
        // CR2 slices: cr2_slice[0] slices of cr2_slice[1] columns, then one of cr2_slice[2].
        const auto* slice = U.cr2_slice;
        if (slice[0] && (!slice[1] || !slice[2] || uint64_t(slice[0]) * slice[1] + slice[2] != S.raw_width))
            return "its slice table (" + std::to_string(slice[0]) + ", " + std::to_string(slice[1]) + ", " +
                   std::to_string(slice[2]) + ") does not lay out its raw frame of " + frame + " pixels";
        return {};
    }

    // Whether the embedded preview LibRaw found lies within the file (or has a length LibRaw
    // works out when it reads it).
    bool previewWithinFile() {
        LibRaw_abstract_datastream* input = libraw_internal_data.internal_data.input;
        const int64_t at = libraw_internal_data.internal_data.toffset;
        const uint64_t length = imgdata.thumbnail.tlength;
        if (!input) return false;
        return length == 0 || (at >= 0 && at < input->size() && length <= uint64_t(input->size() - at));
    }

    // Opens the file or bytes (kept to open them again).
    int openPath(const std::string& path) {
        openedPath = path;
        return open_file(path.c_str());
    }
    int openBytes(const uint8_t* data, size_t size) {
        openedData = data, openedSize = size;
        return open_buffer(const_cast<uint8_t*>(data), size);
    }
    // A failed read of the preview resets LibRaw's handle (it recycles on its exceptions): the
    // file is opened again as it was, with the turn that was set on it.
    bool reopenIfReset() {
        if (imgdata.progress_flags & LIBRAW_PROGRESS_IDENTIFY) return true;
        const int flip = imgdata.sizes.flip;
        const int rc = openedData ? open_buffer(const_cast<uint8_t*>(openedData), openedSize) : open_file(openedPath.c_str());
        imgdata.sizes.flip = flip;
        return rc == LIBRAW_SUCCESS;
    }

    std::atomic<int> highlightRuns{0};
    std::atomic<int> dataErrors{0};
    // LibRaw's own single-threaded loops instead of the parallel forms (the tests' reference).
    bool ownLoops = false;

protected:
    // The colour conversion of three-colour images, rows in parallel: each pixel is
    // converted by the same float expression, the histogram counted by chunks and summed.
    void convert_to_rgb_loop(float out_cam[3][4]) override {
        auto& S = imgdata.sizes;
        if (ownLoops || libraw_internal_data.internal_output_params.raw_color || imgdata.idata.colors != 3)
            return LibRaw::convert_to_rgb_loop(out_cam);
        int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
        std::memset(histogram, 0, sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
        std::mutex merge;
        const size_t width = size_t(S.width);
        gw::parallelForRange(size_t(S.height), [&](size_t begin, size_t end) GW_HOT {
            std::vector<int> counts(3 * LIBRAW_HISTOGRAM_SIZE, 0);
            for (ushort* img = imgdata.image[begin * width]; img < imgdata.image[end * width]; img += 4) {
                float out[3];
                for (int c = 0; c < 3; ++c) out[c] = out_cam[c][0] * img[0] + out_cam[c][1] * img[1] + out_cam[c][2] * img[2];
                for (int c = 0; c < 3; ++c) {
                    img[c] = ushort(std::clamp(int(out[c]), 0, 65535));
                    ++counts[size_t(c) * LIBRAW_HISTOGRAM_SIZE + (img[c] >> 3)];
                }
            }
            const std::lock_guard<std::mutex> lock(merge);
            for (size_t c = 0; c < 3; ++c)
                for (size_t v = 0; v < LIBRAW_HISTOGRAM_SIZE; ++v) histogram[c][v] += counts[c * LIBRAW_HISTOGRAM_SIZE + v];
        }, 32);
    }

    // The white balance scaling without black levels left (they went with the unpacked
    // data), pixels in parallel, each value as LibRaw scales it.
    void scale_colors_loop(float scale_mul[4]) override {
        const auto& C = imgdata.color;
        if (ownLoops || C.cblack[0] || C.cblack[1] || C.cblack[2] || C.cblack[3] || (C.cblack[4] && C.cblack[5]))
            return LibRaw::scale_colors_loop(scale_mul);
        const size_t size = size_t(imgdata.sizes.iheight) * size_t(imgdata.sizes.iwidth);
        gw::parallelForRange(size, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                for (int c = 0; c < 4; ++c) {
                    // Clipped before it is made an integer: a damaged file's multipliers take
                    // the product past any int (and NaN stays no value).
                    const float val = float(imgdata.image[i][c]) * scale_mul[c];
                    imgdata.image[i][c] = !(val > 0.0f) ? 0 : val >= 65535.0f ? 65535 : ushort(val);
                }
        }, 1 << 14);
    }

    // LibRaw's image has just been calloc'd (fresh pages, untouched): on huge pages its first
    // touch here faults 2 MB at a time, not 16 000 times 4 KB.
    void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override {
        const auto& S = imgdata.sizes;
        adviseHugePages(imgdata.image, size_t(S.iheight) * size_t(S.iwidth) * sizeof *imgdata.image);
        LibRaw::copy_bayer(cblack, dmaxp);
    }

private:
    std::string openedPath;
    const uint8_t* openedData = nullptr;
    size_t openedSize = 0;

    static void postInterpolate(void* context) {
        auto* self = static_cast<RawHandle*>(static_cast<LibRaw*>(context));
        auto& d = self->imgdata;
        // The stage this callback takes the place of.
        if (!d.idata.is_foveon && d.idata.colors == 3 && d.params.med_passes > 0) {
            self->median_filter();
            d.progress_flags |= LIBRAW_PROGRESS_MEDIAN_FILTER;
        }
        if (d.params.highlight == -1) {
            self->GWHighlightsRecovery();
            d.progress_flags |= LIBRAW_PROGRESS_HIGHLIGHTS;
        }
    }
    static void dataError(void* context, const char* file, int offset) {
        auto* self = static_cast<RawHandle*>(context);
        ++self->dataErrors;
        GWLOG(kGWLogLevelDebug, "LibRaw: %s in %s", offset < 0 ? "unexpected end of file" : "corrupted data",
              file ? file : "buffer");
    }
};

void RawHandleDeleter::operator()(RawHandle* handle) const { delete handle; }

namespace {

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using MemImage = std::unique_ptr<libraw_processed_image_t, MemImageDeleter>;

// LibRaw's own limit on its raw buffer: 8 bytes (four 16-bit samples) a pixel of the largest
// photo the decoder takes, as it refuses frames beyond it when it opens a file.
unsigned librawMemoryLimitMB() {
    const uint64_t bytes = uint64_t(std::max<int64_t>(ImageSource::maxPixelCount(), 1)) * 8;
    return unsigned(std::clamp<uint64_t>((bytes >> 20) + 1, 1, LIBRAW_MAX_ALLOC_MB_DEFAULT));
}

RawHandlePtr newHandle() {
    RawHandlePtr h(new (std::nothrow) RawHandle());
    if (h) h->imgdata.params.max_raw_memory_mb = librawMemoryLimitMB();
    return h;
}

// unpack and dcraw_process; false on a fatal error or data errors (truncated or corrupt files).
bool process(RawHandle* h, int* failure) {
    h->dataErrors = 0;  // a damaged preview read earlier does not fail the image
    int rc = h->unpack();
    if (!LIBRAW_FATAL_ERROR(rc) && h->dataErrors == 0) rc = h->dcraw_process();
    if (LIBRAW_FATAL_ERROR(rc) || h->dataErrors > 0) {
        if (failure) *failure = rc;
        return false;
    }
    return true;
}

// process and the 16-bit memory image; null on a fatal error or a missing image.
MemImage processToMemImage(RawHandle* h, int* failure) {
    if (!process(h, failure)) return nullptr;
    int err = 0;
    MemImage image(h->dcraw_make_mem_image(&err));
    if (LIBRAW_FATAL_ERROR(err) || !image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 1 && image->colors != 3)) {
        if (failure) *failure = err;
        return nullptr;
    }
    return image;
}

// Turns an ARGB float buffer of w x h upright by LibRaw's flip code (3, 5, 6).
PixelBuffer turnByFlip(const float* src, size_t w, size_t h, int flip, size_t& outW, size_t& outH) {
    const size_t turnedW = flipExchangesSize(flip) ? h : w, turnedH = flipExchangesSize(flip) ? w : h;
    const size_t bytes = checkedImageBytes(double(w), double(h), 16);
    PixelBuffer out(bytes ? static_cast<float*>(std::malloc(bytes)) : nullptr);
    if (!out) return out;
    float* dst = out.get();
    parallelFor(h, [&](size_t r) {
        for (size_t c = 0; c < w; ++c) {
            size_t dr = 0, dc = 0;
            flipDestination(flip, r, c, w, h, dr, dc);
            std::memcpy(dst + (dr * turnedW + dc) * 4, src + (r * w + c) * 4, 16);
        }
    });
    outW = turnedW;
    outH = turnedH;
    return out;
}

}  // namespace

namespace {
// LibRaw opens the file by its name and would wait for ever on a FIFO: only a regular file
// is handed to it, by its descriptor's name, so a file swapped for a FIFO after the check is
// never the one opened.
int openRegularFileWithLibRaw(RawHandle& handle, const std::filesystem::path& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return LIBRAW_IO_ERROR;
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int rc = handle.openPath(::access(own.c_str(), R_OK) == 0 ? own : path.string());
    ::close(fd);  // LibRaw holds a descriptor of its own
    return rc;
}
}  // namespace

RawHandlePtr RawLoader::loadDataFromPath(const std::filesystem::path& path) {
    RawHandlePtr h = newHandle();
    if (!h || openRegularFileWithLibRaw(*h, path) != LIBRAW_SUCCESS) return nullptr;
    return h;
}

RawHandlePtr RawLoader::loadDataFromData(const uint8_t* data, size_t size) {
    RawHandlePtr h = newHandle();
    if (!h || !data || size == 0 || h->openBytes(data, size) != LIBRAW_SUCCESS)
        return nullptr;
    return h;
}

void RawLoader::setDecoderParameters(RawHandle* handle, bool halfSize, int64_t cropWidth, int64_t cropHeight) {
    auto& p = handle->imgdata.params;
    p.output_bps = 16;
    p.highlight = -1;
    p.use_camera_wb = 1;
    p.no_auto_bright = 1;
    p.output_color = 4;
    p.gamm[0] = 0.4166666567325592;
    p.gamm[1] = 12.920000076293945;
    if (halfSize) p.half_size = 1;
    const auto& s = handle->imgdata.sizes;
    // A box larger than the image would make LibRaw fail the whole decode.
    if (cropWidth > 0 && cropHeight > 0 && cropWidth <= s.width && cropHeight <= s.height) {
        p.cropbox[0] = unsigned(int((s.width - double(cropWidth)) * 0.5));
        p.cropbox[1] = unsigned(int((s.height - double(cropHeight)) * 0.5));
        p.cropbox[2] = unsigned(cropWidth);
        p.cropbox[3] = unsigned(cropHeight);
    }
}

void RawLoader::setFlip(RawHandle* handle, int flip) { handle->imgdata.sizes.flip = flip; }

void RawLoader::expectedSize(const RawHandle* handle, uint64_t& width, uint64_t& height) {
    int w = 0, h = 0, colors = 0, bps = 0;
    handle->get_mem_image_format(&w, &h, &colors, &bps);
    width = uint64_t(std::max(w, 0));
    height = uint64_t(std::max(h, 0));
}

RawShotInfo RawLoader::shotInfo(const RawHandle* handle) {
    const auto& o = handle->imgdata.other;
    return {o.iso_speed, o.shutter, o.aperture, o.focal_len};
}

void GW_libraw_progressCallbackStep(int stage) {
    if (stage != LIBRAW_PROGRESS_INTERPOLATE && stage != LIBRAW_PROGRESS_HIGHLIGHTS) return;
    GWImage::ProgressCallback callback;
    {
        std::lock_guard lock(s_progressCallbackLock);
        callback = s_progressCallback;
    }
    if (callback) callback(0.0);
}

bool RawLoader::extractData(RawHandle* handle, uint64_t& width, uint64_t& height, RawSampleBuffer& samples,
                            size_t readyPixels, const GWImage::ProgressCallback& progressCallback) {
    {
        std::lock_guard lock(s_progressCallbackLock);
        s_progressCallback = progressCallback;
    }
    if (!process(handle, nullptr)) {
        handle->recycle();
        return false;
    }
    int w = 0, h = 0, colors = 0, bps = 0;
    handle->get_mem_image_format(&w, &h, &colors, &bps);
    // The decode limit holds for RAW files too (LibRaw's own allows far more).
    const size_t bytes = w > 0 && h > 0 ? checkedImageBytes(double(w), double(h), 16) : 0;
    const size_t W = size_t(w), H = size_t(h), C = size_t(colors);
    RawSampleBuffer out;
    if (bytes && bps == 16 && (C == 1 || C == 3))
        out = samples && readyPixels == W * H ? std::move(samples) : allocateRawSamples(W * H);
    samples.reset();
    if (!out) {
        handle->recycle();
        return false;
    }
    // LibRaw writes its memory image (tone curve and turn applied) straight into the samples.
    // One colour goes to each row's end first and spreads to R = G = B in place: pixel x is
    // written over bytes [6x, 6x + 6), which end before the sample of pixel x + 1 at 4w + 2(x + 1).
    const size_t rowBytes = W * kRawSamplesPerPixel * 2;
    auto* rows = reinterpret_cast<uint8_t*>(out.get());
    const size_t samplesAt = C == 1 ? 4 * W : 0;
    if (handle->copyMemImage(rows + samplesAt, int(rowBytes)) != LIBRAW_SUCCESS) {
        handle->recycle();
        return false;
    }
    if (C == 1)
        parallelFor(H, [&](size_t y) {
            uint8_t* row = rows + y * rowBytes;
            for (size_t x = 0; x < W; ++x) {
                uint16_t s;
                std::memcpy(&s, row + samplesAt + 2 * x, 2);
                const uint16_t rgb[3] = {s, s, s};
                std::memcpy(row + 6 * x, rgb, 6);
            }
        });
    width = W;
    height = H;
    samples = std::move(out);
    return true;
}

bool RawLoader::extractThumbnailData(RawHandle* handle, uint64_t& width, uint64_t& height, PixelBuffer& data,
                                     int preferredWidth) {
    return decodePreview(takePreview(handle), width, height, data, preferredWidth);
}

RawPreviewBytes RawLoader::takePreview(RawHandle* handle) {
    RawPreviewBytes preview;
    // The RAW data is decoded whatever its preview is: a preview past the file's end is none.
    if (!handle->previewWithinFile()) {
        GWLOG(kGWLogLevelDebug, "the RAW file's preview lies outside it");
        return preview;
    }
    if (handle->unpack_thumb() < 0 || !handle->imgdata.thumbnail.thumb) {
        GWLOG(kGWLogLevelDebug, "Cannot unpack thumb!");
        if (!handle->reopenIfReset()) GWLOG(kGWLogLevelDebug, "the RAW file cannot be opened again");
        return preview;
    }
    const auto& t = handle->imgdata.thumbnail;
    GWLOG(kGWLogLevelDebug, "thumb len: %u", t.tlength);
    preview.bytes.assign(reinterpret_cast<const uint8_t*>(t.thumb), reinterpret_cast<const uint8_t*>(t.thumb) + t.tlength);
    preview.flip = handle->imgdata.sizes.flip;
    return preview;
}

bool RawLoader::decodePreview(RawPreviewBytes preview, uint64_t& width, uint64_t& height, PixelBuffer& data,
                              int preferredWidth) {
    if (preview.bytes.empty()) return false;
    // A preview with an orientation tag of its own comes back upright already.
    int ownOrientation = 0;
    if (auto source = ImageSource::createWithData(preview.bytes)) {
        // A preview is a plain image: one that is a camera RAW (the file itself, say) is none,
        // never decoded as a RAW of its own with a preview of its own.
        if (GWImage::checkForUnsupportedLibrawFormat(*source)) {
            GWLOG(kGWLogLevelDebug, "the RAW file's preview is a camera RAW file: not used");
            return false;
        }
        const Value& props = source->properties();
        ownOrientation = int(props[ImageProperty::kOrientation].toInt());
    }
    auto decoded = GWImage::imageWithData(std::move(preview.bytes));
    if (!decoded || !decoded->data()) return false;

    const int flip = ownOrientation > 1 ? 0 : preview.flip;
    size_t w = decoded->imageWidth(), h = decoded->imageHeight();
    // Unturned previews are used where they are (the decode is ours alone).
    PixelBuffer turned;
    if (flip == 3 || flip == 5 || flip == 6) {
        size_t turnedW = 0, turnedH = 0;
        turned = turnByFlip(decoded->data(), w, h, flip, turnedW, turnedH);
        if (!turned) return false;
        w = turnedW, h = turnedH;
    }
    float* pixels = turned ? turned.get() : decoded->data();
    parallelFor(h, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) pixels[i * 4] = 1.0f;
    });
    if (preferredWidth > 0 && size_t(preferredWidth) < w) {
        const size_t newH = std::max<size_t>(1, h * size_t(preferredWidth) / w);
        PixelBuffer reduced(downsample_argb(pixels, int(w), int(h), preferredWidth, int(newH)));
        if (!reduced) return false;
        turned = std::move(reduced);
        w = size_t(preferredWidth);
        h = newH;
    } else if (!turned) {
        turned = allocatePixels(w * h * 16);
        if (!turned) return false;
        std::memcpy(turned.get(), pixels, w * h * 16);
    }
    width = w;
    height = h;
    data = std::move(turned);
    return true;
}

void RawLoader::recycle(RawHandle* handle) { handle->recycle(); }

void RawLoader::releaseProcessedImage(RawHandle* handle) { handle->free_image(); }

std::string RawLoader::frameRefusal(RawHandle* handle) { return handle->frameRefusal(); }

RawFrameInfo RawLoader::frameInfo(const RawHandle* handle) {
    const auto& d = handle->imgdata;
    return {int(d.sizes.raw_width), int(d.sizes.raw_height), int(d.sizes.flip), int(d.thumbnail.twidth),
            int(d.thumbnail.theight)};
}

RawPreview RawLoader::unpackPreview(RawHandle* handle) {
    RawPreview preview;
    if (handle->unpack_thumb() != LIBRAW_SUCCESS) return preview;
    int err = 0;
    MemImage thumb(handle->dcraw_make_mem_thumb(&err));
    if (!thumb || err != LIBRAW_SUCCESS) return preview;
    const auto* bytes = reinterpret_cast<const uint8_t*>(thumb->data);
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        preview.kind = RawPreview::Kind::jpeg;
    } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->bits == 8 &&
               size_t(thumb->width) * size_t(thumb->height) * size_t(thumb->colors) <= thumb->data_size) {
        preview.kind = RawPreview::Kind::bitmap;
    } else {
        return preview;
    }
    preview.bytes.assign(bytes, bytes + thumb->data_size);
    preview.width = thumb->width;
    preview.height = thumb->height;
    preview.colors = thumb->colors;
    return preview;
}

int RawLoader::highlightStepRuns(const RawHandle* handle) { return handle->highlightRuns; }

void RawLoader::useLibRawLoops(RawHandle* handle, bool own) { handle->ownLoops = own; }

bool RawLoader::highlightsFlagSet(const RawHandle* handle) {
    return (handle->imgdata.progress_flags & LIBRAW_PROGRESS_HIGHLIGHTS) != 0;
}

DNGStatus RawLoader::renderDNGLinear(const std::filesystem::path& path, LinearRender& out) {
    RawHandlePtr h = newHandle();
    if (!h) return DNGStatus::memory;
    const int rc = openRegularFileWithLibRaw(*h, path);
    if (rc != LIBRAW_SUCCESS) {
        if (rc == LIBRAW_IO_ERROR) return DNGStatus::openFailed;
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY) return DNGStatus::memory;
        // LibRaw knows the file as a DNG but has no decoder for its data (deflate, float).
        return h->imgdata.idata.dng_version ? DNGStatus::unsupported : DNGStatus::notDNG;
    }
    if (!h->imgdata.idata.dng_version) return DNGStatus::notDNG;
    auto& p = h->imgdata.params;
    p.output_bps = 16;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.output_color = 4;
    p.use_camera_wb = 1;
    p.no_auto_bright = 1;
    p.highlight = 0;
    const auto& s = h->imgdata.sizes;
    out.rawWidth = s.raw_width;
    out.rawHeight = s.raw_height;
    out.leftMargin = s.left_margin;
    out.topMargin = s.top_margin;
    out.visibleWidth = s.width;
    out.visibleHeight = s.height;
    out.flip = s.flip;
    int failure = 0;
    MemImage image = processToMemImage(h.get(), &failure);
    if (!image) {
        if (failure == LIBRAW_UNSUFFICIENT_MEMORY) return DNGStatus::memory;
        if (failure == LIBRAW_FILE_UNSUPPORTED) return DNGStatus::unsupported;
        return DNGStatus::damaged;
    }
    out.width = image->width;
    out.height = image->height;
    out.colors = image->colors;
    const auto* samples = reinterpret_cast<const uint16_t*>(image->data);
    try {
        out.samples.assign(samples, samples + size_t(out.width) * size_t(out.height) * size_t(out.colors));
    } catch (const std::bad_alloc&) {
        return DNGStatus::memory;
    }
    return DNGStatus::ok;
}

}  // namespace gw::raw
