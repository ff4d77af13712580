// Decoding files into GWImages: the choice of decoder, the stored properties, the pixel
// conversion into the working space and the EXIF orientation.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "gw_config.h"
#include "decode/DecodeWorker.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "platform/handoff_marks.h"
#include "platform/imaging/image_argb.h"
#include "platform/imaging/codecs.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/task_group.h"
#include "platform/services/GWServiceUtils.h"

namespace gw {
namespace {

std::string extensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().native();
    return ext.empty() ? ext : ext.substr(1);
}

std::string lowercase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// In any case: cameras write upper-case names such as "SDIM0001.X3F".
bool isExceptional(const std::string& extension) {
    const auto& types = GWImage::exceptionalImageTypes();
    return std::find(types.begin(), types.end(), lowercase(extension)) != types.end();
}

bool isEligibleForRawDecoder(const std::filesystem::path& path, const Value& properties) {
    return GWImage::isLibrawForcedCameraForImageProperties(properties) ||
           (!GWServiceUtils::isLibrawSkippedFormat(lowercase(extensionOf(path))) &&
            !GWImage::isLibrawSkippedCameraForImageProperties(properties));
}

std::shared_ptr<const ColorProfile> assumedProfile(ColorModel model) {
    return model == ColorModel::Monochrome ? ColorProfile::genericGray() : ColorProfile::sRGB();
}

// The profile a bitmap is converted from: its own, else the one assumed for its model.
std::shared_ptr<const ColorProfile> sourceProfile(const PlatformImage& image) {
    return image.colorSpace ? image.colorSpace : assumedProfile(image.layout.model);
}

void cleanNonFinite(float* row, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        if (!std::isfinite(row[i])) row[i] = std::isnan(row[i]) ? 0.0f : row[i] > 0 ? 1.0f : 0.0f;
}

// Converts bands of a bitmap into ARGB float in the working space (alpha 1), each band on
// the thread pool while the codec decodes the next. Nothing it does throws: a band that cannot
// be converted (memory short) fails the photo with its reason.
class WorkingSpaceConverter : public ImageBandSink {
public:
    // Joined first, the task group has nothing left to throw from its own destructor.
    ~WorkingSpaceConverter() noexcept override { joinTasks(); }

    bool begin(const PlatformImage& format) override {
        try {
            return prepare(format);
        } catch (...) {  // memory short
            why_ = kNoMemory;
            return false;
        }
    }

    bool prepare(const PlatformImage& format) {
        format_ = format.format();
        const bool gray = format.layout.model == ColorModel::Monochrome;
        PixelLayout inLayout = format.layout;
        outLayout_.model = gray ? ColorModel::Monochrome : ColorModel::RGB;
        outLayout_.bytesPerSample = format.layout.bytesPerSample == 4 ? 4 : 2;
        // Gray goes to the working space's gray, which is R = G = B there.
        auto destination = gray ? ColorProfile::workingGray() : ColorProfile::working();
        auto profile = sourceProfile(format);
        transform_ = ColorTransform::get(*profile, inLayout, *destination, outLayout_);
        if (!transform_ && format.colorSpace) {
            GWLOG(kGWLogLevelDebug, "colour transform from \"%s\" failed, converting as %s",
                  profile->description().c_str(), gray ? "generic gray" : "sRGB");
            if (inLayout.model == ColorModel::CMYK) {
                naiveCMYK_ = true;
                inLayout.model = ColorModel::RGB;
            }
            transform_ = ColorTransform::get(*assumedProfile(inLayout.model), inLayout, *destination, outLayout_);
        }
        pixels_ = allocatePixels(size_t(format.width) * size_t(format.height) * 16);
        if (!transform_) why_ = "its colours cannot be converted";
        else if (!pixels_) why_ = kNoMemory;
        return transform_ && pixels_;
    }

    void consumeBand(std::shared_ptr<const PlatformImage> band, int64_t firstRow) override {
        if (failed_) return;
        bands_.fork();
        if (!tasks_.tryRun([job = HandedOverCopy(std::tuple(this, std::move(band), firstRow))] {
                takeWorkerPriority();
                const auto& [self, bandOfJob, firstRowOfJob] = job.take();
                self->convertBand(bandOfJob, firstRowOfJob);
            }))
            failed_ = true;
    }

    void convertBand(const std::shared_ptr<const PlatformImage>& band, int64_t firstRow) noexcept {
        const HandedOverTask joined(bands_);
        try {
            auto pixels = naiveCMYK_ ? withoutInk(*band) : band;
            if (pixels) {
                // Final rows are converted from the top in slices, each told as it ends: a
                // decode worker's program copies one out while the next converts, also where
                // the codec gives the whole image as one band.
                constexpr size_t kSliceBytes = size_t(16) << 20;
                const int64_t rows = pixels->height;
                const int64_t slice =
                    final_ ? std::max<int64_t>(1, int64_t(kSliceBytes / (size_t(format_.width) * 16 + 1))) : rows;
                float* out = pixels_.get() + size_t(firstRow) * size_t(format_.width) * 4;
                for (int64_t top = 0; top < rows; top += slice) {
                    const int64_t end = std::min(rows, top + slice);
                    convertRows(*pixels, out, top, end);
                    if (final_) noteRowsConverted(firstRow + top, firstRow + end);
                }
            } else {
                failed_ = true;
            }
        } catch (...) {
            failed_ = true;
        }
    }

    // The converted rows are the image's final pixels (no turn follows): a decode worker may
    // hand them over as they come.
    void convertsFinalPixels(bool final) { final_ = final; }

    // The converted pixels once every band has been converted.
    PixelBuffer finish() {
        joinTasks();
        if (failed_) {  // never a partly converted image
            why_ = kNoMemory;
            return nullptr;
        }
        return std::move(pixels_);
    }
    const PlatformImage& format() const { return format_; }
    // Why begin or finish failed, in words for the user; empty when the codec failed first.
    const std::string& why() const { return why_; }
    static constexpr const char* kNoMemory = "there is no memory for its pixels";

private:
    // Bands end in any order; the rows converted from the top grow as the gaps close.
    void noteRowsConverted(int64_t first, int64_t end) {
        std::lock_guard guard(convertedLock_);
        converted_.emplace(first, end);
        for (auto it = converted_.begin(); it != converted_.end() && it->first <= convertedRows_;
             it = converted_.erase(it))
            convertedRows_ = std::max(convertedRows_, it->second);
        // Told under the lock, so that what is told of a buffer only ever grows.
        const size_t rowBytes = size_t(format_.width) * 16;
        noteConvertedPixels(pixels_.get(), size_t(convertedRows_) * rowBytes, size_t(format_.height) * rowBytes);
    }

    // Waits for the bands' tasks and takes over what they wrote, and the group's join. The tasks
    // throw nothing, so neither does the wait.
    void joinTasks() noexcept {
        tasks_.wait();
        bands_.join();
        takeOverLibrarySync(&tasks_, sizeof tasks_);
    }

    static std::shared_ptr<const PlatformImage> withoutInk(const PlatformImage& band) {
        auto copy = std::make_shared<PlatformImage>(band.format());
        if (!copy->allocate()) return nullptr;
        std::memcpy(copy->pixels.get(), band.pixels.get(), band.bytesPerRow * size_t(band.height));
        codecs::convertCMYKToRGB(*copy);
        return copy;
    }

    // Rows [top, end) of band into out, where the band's first row goes.
    void convertRows(const PlatformImage& band, float* out, int64_t top, int64_t end) const {
        const size_t width = size_t(band.width);
        const int colors = outLayout_.colorChannels();
        const bool isFloat = outLayout_.bytesPerSample == 4;
        parallelForRange(
            size_t(end - top),
            [&, first = size_t(top)](size_t from, size_t to) {
                std::vector<uint16_t> row16(isFloat ? 0 : width * 3);
                std::vector<float> rowF(isFloat ? width * 3 : 0);
                for (size_t y = first + from; y < first + to; ++y) {
                    float* dst = out + y * width * 4;
                    if (isFloat) {
                        transform_->convert(band.row(int64_t(y)), rowF.data(), width);
                        cleanNonFinite(rowF.data(), width * size_t(colors));
                        writeARGB(rowF.data(), dst, width, colors, 1.0f);
                    } else {
                        transform_->convert(band.row(int64_t(y)), row16.data(), width);
                        writeARGB(row16.data(), dst, width, colors, 1.0f / 65535.0f);
                    }
                }
            },
            4);
    }

    template <class T>
    static void writeARGB(const T* in, float* dst, size_t width, int colors, float scale) {
        if (colors == 3) {
            for (size_t x = 0; x < width; ++x, in += 3, dst += 4) {
                dst[0] = 1.0f;
                dst[1] = float(in[0]) * scale;
                dst[2] = float(in[1]) * scale;
                dst[3] = float(in[2]) * scale;
            }
        } else {
            for (size_t x = 0; x < width; ++x, ++in, dst += 4) {
                float v = float(in[0]) * scale;
                dst[0] = 1.0f, dst[1] = v, dst[2] = v, dst[3] = v;
            }
        }
    }

    PlatformImage format_;
    PixelLayout outLayout_;
    std::shared_ptr<const ColorTransform> transform_;
    bool naiveCMYK_ = false;
    std::atomic<bool> failed_{false};
    bool final_ = false;
    std::mutex convertedLock_;
    std::map<int64_t, int64_t> converted_;  // bands converted below the top rows: first -> end
    int64_t convertedRows_ = 0;
    PixelBuffer pixels_;
    std::string why_;
    TaskGroup tasks_;
    ForkJoinTokens bands_;  // each band's task is ordered after the codec's, not after another band's
};

class DiscardingSink : public ImageBandSink {
public:
    bool begin(const PlatformImage&) override { return true; }
    void consumeBand(std::shared_ptr<const PlatformImage>, int64_t) override {}
};

std::string softwareName() { return std::string("Glintwell ") + GW_VERSION_STRING; }

std::string photoName(const std::filesystem::path& path) {
    return path.empty() ? std::string("the image") : path.filename().string();
}

// Whether an ordinary decode of the photo fits the memory there is (else error says why).
// At its peak a decode holds the float pixels twice (a turn writes a second buffer) and the
// codec's bands: about 40 bytes a pixel. A photo that cannot fit is refused before the codec
// allocates anything.
bool ordinaryDecodeFits(const std::filesystem::path& path, double width, double height, GWError* error) {
    return decodeFitsMemory(photoName(path), width, height, width * height * 40, error);
}

// A failed decode's error: the photo and why, in words for the user.
void setDecodeFailure(GWError* error, const std::filesystem::path& path, const std::string& why) {
    if (error) *error = unavailableSourceError(photoName(path) + ": " + (why.empty() ? "it cannot be decoded" : why));
}

// A failure's error says why even where the road that failed gave no words.
std::shared_ptr<GWImage> withReason(std::shared_ptr<GWImage> image, const std::filesystem::path& path, GWError* error) {
    if (!image && error && error->description.empty()) setDecodeFailure(error, path, {});
    return image;
}

}  // namespace

int32_t colorSpaceTypeFor(const std::string& description) {
    std::string d = lowercase(description);
    if (d.find("srgb") != std::string::npos) return 1;
    if (d.find("adobe") != std::string::npos) return 2;
    if (d.find("prophoto") != std::string::npos) return 3;
    return 0;
}

int32_t colorSpaceTypeOf(const PlatformImage& bitmap) {
    return colorSpaceTypeFor(sourceProfile(bitmap)->description());
}

namespace {

// The first image of a file in a TIFF container, as the TIFF reader decodes it; null when it
// is none or cannot be decoded (a mosaic, an unknown compression).
std::shared_ptr<PlatformImage> firstImageAsTIFF(const ImageSource& source) {
    const auto bytes = source.bytes();
    const bool tiff = bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                            (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
    if (!tiff) return nullptr;
    std::string why;
    auto image = codecs::decodeTIFF(bytes, ImageSource::maxPixelCount(), why);
    if (!image) GWLOG(kGWLogLevelDebug, "the first image of %s does not decode as TIFF: %s", source.path().c_str(), why.c_str());
    return image;
}

}  // namespace

// The tables are never destroyed: decoding threads may still read them while the program exits.
const std::vector<std::string>& GWImage::exceptionalImageTypes() {
    static const auto* types = new std::vector<std::string>{"x3f", "kdc"};
    return *types;
}

const std::vector<std::string>& GWImage::librawSkippedFormats() {
    static const auto* formats = new std::vector<std::string>{"raf"};
    return *formats;
}

bool GWImage::checkForUnsupportedLibrawFormat(const ImageSource& source) {
    return source.type().find("raw") != std::string::npos;
}

bool GWImage::isLibrawSkippedCameraForImageProperties(const Value& properties) {
    const Value& model = properties[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFModel];
    return model.isString() && GWServiceUtils::isLibrawSkippedCamera(model.toString());
}

bool GWImage::isLibrawForcedCameraForImageProperties(const Value& properties) {
    const Value& model = properties[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFModel];
    return model.isString() && GWServiceUtils::isLibrawForcedCamera(model.toString());
}

bool GWImage::isSupportedRAWImage(const std::filesystem::path& path) {
    if (isExceptional(extensionOf(path))) return true;
    return readImageHeader(path).type.find("raw") != std::string::npos;  // as checkForUnsupportedLibrawFormat
}

std::shared_ptr<GWImage> GWImage::imageWithURL(const std::filesystem::path& path) { return initWithURL(path); }
std::shared_ptr<GWImage> GWImage::imageWithPath(const std::filesystem::path& path) { return imageWithURL(path); }
std::shared_ptr<GWImage> GWImage::imageWithPath(const std::filesystem::path& path, GWError* error) {
    return withReason(_initWithURL(path, true, false, nullptr, error), path, error);
}
std::shared_ptr<GWImage> GWImage::imageWithData(std::vector<uint8_t> data) { return initWithData(std::move(data)); }
std::shared_ptr<GWImage> GWImage::halfSizeImageWithPath(const std::filesystem::path& path) {
    return _initWithURL(path, true, true, nullptr);
}
std::shared_ptr<GWImage> GWImage::halfSizeImageWithPath(const std::filesystem::path& path, GWError* error) {
    return withReason(_initWithURL(path, true, true, nullptr, error), path, error);
}
std::shared_ptr<GWImage> GWImage::initWithURL(const std::filesystem::path& path) {
    return _initWithURL(path, true, false, nullptr);
}

std::shared_ptr<GWImage> GWImage::_initWithURL(const std::filesystem::path& path, bool highlightsRecovery,
                                               bool halfSizeRAW, const ProgressCallback& progressCallback,
                                               GWError* error) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::decodeURL(*workers, path, highlightsRecovery, halfSizeRAW, error);
    return decodeURLInProcess(path, highlightsRecovery, halfSizeRAW, progressCallback, error);
}

std::shared_ptr<GWImage> GWImage::decodeURLInProcess(const std::filesystem::path& path, bool highlightsRecovery,
                                                     bool halfSizeRAW, const ProgressCallback& progressCallback,
                                                     GWError* error) {
    std::shared_ptr<GWImage> image(new GWImage());
    image->halfSizeRAW_ = halfSizeRAW;
    auto source = ImageSource::createWithPath(path);
    const Value noProperties;
    const Value& sourceProperties = source ? source->properties() : noProperties;
    Value prepared = ExtractProperties(sourceProperties);
    image->imageProperties_ = prepared;
    image->exifData_ = ExtractTechnnicalInfo(prepared);
    const std::string extension = extensionOf(path);
    if (!source || (!isExceptional(extension) && prepared.isNull())) {
        setDecodeFailure(error, path, source ? source->headerRefusal() : unavailableSourceError().description);
        return nullptr;
    }
    image->isRawImage_ = isExceptional(extension) || checkForUnsupportedLibrawFormat(*source);

    // A DNG is known by its content (DNGVersion), whatever its name: LibRaw never takes it unchecked.
    if (lowercase(extension) == "dng" || source->type() == ImageType::kDNG) {
        // The file's bytes are read again only if the reader fails: at the reader's peak they
        // would be a copy nobody reads.
        source.reset();
        if (!raw::dngDecodeFits(path, error)) return nullptr;
        // The reader's planes, released, give their pages to its output and to the image.
        const LargeBufferReuse reuse;
        GWError dngError;
        if (auto rendered = raw::readDNG(path, &dngError)) {
            // The reader has applied the orientation and tags its rendering with the working space.
            if (!image->extractBitmap(*rendered, 1)) return nullptr;
            image->type_.clear();
            image->colorSpaceType_ = 0;
            return image;
        }
        source = ImageSource::createWithPath(path);
        if (!source) return nullptr;
        // A DNG the reader refuses (damaged, or data neither it nor LibRaw decodes): its preview,
        // or the ordinary readers; when neither decodes it, the reader's error says why.
        std::shared_ptr<PlatformImage> preview = image->isRawImage_ ? raw::embeddedPreview(*source) : nullptr;
        // The type comes from the name: the file's first image may be one the TIFF reader
        // decodes (a TIFF named .dng, a DNG's first-directory preview). The larger one serves.
        if (image->isRawImage_)
            if (auto first = firstImageAsTIFF(*source);
                first && (!preview || first->width * first->height > preview->width * preview->height))
                preview = std::move(first);
        auto decoded = image->isRawImage_ && !preview
                           ? nullptr
                           : decodeWithImageIO(std::move(source), std::move(prepared), image, std::move(preview));
        if (!decoded && error) *error = dngError;
        return decoded;
    } else if (image->isRawImage_) {
        GWError refusal;  // why the RAW decoder refused the file, when it said
        if (isEligibleForRawDecoder(path, prepared)) {
            bool opened = false;
            auto decoded = raw::decodeRAW(path, image, sourceProperties, progressCallback, opened, &refusal);
            if (decoded) decoded->pixelsAreRawDecode = decoded->rawPixels != nullptr;
            if (opened) {
                if (error) *error = refusal;
                return decoded;
            }
            GWLOG(kGWLogLevelInfo, "the RAW decoder refuses %s: decoding its embedded preview", path.c_str());
        } else {
            GWLOG(kGWLogLevelInfo, "%s is listed for the ordinary readers: decoding its embedded preview",
                  path.c_str());
        }
        // The ordinary readers have no camera RAW pixels: the camera's own preview stands in.
        if (checkForUnsupportedLibrawFormat(*source)) {
            auto preview = raw::embeddedPreview(*source);
            if (!preview) {
                GWLOG(kGWLogLevelError, "%s has no embedded preview either", path.c_str());
                if (refusal.description.empty())
                    setDecodeFailure(error, path, "the RAW decoder does not take it and it has no embedded preview");
                else if (error)
                    *error = refusal;
                return nullptr;
            }
            return decodeWithImageIO(std::move(source), std::move(prepared), image, std::move(preview), error);
        }
    }
    return decodeWithImageIO(std::move(source), std::move(prepared), image, nullptr, error);
}

std::shared_ptr<GWImage> GWImage::initWithData(std::vector<uint8_t> data) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::decodeData(*workers, std::move(data));
    return initWithDataInProcess(std::move(data));
}

std::shared_ptr<GWImage> GWImage::initWithDataInProcess(std::vector<uint8_t> data) {
    auto source = ImageSource::createWithData(std::move(data));
    std::shared_ptr<GWImage> image(new GWImage());
    Value prepared = ExtractProperties(source->properties());
    image->imageProperties_ = prepared;
    image->exifData_ = ExtractTechnnicalInfo(prepared);
    // DNG bytes are not given to LibRaw: the DNG reader checks their blocks first, on files.
    if (checkForUnsupportedLibrawFormat(*source) && source->type() != ImageType::kDNG) {
        image->isRawImage_ = true;
        bool opened = false;
        auto decoded = raw::decodeRAWData(source->bytes(), image, opened);
        if (decoded) decoded->pixelsAreRawDecode = decoded->rawPixels != nullptr;
        if (opened) return decoded;
    }
    return decodeWithImageIO(std::move(source), std::move(prepared), image);
}

std::shared_ptr<GWImage> GWImage::decodeWithImageIO(std::unique_ptr<ImageSource> source, Value prepared,
                                                    std::shared_ptr<GWImage> image,
                                                    std::shared_ptr<PlatformImage> bitmap, GWError* error) {
    const Value& properties = source->properties();
    const std::filesystem::path path = source->path();
    const double width = bitmap ? double(bitmap->width) : properties[ImageProperty::kPixelWidth].toDouble();
    const double height = bitmap ? double(bitmap->height) : properties[ImageProperty::kPixelHeight].toDouble();
    if (!ordinaryDecodeFits(path, width, height, error)) return nullptr;
    // The pixel orientation: the TIFF dictionary's, else the top-level one.
    const Value& tiffOrientation = properties[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFOrientation];
    const int32_t orientation = int32_t(
        tiffOrientation.isNull() ? properties[ImageProperty::kOrientation].toInt() : tiffOrientation.toInt());
    WorkingSpaceConverter converter;
    converter.convertsFinalPixels(orientationTurnsNothing(orientation));
    GWError codecError;
    if (bitmap) {
        if (!converter.begin(*bitmap)) {
            setDecodeFailure(error, path, converter.why());
            return nullptr;
        }
        converter.consumeBand(bitmap, 0);
    } else if (!source->decodeBands(converter, &codecError)) {
        setDecodeFailure(error, path, converter.why().empty() ? codecError.description : converter.why());
        return nullptr;
    }
    PixelBuffer pixels = converter.finish();
    if (!pixels) {
        setDecodeFailure(error, path, converter.why());
        return nullptr;
    }
    prepared[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFSoftware] = softwareName();
    image->imageProperties_ = std::move(prepared);
    image->colorSpaceType_ = colorSpaceTypeOf(converter.format());
    image->type_ = source->type();
    source.reset();
    if (!image->adoptPixels(converter.format(), std::move(pixels), orientation)) {
        setDecodeFailure(error, path, "there is no memory to turn its pixels upright");
        return nullptr;
    }
    return image;
}

bool GWImage::extractBitmap(const PlatformImage& bitmap, int32_t orientation) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || !bitmap.pixels) return false;
    WorkingSpaceConverter converter;
    converter.convertsFinalPixels(orientationTurnsNothing(orientation));
    if (!converter.begin(bitmap)) return false;
    // The caller keeps the bitmap alive until finish() returns.
    converter.consumeBand(std::shared_ptr<const PlatformImage>(std::shared_ptr<void>(), &bitmap), 0);
    PixelBuffer pixels = converter.finish();
    return pixels && adoptPixels(bitmap, std::move(pixels), orientation);
}

bool GWImage::adoptPixels(const PlatformImage& format, PixelBuffer pixels, int32_t orientation) {
    int64_t width = format.width, height = format.height;
    camData_ = neutralCamData();
    colorSpace = ColorProfile::working();
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    originalAlphaInfo = format.alphaInfo;
    originalColorSpace = sourceProfile(format);
    originalBitsPerComponent_ = format.bitsPerComponent;
    setExportDepth(format.bitsPerComponent);
    if (!orientationTurnsNothing(orientation)) noteConvertedPixels(pixels.get(), 0, 0);  // they change
    if (!applyOrientationARGBFFFF(pixels, width, height, orientation)) return false;
    imageWidth_ = uint64_t(width);
    imageHeight_ = uint64_t(height);
    bytesPerRow_ = imageWidth_ * 16;
    data_ = std::move(pixels);
    return true;
}

bool GWImage::canOpenImageAtURL(const std::filesystem::path& path, GWError* error) {
    if (auto* workers = DecodeWorkerPool::shared()) return decodeRequests::canOpen(*workers, path, error);
    return canOpenImageAtURLInProcess(path, error);
}

bool GWImage::canOpenImageAtURLInProcess(const std::filesystem::path& path, GWError* error) {
    auto source = ImageSource::createWithPath(path);
    Value prepared = source ? ExtractProperties(source->properties()) : Value();
    if (!source || prepared.isNull()) {
        if (error) *error = unavailableSourceError(source ? source->headerRefusal() : std::string());
        return false;
    }
    bool isRaw = isExceptional(extensionOf(path)) || checkForUnsupportedLibrawFormat(*source);
    // The RAW decoder is tried as the decode would: LibRaw opens the file and its frame is
    // checked, without unpacking it; a file it refuses may still open as its preview.
    const bool dng = source->type() == ImageType::kDNG;  // the DNG reader's own checks come at the decode
    if (isRaw && isEligibleForRawDecoder(path, prepared) && (dng || raw::canDecodeRAW(path, false, error))) return true;
    // A RAW file the decoder is steered away from opens as its embedded preview.
    if (checkForUnsupportedLibrawFormat(*source)) return raw::embeddedPreview(*source) != nullptr;
    // A photo the decode would refuse for the memory is refused here the same way, before
    // the codec runs: its coefficients alone may take more than the room there is.
    const Value& properties = source->properties();
    if (!ordinaryDecodeFits(path, properties[ImageProperty::kPixelWidth].toDouble(),
                            properties[ImageProperty::kPixelHeight].toDouble(), error))
        return false;
    // The whole first image must decode (a header alone passes a cut file); its bands are
    // dropped as they come, so the check holds no image in memory.
    DiscardingSink sink;
    if (source->decodeBands(sink)) return true;
    if (error) *error = damagedSourceError();
    return false;
}

}  // namespace gw
