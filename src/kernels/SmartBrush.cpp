/*
 * Turns hues sampled under a brush into weights in a caller's table with one entry per degree.
 * initializeSmartBrush builds the shared class list from the constant tables, and updateSmartBrush
 * tests every hue against every class with inRange360 and lets setRemapFunction write the matching
 * curves. Until the list has been built it is empty, and an update changes nothing. The list is
 * guarded by a reader-writer lock: updates and copies share it, and a rebuild holds it alone.
 */
#include "kernels/SmartBrush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "platform/error.h"

namespace smartbrush {
namespace {

// The class table: names, flat (lo, hi) lists and the curve list with its separators.
constexpr const char* kNames[] = {"Red", "White", "Orange", "Yellow", "Green", "Auqa", "Blue", "Purple", "Magenta"};
// The k-th pair belongs to the k-th name, and the remap pairs and curves follow the same order, so
// an entry must be added or moved in all four tables together.
constexpr float kHueRanges[] = {330, 30, 359, 1, 23, 45, 45, 90, 113, 170, 170, 190, 190, 240, 240, 285, 285, 330};
// Differs from the hue ranges only for Green: hues from 113 to 170 trigger it, but its curve is
// written over 90 to 170.
constexpr float kRemapRanges[] = {330, 30, 359, 1, 23, 45, 45, 90, 90, 170, 170, 190, 190, 240, 240, 285, 285, 330};
// Each -1 opens a curve. Red has nine points peaking in the middle, the other classes a constant
// 1.0.
constexpr float kCurves[] = {-1, 0.05f, 0.1f, 0.4f, 0.8f, 1.0f, 0.8f, 0.4f, 0.1f, 0.05f, -1, 1.0f, -1, 1.0f, -1, 1.0f,
                             -1, 1.0f, -1, 1.0f,  -1,   1.0f, -1,   1.0f, -1,    1.0f, 32767};
// A class is registered when its name is selected here.
constexpr const char* kSelected[] = {"Blank", "Red",  "White", "Orange", "Yellow",
                                     "Green", "Auqa", "Blue",  "Purple", "Magenta"};

std::shared_mutex colorsMutex;
std::vector<HLSColor> colors;

// A bad range or remap fails the caller's stroke, not the whole program.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << message << std::endl;
    throw gw::PreconditionError(message);
}

}  // namespace

bool inRange360(float a, float lo, float hi) {
    // Written as a negation so that NaN bounds fail too.
    if (!(lo >= 0.0f && lo < 360.0f && hi >= 0.0f && hi < 360.0f)) {
        std::ostringstream text;
        text << "inRange360 error value! problem in Angle" << lo << " " << hi;
        fail(text.str());
    }
    // A sampled hue outside the circle, 360 included, simply belongs to no class, while bad bounds
    // throw.
    if (!(a >= 0.0f && a < 360.0f)) return false;
    // For 330 to 30, hues 350 and 10 are inside and 31 is not. Both ends belong to the range.
    if (lo > hi) return a >= lo || a <= hi;
    return lo <= a && a <= hi;
}

float getLength360(const Range& range) {
    const auto [lo, hi] = range;
    if (lo == hi) return 1.0f;
    if (hi > lo) return hi - lo + 1.0f;
    // Both ends count: 330 to 30 is 30 degrees up to 359 plus 31 from 0, so 61.
    return hi + (360.0f - lo) + 1.0f;
}

void setRemapFunction(float* table, const std::vector<float>& curve, const Range& range) {
    GW_REQUIRE(table && !curve.empty(), "table && remap curve");
    const auto [lo, hi] = range;
    GW_REQUIRE(lo >= 0.0f && lo < 360.0f && hi >= 0.0f && hi < 360.0f, "remap range within [0, 360)");
    const size_t h = static_cast<size_t>(getLength360(range)), m = curve.size();
    const size_t first = static_cast<size_t>(lo), last = static_cast<size_t>(hi);
    if (m == 1 && h == 1) {
        table[first] = curve[0];
        return;
    }
    if (m - 1 >= h) {
        std::ostringstream text;
        text << "setRemapFunction! remapFunction is to length " << m << " (for this case max " << h << ")";
        std::cout << text.str() << std::endl;
        throw gw::PreconditionError(text.str());
    }
    std::vector<float> scratch(h, 0.0f);
    const size_t segments = m == 1 ? 1 : m - 1;
    // Splits the degrees evenly among the gaps between curve points. Nine points over 61 degrees
    // make 8 segments, the first covering offsets 0 to 6 and running from 0.05 to 0.1. The next
    // starts at offset 7 with 0.1 again, so inner points appear twice.
    for (size_t i = 0; i < segments; ++i) {
        const float start = curve[i], end = m == 1 ? curve[0] : curve[i + 1];
        const size_t u = i * h / segments, next = (i + 1) * h / segments;
        if (next == 0 || u > next - 1) continue;
        const size_t t = next - 1;
        // A segment of a single degree takes its start value, since t - u would be a zero divisor.
        for (size_t j = u; j <= t; ++j)
            scratch[j] = u == t ? start
                                : static_cast<float>(j - u) * (end - start) / static_cast<float>(t - u) + start;
    }
    if (last >= first) {
        std::copy(scratch.begin(), scratch.end(), table + first);
    } else {
        // The range runs past 359: for 330 to 30 the first 30 values go to entries 330 to 359 and
        // the other 31 to entries 0 to 30.
        const size_t head = static_cast<size_t>(MAX_ANGLE) - first;
        std::copy(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(head), table + first);
        std::copy(scratch.begin() + static_cast<ptrdiff_t>(head), scratch.end(), table);
    }
}

int testRemap(bool print) {
    float table[MAX_ANGLE] = {};
    // Nearly the full circle, 356 degrees, so the entries 321 to 324 stay 0.
    setRemapFunction(table, {1.0f, 0.8f}, {325.0f, 320.0f});
    if (print)
        for (int i = 0; i < MAX_ANGLE; ++i)
            if (table[i] != 0.0f) std::printf("%4d %g\n", i, table[i]);
    return 0;
}

std::vector<Range> cstyleVectorPairFF(const float* values, int count) {
    if (count % 2 != 0) std::cerr << "}{yuhR" << std::endl;
    std::vector<Range> pairs;
    for (int k = 0; k + 1 < count; k += 2) pairs.emplace_back(values[k], values[k + 1]);
    return pairs;
}

std::vector<std::vector<float>> cstyleVectorVectorF(const float* values) {
    std::vector<std::vector<float>> curves;
    size_t i = 0;
    // The list has to open with a separator and end with 32767, the only value that stops this
    // loop. Two separators in a row yield an empty curve, which setRemapFunction refuses.
    while (values[i] != 32767.0f) {
        ++i;  // past the separator
        std::vector<float> curve;
        while (values[i] > 0.0f && values[i] <= 1.0f) curve.push_back(values[i++]);
        curves.push_back(std::move(curve));
    }
    return curves;
}

std::vector<HLSColor> registeredColors() {
    // Copies the list under the lock, so the caller's result is unaffected by a later rebuild.
    std::shared_lock lock(colorsMutex);
    return colors;
}

}  // namespace smartbrush

void initializeSmartBrush() {
    using namespace smartbrush;
    const auto hue = cstyleVectorPairFF(kHueRanges, static_cast<int>(std::size(kHueRanges)));
    const auto remap = cstyleVectorPairFF(kRemapRanges, static_cast<int>(std::size(kRemapRanges)));
    const auto curves = cstyleVectorVectorF(kCurves);
    std::unique_lock lock(colorsMutex);
    // Makes a repeated call rebuild the list instead of registering every class twice.
    colors.clear();
    std::string line = "Smart brush used colors: ";
    for (size_t k = 0; k < std::size(kNames); ++k) {
        const bool selected = std::any_of(std::begin(kSelected), std::end(kSelected),
                                          [&](const char* name) { return std::string(name) == kNames[k]; });
        if (!selected) continue;
        colors.push_back({kNames[k], hue[k], remap[k], curves[k]});
        line += std::string(kNames[k]) + " ";
    }
    std::cout << line << std::endl;
}

void updateSmartBrush(const SmartBrushRequest* request) {
    using namespace smartbrush;
    GW_REQUIRE(request && request->table && (request->hues || request->count <= 0), "request");
    std::shared_lock lock(colorsMutex);
    // Range ends are shared, so one hue can trigger two classes: 45 lies in both Orange and
    // Yellow, and both curves are written, Yellow last.
    for (int i = 0; i < request->count; ++i)
        for (const HLSColor& c : colors)
            if (inRange360(request->hues[i], c.hueRange.first, c.hueRange.second))
                setRemapFunction(request->table, c.remapCurve, c.remapRange);
}
