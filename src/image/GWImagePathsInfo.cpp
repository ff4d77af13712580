/*
 * Sums up a list of image paths as counts per file kind and a coarse range for the total. The
 * constructor has the paths split into RAW and other files, fills splitExtentionInfo inside the
 * completion, then sets the range from the full path count. The completion captures this, which
 * relies on the split calling it before returning.
 */
#include "image/GWImagePathsInfo.h"

#include <algorithm>
#include <cstdio>

#include "image/GWImage.h"

namespace gw {

void splitRawsInImagePaths(const std::vector<std::filesystem::path>& paths, const SplitRawsCompletion& completion) {
    if (!completion) return;
    std::vector<std::filesystem::path> raws, others;
    for (const auto& path : paths) (GWImage::isSupportedRAWImage(path) ? raws : others).push_back(path);
    completion(raws, others);
}

std::string GWImageExtentionInfo::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<GWImageExtentionInfo: %p>", static_cast<const void*>(this));
    return std::string(text) + " extension: '" + extension + "', count = " + std::to_string(count);
}

GWImagePathsInfo::GWImagePathsInfo(const std::vector<std::filesystem::path>& paths) {
    splitRawsInImagePaths(paths, [this](const auto& raws, const auto& others) {
        if (!others.empty()) splitExtentionInfo.emplace_back("notraw", others.size());
        // Entries in the order their extension first appears. Extensions are bytes; only
        // ASCII letters change case.
        for (const auto& path : raws) {
            std::string ext = path.extension().native();
            if (!ext.empty()) ext.erase(0, 1);
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            // Skips the notraw entry, so a RAW file whose extension was literally notraw would get
            // an entry of its own instead of raising the count of the others.
            auto first = splitExtentionInfo.begin() + (others.empty() ? 0 : 1);
            auto it = std::find_if(first, splitExtentionInfo.end(), [&](const auto& e) { return e.extension == ext; });
            if (it == splitExtentionInfo.end())
                splitExtentionInfo.emplace_back(ext, 1);
            else
                ++it->count;
        }
    });
    quantityRange = calculateQuntityRange(paths.size());
}

GWRange GWImagePathsInfo::calculateQuntityRange(uint64_t n) {
    if (n <= 1) return {n, 0};
    if (n <= 10) return {2, 8};
    // Blocks of ten that start at 1, with both ends included: 11 and 20 both give {11, 9}, shown
    // as 11-20, and 100 gives {91, 9}.
    if (n <= 100) return {n - (n - 1) % 10, 9};
    return {101, 0};
}

std::string GWImagePathsInfo::quantityRangeDescription(GWRange range) {
    char text[96];
    if (range.location == 1) return "one image";
    if (range.location < 101)
        std::snprintf(text, sizeof text, "%llu-%llu images", (unsigned long long)range.location,
                      (unsigned long long)(range.location + range.length));
    else
        std::snprintf(text, sizeof text, "%llu and more images", (unsigned long long)range.location);
    return text;
}

}  // namespace gw
