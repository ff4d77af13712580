// stack ARCHIVE PHOTO --out FILE.tif|.png: reads a layer controller's keyed archive (the
// layers, their masks and the crop), sets the photo, renders the stack at full size and
// writes it (16-bit working-space TIFF, or sRGB PNG). Prints the stack as JSON.
#include <cstdio>

#include "engine/GWLayerController.h"
#include "image/GWImage.h"
#include "look.h"
#include "platform/file_io.h"
#include "platform/queue.h"
#include "probe.h"

namespace gwprobe {
namespace {

// Returns 2 when a path is missing, 1 after a message on stderr when a step fails, and 0 once the
// image is written. The JSON is printed only after the write succeeded, so a failed run leaves
// stdout without a partial object.
int stack(const std::vector<std::string>& args) {
    std::string archive, photoPath, out;
    for (size_t i = 0; i < args.size(); ++i) {
        // The extra ++i consumes the value, so the output path is not also taken as the archive or
        // the photo.
        if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (archive.empty()) archive = args[i];
        else photoPath = args[i];
    }
    if (archive.empty() || photoPath.empty() || out.empty()) return 2;
    gw::GWRegisterEngineClasses();
    auto bytes = gw::readFile(archive, size_t{1} << 30);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s: %s\n", archive.c_str(), bytes.error().description.c_str());
        return 1;
    }
    auto controller = gw::KeyedUnarchiver::unarchivedObjectOfClass<gw::GWLayerController>(*bytes);
    if (!controller) {
        std::fprintf(stderr, "not a layer stack: %s\n", controller.error().description.c_str());
        return 1;
    }
    auto photo = gw::GWImage::imageWithPath(photoPath);
    if (!photo) {
        std::fprintf(stderr, "cannot decode %s\n", photoPath.c_str());
        return 1;
    }
    auto& c = **controller;
    // Turned off before setImage, so that setting the photo already happens with notifications
    // disabled.
    c.setShouldPostNotifications(false);
    c.setImage(photo);
    gw::GWImagePtr result;
    gw::GWError error;
    // result is dereferenced further down only because a false return leaves here first.
    if (!c.getFullsizeOutputImage(&result, &error)) {
        std::fprintf(stderr, "render failed: %s\n", error.description.c_str());
        return 1;
    }
    // Without a dot find_last_of gives npos, and npos + 1 wraps to 0, so ext becomes the whole
    // name and the TIFF branch is taken. The comparison is case-sensitive: "a.png" gives a PNG,
    // "a.PNG" a TIFF.
    const std::string ext = out.substr(out.find_last_of('.') + 1);
    const bool written = ext == "png" ? writePNG(out, toSRGB(*result)) : writeTIFF16(out, *result);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("{\"out\": \"%s\", \"width\": %llu, \"height\": %llu, \"layers\": [", jsonEscape(out).c_str(),
                (unsigned long long)result->imageWidth(), (unsigned long long)result->imageHeight());
    const auto& layers = c.layers();
    for (size_t i = 0; i < layers.size(); ++i)
        std::printf("%s{\"name\": \"%s\", \"enabled\": %s, \"useOriginalSource\": %s, \"blendMode\": %d, \"mask\": %s}",
                    i ? ", " : "", jsonEscape(layers[i]->name()).c_str(), layers[i]->enabled() ? "true" : "false",
                    layers[i]->useOriginalSource() ? "true" : "false", layers[i]->blendMode(),
                    layers[i]->currentMask() ? "true" : "false");
    std::printf("]}\n");
    // Drained before the return, while the controller, photo and result are still alive for
    // whatever is queued.
    gw::mainQueue().drain();
    return 0;
}

Registration r("stack", "stack ARCHIVE PHOTO --out FILE.tif|.png", stack);

}  // namespace
}  // namespace gwprobe
