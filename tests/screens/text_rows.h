#pragma once
// The rows of a picture that hold light text: runs of rows with a pixel lighter than level, as
// [first, last] pairs from the top. A line of text cut by its area's edge touches row 0 or the
// last row.
#include <QImage>

#include <utility>
#include <vector>

namespace gw::screentest {

inline std::vector<std::pair<int, int>> lightTextRows(const QImage& shot, int level = 160) {
    std::vector<std::pair<int, int>> lines;
    for (int y = 0; y < shot.height(); ++y) {
        bool text = false;
        for (int x = 0; x < shot.width() && !text; ++x) text = qGray(shot.pixel(x, y)) > level;
        if (!text) continue;
        if (lines.empty() || lines.back().second < y - 1) lines.push_back({y, y});
        else lines.back().second = y;
    }
    return lines;
}

}  // namespace gw::screentest
