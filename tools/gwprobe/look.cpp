/*
 * Carries a photo from disk through one processing layer to a PNG or TIFF file. loadPhoto decodes
 * the image, chooses its preset values and reduces it; renderImage combines image, values and
 * faces in layerForImage and asks that layer for its output. The preset manager is shared by the
 * whole process, and its camera model is set before each automatic lookup. Face detection starts
 * the model loading itself and waits for it, so an earlier call to startLoadingFaceModels only
 * saves time. Working images hold four floats per pixel with alpha first, and toSRGB and fromSRGB
 * convert to and from plain RGB.
 */
#include "look.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/GWSuperPresetManager.h"
#include "effects/GWEffectClasses.h"
#include "image/faces/GWFace.h"
#include "image/faces/dlib_face_detection.h"
#include "image/faces/face_detection_copy.h"
#include "platform/imaging/color_profile.h"

namespace gwprobe {

// A flat JSON object of identifier -> number.
bool readValues(const std::string& path, gw::GWParametersValues& values) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // This is a scan for quoted name, colon and number, not a full JSON parser. In {"a": 1, "b":
    // 2.5} strtod stops at the comma, and the search for the next quote resumes there. Escapes
    // inside names are not decoded.
    size_t i = text.find('{');
    if (i == std::string::npos) return false;
    while (true) {
        size_t q = text.find('"', i);
        if (q == std::string::npos) break;
        size_t q2 = text.find('"', q + 1);
        size_t colon = text.find(':', q2);
        if (q2 == std::string::npos || colon == std::string::npos) return false;
        char* end = nullptr;
        const double v = std::strtod(text.c_str() + colon + 1, &end);
        // strtod leaves end where it began when no number follows, so text, true or a nested
        // object as a value ends the read with false. Pairs stored before that point remain in
        // values.
        if (end == text.c_str() + colon + 1) return false;
        values[text.substr(q + 1, q2 - q - 1)] = v;
        i = static_cast<size_t>(end - text.c_str());
    }
    return true;
}


namespace {
// One manager for the process, as the application holds one.
const std::shared_ptr<gw::GWSuperPresetManager>& presetManager() {
    static const std::shared_ptr<gw::GWSuperPresetManager> manager = gw::GWSuperPresetManager::create();
    return manager;
}
}  // namespace

gw::GWParametersValues autoPresetValues(const std::string& path, const gw::GWImage& image, std::string* name) {
    const auto& manager = presetManager();
    const std::string model = image.cameraModel();
    // An empty model is passed as nullopt instead of being skipped, since the shared manager would
    // otherwise keep the model of the previous photo.
    manager->setCameraModel(model.empty() ? std::nullopt : std::optional<std::string>(model));
    // extension() includes the dot, so ".cr2" is passed on as "cr2". The empty case is handled
    // separately because substr(1) throws on an empty string.
    const std::string ext = std::filesystem::path(path).extension().string();
    auto preset = manager->superPresetForFileExtention(ext.empty() ? ext : ext.substr(1), image.isRawImage(),
                                                       image.isAppleMobileImage(), manager->faceAreaPercent());
    if (name) *name = preset ? preset->displayName() : "";
    return preset ? preset->properParametersValues() : gw::GWParametersValues{};
}

bool presetFileValues(const std::string& path, gw::GWParametersValues& values) {
    if (!std::filesystem::is_regular_file(path)) return false;
    auto preset = gw::GWSuperPreset::initWithPath(path);
    if (!preset) return false;
    values = preset->properParametersValues();
    return true;
}

bool loadPhoto(const std::string& path, size_t maxSide, Photo& photo) {
    auto decoded = gw::GWImage::imageWithPath(path);
    if (!decoded) return false;
    // The preset is chosen from the decoded image, before reduction, because a reduced image is
    // built from bare pixels and a size.
    photo.values = autoPresetValues(path, *decoded, &photo.preset);
    photo.image = reducedImage(decoded, maxSide);
    // reducedImage returns the same pointer when the photo is already small enough; the copy keeps
    // photo.image separate from the decoded image in that case too.
    if (photo.image == decoded) photo.image = decoded->copy();
    return true;
}

void startLoadingFaceModels() { dlib_init(dlib_shape_predictor_path().c_str()); }

void releaseFaceModels() { dlib_release_models(); }

bool detectFaces(const gw::GWImage& image, gw::GWFaceArray& faces) {
    startLoadingFaceModels();
    // The copy is made while the models may still load; detection waits for the landmark
    // model only when it finds a face.
    const int w = int(image.imageWidth()), h = int(image.imageHeight());
    const auto copy = gw::faces::reduceForDetection(image.data(), w, h);
    // Faces are appended, so the caller should pass an empty array. The original w and h go along
    // with the reduced copy's size, and facesForRender later measures the boxes against the full
    // image area.
    for (gw::GWFace& f : gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, w, h))
        faces.push_back(std::make_shared<gw::GWFace>(std::move(f)));
    // The wait decides the result: false means the models failed to load, while an image without
    // faces still gives true.
    return dlib_wait_until_loaded();
}

gw::GWLayerPtr layerForImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                             const gw::GWFaceArray& faces) {
    // Capturing by reference is fine because the other overload calls the function before it
    // returns.
    return layerForImage(image, values, [&faces] { return faces; });
}

gw::GWLayerPtr layerForImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                             const std::function<gw::GWFaceArray()>& faces) {
    gw::GWRegisterEffectClasses();
    const gw::Size size{double(image->imageWidth()), double(image->imageHeight())};
    auto layer = gw::GWLayer::quenmoreLayer(image->camData());
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(image->camData());
    layer->configureWithSize(size);
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues(values);
    // As the processing operation does: the whole image within 500 x 500, clamped, twice;
    // made on its own thread while the faces are found on this one.
    auto making = std::async(std::launch::async,
                             [&image] { return image->clampedGWImageConstrainedToSize(gw::Size{500, 500}); });
    // Faces are found here while the thumbnail is made, so get() below waits only for what is
    // left. If faces() throws, the destructor of the future still waits for the thread, which
    // keeps its reference to image valid.
    const gw::GWFaceArray found = faces();
    const auto thumbnail = making.get();
    // The image and the thumbnail receive the same faces. Preparation comes last, once values,
    // input and faces are in place.
    layer->setInputImage(image, image, size, gw::Rect{{0, 0}, size}, nullptr, found);
    if (thumbnail) layer->setThumbnail(thumbnail, thumbnail->copy(), size, found);
    layer->prepareForProcess();
    return layer;
}

bool facesForRender(const gw::GWImage& image, gw::GWFaceArray& faces) {
    if (!detectFaces(image, faces)) return false;
    const double area = double(image.imageWidth()) * double(image.imageHeight());
    double largest = 0;
    for (const auto& face : faces) {
        const gw::Rect box = face->getAABB();
        // The share is a fraction of the image area: a 600 x 800 box in a 4000 x 3000 image gives
        // 0.04. faceAreaPercent() is compared with it directly, so it has to be on the same 0..1
        // scale.
        largest = std::max(largest, box.width() * box.height() / area);
    }
    // The largest face decides for all: if it reaches the limit, smaller faces are kept as well.
    // The function still returns true after clearing, as the result reports only whether detection
    // could run.
    if (largest < presetManager()->faceAreaPercent()) faces.clear();
    return true;
}

gw::GWFaceArray facesForRender(const gw::GWImage& image) {
    gw::GWFaceArray faces;
    return facesForRender(image, faces) ? faces : gw::GWFaceArray{};
}

gw::GWImagePtr renderImage(const gw::GWImagePtr& image, const gw::GWParametersValues& values,
                           const gw::GWFaceArray* faces) {
    // A null pointer asks for detection, whereas a pointer to an empty array renders without faces
    // and skips it.
    auto layer = layerForImage(image, values, faces ? *faces : facesForRender(*image));
    gw::GWImagePtr result;
    return layer->getOutputImage(&result, nullptr) ? result : nullptr;
}

gw::GWImagePtr reducedImage(const gw::GWImagePtr& image, size_t maxSide) {
    const size_t w = image->imageWidth(), h = image->imageHeight();
    // Division rounded up, so the longer side cannot exceed maxSide, which must not be 0. For 6000
    // x 4000 and 1024 the factor is 6 and the result 1000 x 666; the 4 rows left over at the
    // bottom are dropped.
    const size_t factor = (std::max(w, h) + maxSide - 1) / maxSide;
    if (factor <= 1) return image;
    const size_t ow = w / factor, oh = h / factor;
    auto* out = static_cast<float*>(std::malloc(ow * oh * 4 * sizeof(float)));
    const float* in = image->data();
    // Each output value is the plain mean of a factor x factor block, alpha included.
    const float norm = 1.0f / float(factor * factor);
    for (size_t y = 0; y < oh; ++y)
        for (size_t x = 0; x < ow; ++x)
            for (size_t c = 0; c < 4; ++c) {
                float sum = 0;
                for (size_t dy = 0; dy < factor; ++dy)
                    for (size_t dx = 0; dx < factor; ++dx)
                        sum += in[((y * factor + dy) * w + x * factor + dx) * 4 + c];
                out[(y * ow + x) * 4 + c] = sum * norm;
            }
    auto reduced = gw::GWImage::initWithBuffer(out, int64_t(ow), int64_t(oh));
    return reduced;
}

namespace {
const gw::PixelLayout kARGB{gw::ColorModel::RGB, 4, gw::PixelLayout::Alpha::First};
const gw::PixelLayout kRGB{gw::ColorModel::RGB, 4, gw::PixelLayout::Alpha::None};
}  // namespace

RGBImage toSRGB(const gw::GWImage& image) {
    RGBImage out{image.imageWidth(), image.imageHeight(), {}};
    out.rgb.resize(out.width * out.height * 3);
    auto t = gw::ColorTransform::get(*gw::GWImage::imageColorSpace(), kARGB, *gw::ColorProfile::sRGB(), kRGB);
    // If no transform is available, the buffer keeps the zeros from resize and the result is
    // black.
    if (t) t->convert(image.data(), out.rgb.data(), out.width * out.height);
    // Working-space colours can fall outside sRGB; they are cut off here, so a trip through
    // fromSRGB does not bring them back.
    for (auto& v : out.rgb) v = std::clamp(v, 0.0f, 1.0f);
    return out;
}

gw::GWImagePtr fromSRGB(const RGBImage& image) {
    const size_t n = image.width * image.height;
    auto* buffer = static_cast<float*>(std::malloc(n * 4 * sizeof(float)));
    // The RGB source has no alpha to convert, so the first float of each pixel is made opaque
    // beforehand.
    for (size_t i = 0; i < n; ++i) buffer[i * 4] = 1.0f;
    auto t = gw::ColorTransform::get(*gw::ColorProfile::sRGB(), kRGB, *gw::GWImage::imageColorSpace(), kARGB);
    if (t) t->convert(image.rgb.data(), buffer, n);
    return gw::GWImage::initWithBuffer(buffer, int64_t(image.width), int64_t(image.height));
}

bool writePNG(const std::string& path, const RGBImage& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, which then returns non-zero, so later
    // write failures share this cleanup. The order of the tests ensures that png exists before its
    // jump buffer is used.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    std::vector<png_byte> row(image.width * 3);
    for (size_t y = 0; y < image.height; ++y) {
        // row.size() is both the samples per line and the stride in image.rgb. Adding 0.5 before
        // the cast rounds to nearest, so 0.5 is stored as 128.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = png_byte(std::clamp(image.rgb[y * row.size() + i], 0.0f, 1.0f) * 255.0f + 0.5f);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

std::vector<std::string> photoFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::string ext = entry.path().extension().string();
        // Lower case lets names such as "A.JPG" match the list.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        for (const char* known : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".cr2", ".dng", ".nef", ".webp"})
            if (ext == known) out.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

bool writeTIFF16(const std::string& path, const gw::GWImage& image) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const uint32_t w = uint32_t(image.imageWidth()), h = uint32_t(image.imageHeight());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<uint16_t> row(size_t(w) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y) {
        const float* px = image.data() + size_t(y) * w * 4;
        // The + 1 steps over alpha, so only the three colour samples are written. A value of 1.0
        // gives 65535.5, which the cast cuts to 65535, the largest the type holds.
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = uint16_t(std::clamp(px[x * 4 + 1 + c], 0.0f, 1.0f) * 65535.0f + 0.5f);
        // A negative return marks a failed line and ends the loop, but the file is still closed
        // before false is returned.
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace gwprobe
