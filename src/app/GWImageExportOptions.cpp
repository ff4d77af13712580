/*
 * Bundles the settings for writing an image file and prints them as one line of text for logs.
 */
#include "app/GWImageExportOptions.h"

#include <cstdio>

#include "platform/imaging/image_destination.h"

namespace gw {

GWImageExportOptions GWImageExportOptions::defaultOptions() {
    Value params = ValueDictionary{};
    params["Depth"] = int64_t{8};
    params[ImageDestinationProperty::kLossyCompressionQuality] = 0.85;
    params["{TIFF}"][ImageDestinationProperty::kCompression] = int64_t{5};
    return imageExportOptionsWithDepth(8, ImageType::kJPEG, std::move(params));
}

GWImageExportOptions GWImageExportOptions::imageExportOptionsWithDepth(uint64_t depth, std::string type, Value params) {
    GWImageExportOptions options;
    options.depth = depth;
    options.type = std::move(type);
    // The depth is not copied into params here: defaultOptions puts "Depth" there itself, and
    // other callers must do likewise.
    options.paramsDic = std::move(params);
    return options;
}

std::string GWImageExportOptions::description() const {
    // Room enough: the fixed text takes 24 characters and a 64-bit address in hex at most 18.
    char base[64];
    std::snprintf(base, sizeof base, "<GWImageExportOptions: %p>", static_cast<const void*>(this));
    return std::string(base) + " depth: " + std::to_string(depth) + ", type: " + type + ", params: " + paramsDic.toJSON();
}

}  // namespace gw
