/*
 * Keeps the last size read for each path in one map under a mutex, so that later lookups need no
 * file access.
 */
#include "app/GWPhotoSizes.h"

#include <map>
#include <mutex>

#include "image/GWImageUtils.h"

namespace gw {
namespace {
struct KnownSizes {
    std::mutex mutex;
    std::map<std::string, Size> sizes;
};

KnownSizes& knownSizes() {
    static auto* known = new KnownSizes;  // read by the workers until the process ends
    return *known;
}
}  // namespace

Size GWPhotoSizes::readSizeForPath(const std::string& path) {
    // Read before locking, so a slow file does not hold up lookups by other threads.
    const Size size = GWImageUtils::sizeForImageWithPath(path);
    KnownSizes& known = knownSizes();
    std::lock_guard lock(known.mutex);
    known.sizes[path] = size;
    return size;
}

Size GWPhotoSizes::knownSizeForPath(const std::string& path) {
    KnownSizes& known = knownSizes();
    std::lock_guard lock(known.mutex);
    auto it = known.sizes.find(path);
    return it == known.sizes.end() ? Size{} : it->second;
}

}  // namespace gw
