#pragma once
// Hue classes of the mask's smart brush: given the hues sampled under the brush, a table of
// 360 weights (one per whole degree of hue) receives the remap curve of every class whose hue
// range holds a sampled hue. Ranges are pairs (lo, hi) in degrees; lo > hi runs through 360.
#include <string>
#include <utility>
#include <vector>

namespace smartbrush {

using Range = std::pair<float, float>;

struct HLSColor {
    std::string name;
    Range hueRange;
    Range remapRange;
    std::vector<float> remapCurve;  // values in (0, 1]
};

constexpr int MAX_ANGLE = 360;

// Whether a lies in the range; throws gw::PreconditionError unless lo and hi lie in [0, 360).
bool inRange360(float a, float lo, float hi);
// Whole degrees the range covers.
float getLength360(const Range& range);
// Writes the curve, stretched linearly over the range's degrees, into the table; throws
// gw::PreconditionError when the curve has more values than the range has degrees.
void setRemapFunction(float* table, const std::vector<float>& curve, const Range& range);
// Writes the curve 1.0, 0.8 over 325 -> 320 into a cleared table and prints it when asked.
int testRemap(bool print);
// Pairs (v0, v1), (v2, v3), ...; an odd last value is dropped.
std::vector<Range> cstyleVectorPairFF(const float* values, int count);
// Curves between separators (values outside (0, 1]) up to the end mark 32767.
std::vector<std::vector<float>> cstyleVectorVectorF(const float* values);

// The registered classes, in registration order.
std::vector<HLSColor> registeredColors();

}  // namespace smartbrush

struct SmartBrushRequest {
    float* table;       // MAX_ANGLE weights, entry d for hue d degrees
    const float* hues;  // sampled hues in degrees
    int count;
};

// (Re)builds the process-wide list of hue classes and prints the names it registered.
void initializeSmartBrush();
// For each sampled hue and each registered class whose hue range holds it, in order, writes the
// class's remap curve over its remap range; later writes win, other entries are untouched.
void updateSmartBrush(const SmartBrushRequest* request);
