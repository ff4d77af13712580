#pragma once
// The lists that steer camera RAW files between the RAW decoder and the ordinary readers.
// They are read from the bundle resource "LibrawLists.txt": one entry a line,
// "forced-camera MODEL", "skipped-camera MODEL" or "skipped-format EXTENSION"; '#' starts
// a comment. Missing resource: all lists empty.
#include <string>

namespace gw {

class GWServiceUtils {
public:
    // The prefix of the application-group identifier shared by the application and its
    // photo-library mode ("group"; the group is "<prefix>.<bundle identifier>", registered
    // at start with GWSRegUtils).
    static std::string containerIdentifier();
    static bool isLibrawForcedCamera(const std::string& model);
    static bool isLibrawSkippedCamera(const std::string& model);
    // extension in lower case, such as "raf"
    static bool isLibrawSkippedFormat(const std::string& extension);
    // Reads the resource again (tests, after the resource folders changed).
    static void reloadLists();
};

}  // namespace gw
