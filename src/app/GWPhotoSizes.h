#pragma once
// The pixel sizes the photos' headers gave when a check read them off the GUI thread. The
// screens size windows and estimate processing times from here: memory only, never the file.
#include <string>

#include "platform/geometry.h"

namespace gw {

class GWPhotoSizes {
public:
    // Reads the photo's header (off the GUI thread) and remembers the size it gives; (0, 0)
    // when the file is unreadable.
    static Size readSizeForPath(const std::string& path);
    // The size the last read of the photo gave; (0, 0) when none was read.
    static Size knownSizeForPath(const std::string& path);
};

}  // namespace gw
