// gwprobe faces FILE [--model PATH] [--working-space]: decodes FILE, detects faces on the
// reduced detection copy and prints every face's detector rectangle and 68 landmarks in
// full-image pixels, the skin lightness, and the detection time (model loading excluded).
// By default the file's own 8-bit colours are used, as dlib itself would read them (no colour
// management, no orientation); --working-space decodes like the application (GWImage).
#include <chrono>
#include <optional>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"
#include "platform/imaging/image_source.h"
#include "probe.h"

namespace gwprobe {
namespace {

// A missing value becomes the JSON word null, so the result goes into the output unquoted either
// way.
std::string optionalNumber(const std::optional<float>& v) {
    if (!v) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

struct Pixels {
    // Both decoders fill argb the same way: four floats a pixel in the order A, R, G, B, row after
    // row without padding, so pixel (x, y) starts at (y * width + x) * 4.
    int width = 0, height = 0;
    std::vector<float> argb;
};

// The file's 8-bit gray or RGB samples as ARGB k / 255; nothing for other layouts.
std::optional<Pixels> fileColours(const std::string& file) {
    // A file that cannot be opened or decoded ends up as a null bitmap and returns nothing here;
    // the caller then tries the working-space decoder, which reports the failure.
    const std::unique_ptr<gw::ImageSource> source = gw::ImageSource::createWithPath(file);
    const std::shared_ptr<gw::PlatformImage> bitmap = source ? source->createImage() : nullptr;
    if (!bitmap || bitmap->layout.bytesPerSample != 1 || bitmap->layout.model == gw::ColorModel::CMYK)
        return std::nullopt;
    const bool gray = bitmap->layout.model == gw::ColorModel::Monochrome;
    const int channels = bitmap->layout.channels();
    // With alpha first, the colour samples start one byte into each pixel. For four channels and x
    // = 2, s points at byte 2 * 4 + 1 = 9 of the row, the first colour sample of that pixel.
    const int first = bitmap->layout.alpha == gw::PixelLayout::Alpha::First ? 1 : 0;
    Pixels p{static_cast<int>(bitmap->width), static_cast<int>(bitmap->height), {}};
    p.argb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    for (int64_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = bitmap->row(y);
        for (int64_t x = 0; x < bitmap->width; ++x) {
            const uint8_t* s = row + x * channels + first;
            float* d = &p.argb[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4];
            // The file's own alpha is dropped and every pixel is opaque.
            d[0] = 1.0f;
            // Gray repeats its one sample in all three colours: a gray byte of 51 gives 51 / 255 =
            // 0.2 for R, G and B.
            for (int c = 0; c < 3; ++c) d[1 + c] = s[gray ? 0 : c] / 255.0f;
        }
    }
    return p;
}

Pixels workingSpaceColours(const std::string& file) {
    const std::shared_ptr<gw::GWImage> image = gw::GWImage::imageWithPath(file);
    // There is no further decoder to fall back on, so failure throws here instead of returning
    // nothing as fileColours does.
    if (!image || !image->data()) throw std::runtime_error("cannot decode " + file);
    Pixels p{static_cast<int>(image->imageWidth()), static_cast<int>(image->imageHeight()), {}};
    // The samples are copied because the image is held only by this function, while the result has
    // to outlive it.
    p.argb.assign(image->data(), image->data() + static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    return p;
}

int runFaces(const std::vector<std::string>& args) {
    std::string file, model = dlib_shape_predictor_path();
    bool workingSpace = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size())
            model = args[++i];
        else if (args[i] == "--working-space")
            workingSpace = true;
        else
            file = args[i];
    }
    // An argument that matches no option is taken as the file, and the last such argument wins.
    if (file.empty()) throw std::runtime_error("missing image file");
    dlib_init(model.c_str());

    // An empty result means the working-space decoder is used, whether the option asked for it or
    // fileColours could not handle the file.
    std::optional<Pixels> pixels = workingSpace ? std::nullopt : fileColours(file);
    // The label has to be chosen before the next line fills pixels; after it, the test would be
    // true in both cases. The output thus names the colours really used, even after a fallback.
    const char* colours = pixels ? "file" : "working space";
    if (!pixels) pixels = workingSpaceColours(file);
    const int width = pixels->width, height = pixels->height;
    const gw::faces::DetectionCopy copy = gw::faces::reduceForDetection(pixels->argb.data(), width, height);
    // Waiting before the clock starts keeps any rest of the model loading out of detectionMs. The
    // decoding and the reduction above are outside the measured span too.
    if (!dlib_wait_until_loaded()) throw std::runtime_error("cannot load the face models from " + model);

    const auto start = std::chrono::steady_clock::now();
    // The detector gets the reduced pixels together with the full size, so that it can give the
    // landmarks in full-image pixels; they are printed below unscaled.
    const std::vector<gw::GWFace> faces =
        gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, width, height);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::printf("{\"file\": \"%s\", \"colours\": \"%s\", \"width\": %d, \"height\": %d, \"detectionWidth\": %d, "
                "\"detectionHeight\": %d, \"detectionMs\": %.3f, \"faces\": [",
                jsonEscape(file).c_str(), colours, width, height, copy.width, copy.height, ms);
    for (size_t f = 0; f < faces.size(); ++f) {
        const dlib_face_t& record = faces[f].face();
        // The detector's rectangle comes at detection scale; scaled like the landmarks.
        auto sx = [&](int x) { return static_cast<int>(int64_t{width} * x / copy.width); };
        // The 64-bit product avoids int overflow, and multiplying before dividing keeps the
        // precision. With height 3000 and copy.height 750, y = 101 gives 303000 / 750 = 404.
        auto sy = [&](int y) { return static_cast<int>(int64_t{height} * y / copy.height); };
        std::printf("%s\n  {\"rect\": [[%d, %d], [%d, %d]], \"minV\": %s, \"maxV\": %s, \"landmarks\": [", f ? "," : "",
                    sx(record.face[0].x), sy(record.face[0].y), sx(record.face[1].x), sy(record.face[1].y),
                    optionalNumber(faces[f].minV()).c_str(), optionalNumber(faces[f].maxV()).c_str());
        for (int i = 0; i < gw::GWFace::kLandmarkCount; ++i)
            std::printf("%s[%d, %d]", i ? ", " : "", record.points[i].x, record.points[i].y);
        std::printf("]}");
    }
    // With no faces the array closes on the same line, as [].
    std::printf("%s]}\n", faces.empty() ? "" : "\n");
    return 0;
}

Registration faces("faces", "faces FILE [--model PATH] [--working-space]", runFaces);

}  // namespace
}  // namespace gwprobe
