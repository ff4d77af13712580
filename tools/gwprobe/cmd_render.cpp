// render FILE --params values.json [--faces detect] --out FILE [--size WxH]: builds the
// layer as the processing operation does (group list by camera record, values, cache
// policy 2), renders, writes the result and prints what ran as JSON. --faces detect finds
// the faces with the dlib model on the detection copy and prints their boxes.
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/GWLayer.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "image/faces/face_detection_copy.h"
#include "probe.h"

namespace gwprobe {
namespace {

// A flat JSON object of identifier -> number.
bool readValues(const std::string& path, gw::GWParametersValues& values) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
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
        if (end == text.c_str() + colon + 1) return false;
        values[text.substr(q + 1, q2 - q - 1)] = v;
        i = static_cast<size_t>(end - text.c_str());
    }
    return true;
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
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = uint16_t(std::clamp(px[x * 4 + 1 + c], 0.0f, 1.0f) * 65535.0f + 0.5f);
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

int render(const std::vector<std::string>& args) {
    std::string input, paramsPath, out;
    bool detectFaces = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--params" && i + 1 < args.size()) paramsPath = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--faces" && i + 1 < args.size() && args[i + 1] == "detect") detectFaces = ++i > 0;
        else if ((args[i] == "--faces" || args[i] == "--size") && i + 1 < args.size()) {
            std::fprintf(stderr, "%s is not available yet\n", args[i].c_str());
            return 2;
        } else input = args[i];
    }
    if (input.empty() || out.empty()) return 2;
    gw::GWParametersValues values;
    if (!paramsPath.empty() && !readValues(paramsPath, values)) {
        std::fprintf(stderr, "cannot read %s\n", paramsPath.c_str());
        return 1;
    }
    auto image = gw::GWImage::imageWithPath(input);
    if (!image) {
        std::fprintf(stderr, "cannot decode %s\n", input.c_str());
        return 1;
    }
    const gw::Size size{double(image->imageWidth()), double(image->imageHeight())};
    auto layer = gw::GWLayer::quenmoreLayer(image->camData());
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(image->camData());
    layer->configureWithSize(size);
    layer->setCachePolicy(2);
    layer->updateParametersWithParametersValues(values);
    gw::GWFaceArray faces;
    if (detectFaces) {
        dlib_init(dlib_shape_predictor_path().c_str());
        const int w = int(image->imageWidth()), h = int(image->imageHeight());
        const auto copy = gw::faces::reduceForDetection(image->data(), w, h);
        if (!dlib_wait_until_loaded()) {
            std::fprintf(stderr, "cannot load the face models\n");
            return 1;
        }
        for (gw::GWFace& f : gw::GWFace::detectFacesFromPixels(copy.pixels.data(), copy.width, copy.height, w, h))
            faces.push_back(std::make_shared<gw::GWFace>(std::move(f)));
    }
    layer->setInputImage(image, image, size, gw::Rect{{0, 0}, size}, nullptr, faces);
    layer->prepareForProcess();
    std::map<size_t, double> groupMs;
    std::vector<std::pair<size_t, std::string>> ran;
    layer->renderTrace = [&](size_t g, const gw::GWEffect& e, double ms) {
        groupMs[g] += ms;
        ran.emplace_back(g, e.className());
    };
    const auto start = std::chrono::steady_clock::now();
    gw::GWImagePtr result;
    const bool ok = layer->getOutputImage(&result, nullptr);
    const double totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !result) {
        std::fprintf(stderr, "render failed\n");
        return 1;
    }
    const std::string ext = out.substr(out.find_last_of('.') + 1);
    if (ext != "tif" && ext != "tiff") {
        std::fprintf(stderr, "only .tif output is available yet\n");
        return 2;
    }
    if (!writeTIFF16(out, *result)) return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"width\": %llu, \"height\": %llu, \"groups\": [", (unsigned long long)result->imageWidth(),
                (unsigned long long)result->imageHeight());
    for (size_t g = 0; g < layer->groups().size(); ++g) {
        std::printf("%s{\"group\": \"%s\", \"ms\": %.3f, \"effects\": [", g ? ", " : "",
                    jsonEscape(layer->groups()[g]->identifier()).c_str(), groupMs.count(g) ? groupMs[g] : 0.0);
        bool first = true;
        for (auto& [gi, name] : ran)
            if (gi == g) {
                std::printf("%s\"%s\"", first ? "" : ", ", jsonEscape(name).c_str());
                first = false;
            }
        std::printf("]}");
    }
    std::printf("], \"faces\": [");
    for (size_t f = 0; f < faces.size(); ++f) {
        const gw::Rect box = faces[f]->getAABB();
        std::printf("%s[%.0f, %.0f, %.0f, %.0f]", f ? ", " : "", box.origin.x, box.origin.y, box.size.width, box.size.height);
    }
    std::printf("], \"renderMs\": %.3f, \"peakMemoryMB\": %.1f}\n", totalMs, usage.ru_maxrss / 1024.0);
    return 0;
}

Registration r("render", "render FILE --params values.json [--faces detect] --out FILE.tif", render);

}  // namespace
}  // namespace gwprobe
