// contact-sheet DIR --out sheet.png [--size N] [--cell N]: renders every photo of the folder
// with its automatic preset (on a copy reduced to at most N pixels, 1024 by default) and lays
// out before | after pairs, each at most --cell pixels (320 by default), one pair a row.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "look.h"
#include "probe.h"

namespace gwprobe {
namespace {

void paste(RGBImage& sheet, const RGBImage& part, size_t x0, size_t y0) {
    for (size_t y = 0; y < part.height; ++y)
        std::copy_n(&part.rgb[y * part.width * 3], part.width * 3, &sheet.rgb[((y0 + y) * sheet.width + x0) * 3]);
}

int contactSheet(const std::vector<std::string>& args) {
    std::string folder, out;
    size_t size = 1024, cell = 320;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--size" && i + 1 < args.size()) size = std::stoul(args[++i]);
        else if (args[i] == "--cell" && i + 1 < args.size()) cell = std::stoul(args[++i]);
        else folder = args[i];
    }
    if (folder.empty() || out.empty() || size == 0 || cell == 0) return 2;
    constexpr size_t kGap = 6;
    std::vector<std::pair<RGBImage, RGBImage>> rows;
    std::printf("{\"photos\": [");
    for (const auto& path : photoFiles(folder)) {
        Photo photo;
        if (!loadPhoto(path, size, photo)) continue;
        auto after = renderImage(photo.image, photo.values);
        if (!after) continue;
        rows.emplace_back(toSRGB(*reducedImage(photo.image, cell)), toSRGB(*reducedImage(after, cell)));
        std::printf("%s{\"file\": \"%s\", \"preset\": \"%s\"}", rows.size() > 1 ? ", " : "",
                    jsonEscape(std::filesystem::path(path).filename().string()).c_str(),
                    jsonEscape(photo.preset).c_str());
    }
    std::printf("]}\n");
    if (rows.empty()) return 1;
    RGBImage sheet;
    for (const auto& [before, after] : rows) {
        sheet.width = std::max(sheet.width, before.width + after.width + 3 * kGap);
        sheet.height += before.height + kGap;
    }
    sheet.height += kGap;
    sheet.rgb.assign(sheet.width * sheet.height * 3, 1.0f);
    size_t y = kGap;
    for (const auto& [before, after] : rows) {
        paste(sheet, before, kGap, y);
        paste(sheet, after, 2 * kGap + before.width, y);
        y += before.height + kGap;
    }
    return writePNG(out, sheet) ? 0 : 1;
}

Registration r("contact-sheet", "contact-sheet DIR --out sheet.png [--size N] [--cell N]", contactSheet);

}  // namespace
}  // namespace gwprobe
