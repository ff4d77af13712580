// render FILE [--preset auto|FILE.gwsp] [--params values.json] [--faces detect|auto|none] --out FILE
// [--size WxH]: builds the layer as the processing operation does (group list by camera
// record, values, cache policy 2), renders, writes the result and prints what ran as JSON,
// with the milliseconds of each phase of the whole job (decode, faces, render, export).
// The preset's values come first; the values file overrides them. Faces are found with the
// dlib model on the detection copy: detect hands every face to the layer, auto those the
// application would (all when the largest covers the presets' face-area share, else none);
// auto is the default with --preset auto, none otherwise; the detection runs beside the
// making of the layer's thumbnail, and facesMs is its own time. --trace-memory prints to
// stderr the peak resident memory during each effect and during the export.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "engine/GWLayer.h"
#include "image/GWImage.h"
#include "look.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/large_buffer.h"
#include "probe.h"

namespace gwprobe {
namespace {

// Peak resident megabytes since the last reset; the reset makes each step's own peak visible.
// Blocks kept for reuse count as resident, so the live figure leaves them out.
void traceMemory(const char* step) {
    double peak = 0, now = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmRSS:", 0) == 0) now = std::atof(line.c_str() + 6) / 1024.0;
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    std::fprintf(stderr, "%-36s peak %7.1f MB, after %7.1f MB, live %7.1f MB\n", step, peak, now,
                 now - double(gw::keptLargeBufferBytes()) / (1 << 20));
}

int render(const std::vector<std::string>& args) {
    std::string input, paramsPath, out, presetArg;
    std::string facesArg;
    bool tracing = false;
    std::string sizeArg;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--params" && i + 1 < args.size()) paramsPath = args[++i];
        else if (args[i] == "--preset" && i + 1 < args.size()) presetArg = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--faces" && i + 1 < args.size()) facesArg = args[++i];
        else if (args[i] == "--size" && i + 1 < args.size()) sizeArg = args[++i];
        else if (args[i] == "--trace-memory") tracing = true;
        else input = args[i];
    }
    if (facesArg.empty()) facesArg = presetArg == "auto" ? "auto" : "none";
    if (input.empty() || out.empty() || (facesArg != "detect" && facesArg != "auto" && facesArg != "none")) return 2;
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    // The face models load on their own thread while the photo decodes.
    if (facesArg != "none") startLoadingFaceModels();
    auto phaseStart = Clock::now();
    auto image = gw::GWImage::imageWithPath(input);
    if (!image) {
        std::fprintf(stderr, "cannot decode %s\n", input.c_str());
        return 1;
    }
    if (!sizeArg.empty()) {
        double w = 0, h = 0;
        if (std::sscanf(sizeArg.c_str(), "%lfx%lf", &w, &h) != 2 || !(w >= 1 && h >= 1)) {
            std::fprintf(stderr, "--size wants WxH\n");
            return 2;
        }
        // Like a preview: the photo fitted into the box, never enlarged.
        if (w < double(image->imageWidth()) || h < double(image->imageHeight()))
            image = image->GWImageConstrainedToSize(gw::Size{w, h});
        if (!image) {
            std::fprintf(stderr, "cannot scale to %s\n", sizeArg.c_str());
            return 1;
        }
    }
    const double decodeMs = msSince(phaseStart);
    // The JPEG export's colour transforms are made beside the analysis and the render.
    std::future<void> exportPrepared;
    if (const std::string ext = out.substr(out.find_last_of('.') + 1); ext == "jpg" || ext == "jpeg")
        exportPrepared = std::async(std::launch::async, [depth = image->exportDepth()] {
            gw::prepareConvertedCGImage(uint64_t(depth), *gw::GWImage::imageColorSpace(),
                                        *gw::GWImage::exportColorSpace(1));
        });
    gw::GWParametersValues values;
    std::string presetName;
    if (presetArg == "auto") {
        values = autoPresetValues(input, *image, &presetName);
    } else if (!presetArg.empty()) {
        if (!presetFileValues(presetArg, values)) {
            std::fprintf(stderr, "cannot read preset %s\n", presetArg.c_str());
            return 1;
        }
        presetName = presetArg;
    }
    gw::GWParametersValues overrides;
    if (!paramsPath.empty() && !readValues(paramsPath, overrides)) {
        std::fprintf(stderr, "cannot read %s\n", paramsPath.c_str());
        return 1;
    }
    for (const auto& [id, v] : overrides) values[id] = v;
    // Face detection needs only the decoded photo: it runs while the layer's thumbnail is
    // made, and the layer takes the faces once both are done.
    gw::GWFaceArray faces;
    double facesMs = 0;
    bool modelsLoaded = true;
    auto layer = layerForImage(image, values, [&] {
        if (facesArg == "none") return faces;
        const auto start = Clock::now();
        modelsLoaded = facesArg == "detect" ? detectFaces(*image, faces) : facesForRender(*image, faces);
        releaseFaceModels();
        facesMs = msSince(start);
        return faces;
    });
    if (!modelsLoaded) {
        std::fprintf(stderr, "cannot load the face models\n");
        return 1;
    }
    std::map<size_t, double> groupMs;
    std::vector<std::pair<size_t, std::string>> ran;
    layer->renderTrace = [&](size_t g, const gw::GWEffect& e, double ms) {
        groupMs[g] += ms;
        ran.emplace_back(g, e.className());
        if (tracing) traceMemory(e.className().c_str());
    };
    if (tracing) traceMemory("(decode and analysis)");
    phaseStart = Clock::now();
    gw::GWImagePtr result;
    const bool ok = layer->getOutputImage(&result, nullptr);
    const double renderMs = msSince(phaseStart);
    if (!ok || !result) {
        std::fprintf(stderr, "render failed\n");
        return 1;
    }
    // What ran, noted before the export: the layer, and with it the decoded photo, goes first.
    std::string groupsJSON;
    for (size_t g = 0; g < layer->groups().size(); ++g) {
        groupsJSON += g ? ", " : "";
        groupsJSON += "{\"group\": \"" + jsonEscape(layer->groups()[g]->identifier()) + "\", \"ms\": ";
        groupsJSON += std::to_string(groupMs.count(g) ? groupMs[g] : 0.0) + ", \"effects\": [";
        bool first = true;
        for (auto& [gi, name] : ran)
            if (gi == g) {
                groupsJSON += (first ? "\"" : ", \"") + jsonEscape(name) + "\"";
                first = false;
            }
        groupsJSON += "]}";
    }
    const size_t faceCount = faces.size();
    const uint64_t width = result->imageWidth(), height = result->imageHeight();
    layer.reset();
    faces.clear();
    image.reset();
    phaseStart = Clock::now();
    const std::string ext = out.substr(out.find_last_of('.') + 1);
    if (ext == "png") {
        if (!writePNG(out, toSRGB(*result))) return 1;
    } else if (ext == "jpg" || ext == "jpeg") {
        exportPrepared.wait();
        auto bitmap = result->newCGImageForExportWithColorspace(1);
        std::string why;
        const auto bytes = bitmap ? gw::encodeJPEG(*bitmap, 85, why) : std::vector<uint8_t>{};
        std::FILE* f = bytes.empty() ? nullptr : std::fopen(out.c_str(), "wb");
        const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f) std::fclose(f);
        if (!written) {
            std::fprintf(stderr, "cannot write %s %s\n", out.c_str(), why.c_str());
            return 1;
        }
    } else if (!writeTIFF16(out, *result)) {
        return 1;
    }
    const double exportMs = msSince(phaseStart);
    if (tracing) traceMemory("(export)");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"preset\": \"%s\", \"width\": %llu, \"height\": %llu, \"groups\": [%s", jsonEscape(presetName).c_str(),
                (unsigned long long)width, (unsigned long long)height, groupsJSON.c_str());
    std::printf("], \"faces\": %zu, \"decodeMs\": %.3f, \"facesMs\": %.3f, \"renderMs\": %.3f, \"exportMs\": %.3f, "
                "\"peakMemoryMB\": %.1f}\n",
                faceCount, decodeMs, facesMs, renderMs, exportMs, usage.ru_maxrss / 1024.0);
    return 0;
}

Registration r("render", "render FILE [--preset auto|FILE.gwsp] [--params values.json] [--faces detect|auto|none] [--size WxH] [--trace-memory] --out FILE.tif|.png|.jpg", render);

}  // namespace
}  // namespace gwprobe
