/*
 * Answers whether a camera model or file extension is on one of three lists, which are parsed from
 * a text resource at the first question and kept for later ones. Each answer holds a shared
 * pointer to lists that no longer change, so a reload can replace them while another thread is
 * still searching the old ones.
 */
#include "platform/services/GWServiceUtils.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/bundle.h"

namespace gw {
namespace {

struct Lists {
    std::set<std::string> forcedCameras, skippedCameras, skippedFormats;
};

std::mutex gMutex;
std::shared_ptr<const Lists> gLists;

std::shared_ptr<const Lists> load() {
    auto lists = std::make_shared<Lists>();
    if (auto path = Bundle::pathForResource("LibrawLists", "txt")) {
        std::ifstream in(*path);
        std::string line;
        while (std::getline(in, line)) {
            // "forced-camera MODEL 5 # note" loses the comment, then the trailing space, and is
            // split at its first space only, so the model keeps its own: "MODEL 5".
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
            auto space = line.find(' ');
            if (space == std::string::npos) continue;
            std::string kind = line.substr(0, space), value = line.substr(space + 1);
            if (kind == "forced-camera") lists->forcedCameras.insert(value);
            if (kind == "skipped-camera") lists->skippedCameras.insert(value);
            if (kind == "skipped-format") lists->skippedFormats.insert(value);
        }
    }
    return lists;
}

std::shared_ptr<const Lists> lists() {
    std::lock_guard lock(gMutex);
    if (!gLists) gLists = load();
    return gLists;
}

}  // namespace

bool GWServiceUtils::isLibrawForcedCamera(const std::string& model) { return lists()->forcedCameras.count(model) > 0; }
bool GWServiceUtils::isLibrawSkippedCamera(const std::string& model) { return lists()->skippedCameras.count(model) > 0; }
bool GWServiceUtils::isLibrawSkippedFormat(const std::string& extension) {
    return lists()->skippedFormats.count(extension) > 0;
}

void GWServiceUtils::reloadLists() {
    // Parsed before the lock is taken, so that questions asked meanwhile need not wait for this
    // read.
    auto fresh = load();
    std::lock_guard lock(gMutex);
    gLists = fresh;
}

}  // namespace gw
