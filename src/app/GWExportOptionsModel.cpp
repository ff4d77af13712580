/*
 * Keeps the choices of the export options as one property dictionary plus the chosen type, and
 * hands them out as a finished dictionary for the image writer. The constructor settles a starting
 * state by calling the same setters a later change goes through, so type and compression follow
 * one path. The setters write into the shared properties at once, while depth is left out of them
 * and worked out from the type when imageProperties is called.
 */
#include "app/GWExportOptionsModel.h"

#include <algorithm>

#include "platform/imaging/image_destination.h"

namespace gw {
namespace {
constexpr double kInitialQuality = 0.85;
}

// Metadata that is not a dictionary is replaced by an empty one, because the lines below store
// entries by key.
GWExportOptionsModel::GWExportOptionsModel(Value metadata, int32_t colorSpace, std::optional<std::string> saveType,
                                           uint64_t depth, UserDefaults& defaults)
    : properties_(metadata.isDictionary() ? std::move(metadata) : Value(ValueDictionary{})),
      colorSpace_(colorSpace),
      depthItem_(depth == 8 ? 0 : 1),
      defaults_(defaults) {
    // Overwrites a quality the metadata may carry, so each model starts at 0.85.
    properties_[ImageDestinationProperty::kLossyCompressionQuality] = kInitialQuality;
    const auto offered = offeredTypes();
    std::string type = saveType ? *saveType : defaults_.stringForKey(kPreviousExportImageTypeKey);
    // Applies to a passed saveType as well as to a remembered one: an excluded type such as
    // "com.compuserve.gif" ends up as JPEG.
    if (std::find(offered.begin(), offered.end(), type) == offered.end()) type = ImageType::kJPEG;
    // Goes through setType, so constructing a model already stores the resulting type as the
    // remembered one.
    setType(type);
    setCompressionItem(1);
}

std::vector<std::string> GWExportOptionsModel::offeredTypes() {
    std::vector<std::string> types;
    const auto& excluded = excludedTypes();
    // The identifier is compared before it is moved into the result; the order of the writer's
    // list is kept.
    for (auto& t : ImageDestination::typeIdentifiers())
        if (std::find(excluded.begin(), excluded.end(), t) == excluded.end()) types.push_back(std::move(t));
    return types;
}

const std::vector<std::string>& GWExportOptionsModel::excludedTypes() {
    static const std::vector<std::string> kExcluded = {
        "com.compuserve.gif", "com.apple.icns",   "com.sgi.sgi-image", "com.microsoft.ico",
        "public.pbm",         "public.pvr",       "com.apple.rjpeg",   "com.microsoft.bmp",
        "com.truevision.tga-image", "org.khronos.astc", "org.khronos.ktx", "com.ilm.openexr-image",
        "com.microsoft.dds",  "com.apple.atx"};
    return kExcluded;
}

const std::vector<GWExportOptionsModel::CompressionItem>& GWExportOptionsModel::compressionItems() {
    static const std::vector<CompressionItem> kItems = {{"None", 1}, {"LZW", 5}};
    return kItems;
}

void GWExportOptionsModel::setType(const std::string& type) {
    type_ = type;
    defaults_.setString(kPreviousExportImageTypeKey, type);
}

uint64_t GWExportOptionsModel::depth() const {
    return type_ == ImageType::kTIFF || type_ == ImageType::kJPEG2000 ? 16 : 8;
}

void GWExportOptionsModel::setCompressionItem(int item) {
    // An index outside the list is pulled to its nearest end: -1 gives item 0 (tag 1), 7 gives
    // item 1 (tag 5).
    compressionItem_ = std::clamp(item, 0, int(compressionItems().size()) - 1);
    properties_["{TIFF}"][ImageDestinationProperty::kCompression] = compressionItems()[size_t(compressionItem_)].tag;
}

double GWExportOptionsModel::quality() const {
    // Falls back to the initial quality when the stored value does not convert to a number.
    return properties_[ImageDestinationProperty::kLossyCompressionQuality].toDouble(kInitialQuality);
}

void GWExportOptionsModel::setQuality(double quality) {
    properties_[ImageDestinationProperty::kLossyCompressionQuality] = std::clamp(quality, 0.0, 1.0);
}

Value GWExportOptionsModel::imageProperties() const {
    // Works on a copy, so "Depth" stays out of the stored properties and cannot go stale when the
    // type changes: TIFF gives 16 here, a later switch to JPEG gives 8.
    Value properties = properties_;
    properties["Depth"] = int64_t(depth());
    return properties;
}

}  // namespace gw
