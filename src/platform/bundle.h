#pragma once
// The application's resources. Looked up, in order: the build tree's generated resources,
// the source tree's resources/ (when run from a build tree), share/glintwell beside the
// executable's prefix. Every resource lookup goes through here.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gw::Bundle {

// "name.type" (or "name" when type is empty) in the first resource folder that has it.
std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& subdirectory = {});
// Every file with the extension type in subdirectory, over all resource folders.
std::vector<std::filesystem::path> pathsForResources(const std::string& type, const std::string& subdirectory);
// The resource folders searched, most specific first.
std::vector<std::filesystem::path> resourceDirectories();
// Tests and tools put a folder in front of the list.
void addResourceDirectory(const std::filesystem::path& directory);

// The bundle identifier used in folder names and adjustment data.
inline constexpr const char* kBundleIdentifier = "com.kestrova.glintwell";

}  // namespace gw::Bundle
