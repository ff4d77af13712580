#pragma once
// DNG and camera RAW tests on file paths, and whether the RAW decoder takes a file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/image_source.h"

namespace gw::RawFiles {

// Lower-cased extension equals "dng".
bool isDNG(const std::filesystem::path& path);
// Lower-cased extension in exceptionalImageTypes(), or the source's type contains "raw".
bool isRAW(const std::filesystem::path& path);
// isRAW, not isDNG, and (a forced camera, or neither a skipped camera nor a skipped format).
bool canOpenViaLibRaw(const std::filesystem::path& path);
std::unique_ptr<ImageSource> imageSource(const std::filesystem::path& path);
// Properties of the first image, or null.
Value imageProperties(const std::filesystem::path& path);
// The "{TIFF}" model; empty when unknown.
std::string cameraModel(const std::filesystem::path& path);
// {"x3f", "kdc"}
const std::vector<std::string>& exceptionalImageTypes();

}  // namespace gw::RawFiles
