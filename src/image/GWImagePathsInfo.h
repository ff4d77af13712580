#pragma once
// A summary of a set of image paths for the analytics events sent when photos are opened:
// counts per RAW extension (all other files under "notraw") and the number of paths as a
// range with a text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gw {

struct GWRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const GWRange&) const = default;
};

class GWImageExtentionInfo {
public:
    GWImageExtentionInfo(std::string extension, uint64_t count) : extension(std::move(extension)), count(count) {}
    std::string description() const;
    bool operator==(const GWImageExtentionInfo&) const = default;

    std::string extension;
    uint64_t count;
};

class GWImagePathsInfo {
public:
    explicit GWImagePathsInfo(const std::vector<std::filesystem::path>& paths);  // initWithPaths:

    static GWRange calculateQuntityRange(uint64_t count);
    static std::string quantityRangeDescription(GWRange range);
    std::string quantityRangeDescription() const { return quantityRangeDescription(quantityRange); }

    std::vector<GWImageExtentionInfo> splitExtentionInfo;
    GWRange quantityRange;
};

// Splits paths into camera RAW files and the others, in order, and calls completion with
// both lists before returning; nothing happens without a completion.
using SplitRawsCompletion =
    std::function<void(const std::vector<std::filesystem::path>& raws, const std::vector<std::filesystem::path>& others)>;
void splitRawsInImagePaths(const std::vector<std::filesystem::path>& paths, const SplitRawsCompletion& completion);

}  // namespace gw
