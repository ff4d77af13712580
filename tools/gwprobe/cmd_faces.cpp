// gwprobe faces FILE [--model PATH]: decodes FILE, detects faces on the reduced detection copy
// and prints every face's detector rectangle and 68 landmarks in full-image pixels, the skin
// lightness, and the detection time (model loading excluded).
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"
#include "probe.h"

namespace gwprobe {
namespace {

std::string optionalNumber(const std::optional<float>& v) {
    if (!v) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

int runFaces(const std::vector<std::string>& args) {
    std::string file, model = dlib_shape_predictor_path();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size())
            model = args[++i];
        else
            file = args[i];
    }
    if (file.empty()) throw std::runtime_error("missing image file");
    dlib_init(model.c_str());

    const std::shared_ptr<gw::GWImage> image = gw::GWImage::imageWithPath(file);
    if (!image || !image->data()) throw std::runtime_error("cannot decode " + file);
    const int width = static_cast<int>(image->imageWidth()), height = static_cast<int>(image->imageHeight());
    const gw::faces::DetectionCopy copy = gw::faces::reduceForDetection(image->data(), width, height);
    if (!dlib_wait_until_loaded()) throw std::runtime_error("cannot load the face models from " + model);

    const auto start = std::chrono::steady_clock::now();
    const std::vector<gw::GWFace> faces =
        gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, width, height);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::printf("{\"file\": \"%s\", \"width\": %d, \"height\": %d, \"detectionWidth\": %d, \"detectionHeight\": %d, "
                "\"detectionMs\": %.3f, \"faces\": [",
                jsonEscape(file).c_str(), width, height, copy.width, copy.height, ms);
    for (size_t f = 0; f < faces.size(); ++f) {
        const dlib_face_t& record = faces[f].face();
        // The detector's rectangle comes at detection scale; scaled like the landmarks.
        auto sx = [&](int x) { return static_cast<int>(int64_t{width} * x / copy.width); };
        auto sy = [&](int y) { return static_cast<int>(int64_t{height} * y / copy.height); };
        std::printf("%s\n  {\"rect\": [[%d, %d], [%d, %d]], \"minV\": %s, \"maxV\": %s, \"landmarks\": [", f ? "," : "",
                    sx(record.face[0].x), sy(record.face[0].y), sx(record.face[1].x), sy(record.face[1].y),
                    optionalNumber(faces[f].minV()).c_str(), optionalNumber(faces[f].maxV()).c_str());
        for (int i = 0; i < gw::GWFace::kLandmarkCount; ++i)
            std::printf("%s[%d, %d]", i ? ", " : "", record.points[i].x, record.points[i].y);
        std::printf("]}");
    }
    std::printf("%s]}\n", faces.empty() ? "" : "\n");
    return 0;
}

Registration faces("faces", "faces FILE [--model PATH]", runFaces);

}  // namespace
}  // namespace gwprobe
