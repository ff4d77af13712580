/*
 * Decides from a path whether an image is camera RAW and whether LibRaw should decode it. The
 * lower-cased extension is tested first, and the file itself is opened when that leaves the
 * question open. The decoder choice builds on the RAW and DNG tests, then on the camera model from
 * the file's TIFF properties, then on the lists in GWServiceUtils.
 */
#include "image/RawFiles.h"

#include <algorithm>
#include <cctype>

#include "image/GWDecodeRequests.h"
#include "image/GWImage.h"
#include "platform/services/GWServiceUtils.h"

namespace gw::RawFiles {
namespace {

// "IMG.X3F" gives "x3f", and a path without an extension gives "". The cast matters because
// tolower is undefined for negative char values.
std::string lowercaseExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

const std::vector<std::string>& exceptionalImageTypes() { return GWImage::exceptionalImageTypes(); }

bool isDNG(const std::filesystem::path& path) { return lowercaseExtension(path) == "dng"; }

bool isRAW(const std::filesystem::path& path) {
    const auto& types = exceptionalImageTypes();
    if (std::find(types.begin(), types.end(), lowercaseExtension(path)) != types.end()) return true;
    // Reached when the extension is not listed; a null source counts as not RAW.
    auto source = imageSource(path);
    return source && GWImage::checkForUnsupportedLibrawFormat(*source);
}

bool canOpenViaLibRaw(const std::filesystem::path& path) {
    if (!isRAW(path) || isDNG(path)) return false;
    const std::string model = cameraModel(path);
    // An unknown model is neither skipped nor forced.
    if (!model.empty() && GWServiceUtils::isLibrawForcedCamera(model)) return true;
    // A forced camera has already returned true, so it overrides both skip lists.
    const bool skippedCamera = !model.empty() && GWServiceUtils::isLibrawSkippedCamera(model);
    return !skippedCamera && !GWServiceUtils::isLibrawSkippedFormat(lowercaseExtension(path));
}

std::unique_ptr<ImageSource> imageSource(const std::filesystem::path& path) {
    return ImageSource::createWithPath(path);
}

Value imageProperties(const std::filesystem::path& path) { return readImageHeader(path).properties; }

std::string cameraModel(const std::filesystem::path& path) {
    const Value properties = imageProperties(path);
    const Value& model = properties[ImageProperty::kTIFFDictionary][ImageProperty::kTIFFModel];
    return model.isString() ? model.toString() : std::string();
}

}  // namespace gw::RawFiles
