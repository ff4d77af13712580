/*
 * Exercises a line segment detector on small drawn images whose edges are known in advance. Some
 * tests go through the wrapper functions, which take float images and hand back a raw array of
 * five doubles per segment; others call the grfx functions on double images scaled to 0..255 and
 * read the tuple list directly. The images come from a predicate on pixel centres, so the expected
 * coordinates can be worked out by hand. Arrays from the wrapper are released with std::free,
 * lists and images from grfx with their own free functions. Two tests compare results bit by bit,
 * so their inputs must match exactly.
 */
#include "kernels/grfx/line_segment_detection.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernels/grfx/lsd.h"

namespace {

// Five doubles in the order of the detector's output, which lets whole arrays be copied and
// compared as raw bytes. A further data member or another order would break the memcpy in
// detectGray and the memcmp checks.
struct Segment {
    double x1, y1, x2, y2, width;
    double length() const { return std::hypot(x2 - x1, y2 - y1); }
};

// Gray image (0..1) whose pixel (x, y) is 1 where inside(x + 0.5, y + 0.5) holds.
std::vector<float> drawGray(int w, int h, const std::function<bool(double, double)>& inside) {
    std::vector<float> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = inside(x + 0.5, y + 0.5) ? 1.0f : 0.0f;
    return img;
}

// Runs the gray wrapper and moves its result into a vector, so the raw array does not outlive the
// call.
std::vector<Segment> detectGray(const std::vector<float>& img, int w, int h, float angleFactor = 1.0f) {
    double* raw = nullptr;
    const int n = line_segment_detection_gray(img.data(), w, h, &raw, angleFactor);
    std::vector<Segment> out(static_cast<size_t>(n));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(out.data(), raw, sizeof(double) * 5 * static_cast<size_t>(n));
    std::free(raw);
    return out;
}

using DoubleImage = std::unique_ptr<grfx::image_double_s, void (*)(grfx::image_double)>;
DoubleImage toDoubleImage(const std::vector<float>& img, int w, int h) {
    DoubleImage image(grfx::new_image_double(w, h), grfx::free_image_double);
    // The product is formed in double because 255.0 is a double literal.
    // AngleFactorTwoIsTheDetectorDefault needs float rounding instead and overwrites these values.
    for (size_t i = 0; i < img.size(); ++i) image->data[i] = img[i] * 255.0;
    return image;
}

// Distance of point (px, py) from the infinite line through (ax, ay) with direction (dx, dy).
double distanceToLine(double px, double py, double ax, double ay, double dx, double dy) {
    // The cross product divided by the direction's length, so (dx, dy) need not be a unit vector
    // but must not be zero. For the point (102, 50) and the line through (100, 0) along (0, 1)
    // this is |2 * 1 - 50 * 0| / 1 = 2.
    return std::fabs((px - ax) * dy - (py - ay) * dx) / std::hypot(dx, dy);
}

TEST(LineSegmentDetection, UniformImageHasNoSegmentsAndAnEmptyArray) {
    const std::vector<float> img(64 * 64, 0.4f);
    double* segments = reinterpret_cast<double*>(&segments);  // must be overwritten
    EXPECT_EQ(line_segment_detection_gray(img.data(), 64, 64, &segments, 1.0f), 0);
    // The seed above is itself non-null, so this check cannot tell a new array from an untouched
    // pointer; in that case the free below would receive a stack address. An empty result is still
    // an array the caller has to free.
    EXPECT_NE(segments, nullptr);
    std::free(segments);
    // A caller that wants just the count may pass null for the array.
    EXPECT_EQ(line_segment_detection_gray(img.data(), 64, 64, nullptr, 1.0f), 0);
}

// At scale 1 a sharp step is a single column of 2×2 gradient cells with one angle, so the
// segment is exact: cell column c, rows 0..h−2, reported at +0.5.
TEST(LineSegmentDetection, SharpStepAtFullScaleIsExact) {
    const int w = 200, h = 200;
    // Pixel centres lie at x + 0.5, so column 100 is the first bright one. The cell spanning
    // columns 99 and 100 is c = 99, which gives x = 99.5, and rows 0..198 give the ends 0.5 and
    // 198.5.
    auto img = toDoubleImage(drawGray(w, h, [](double x, double) { return x > 100; }), w, h);
    grfx::ntuple_list list = grfx::lsd_scale(img.get(), 1.0);
    ASSERT_EQ(list->size, 1u);
    const double* s = list->values;
    EXPECT_DOUBLE_EQ(s[0], 99.5);
    EXPECT_DOUBLE_EQ(s[2], 99.5);
    // The order of the two end points is left open, hence min and max.
    EXPECT_DOUBLE_EQ(std::min(s[1], s[3]), 0.5);
    EXPECT_DOUBLE_EQ(std::max(s[1], s[3]), 198.5);
    EXPECT_DOUBLE_EQ(s[4], 1.0);
    grfx::free_ntuple_list(list);
}

// A filled square: four sides of 99 cells each; the corner cells point 45° off and join
// no side.
TEST(LineSegmentDetection, FilledSquareAtFullScaleGivesItsFourSides) {
    const int w = 200, h = 200;
    // Pixels 50..149 are bright. The left side lies in cell column 49 (pixels 49 and 50), the
    // right one in 149. Cells with both rows inside the square are rows 50..148, which makes 99
    // cells with ends at 50.5 and 148.5.
    auto img = toDoubleImage(
        drawGray(w, h, [](double x, double y) { return x > 50 && x < 150 && y > 50 && y < 150; }), w, h);
    grfx::image_int region = nullptr;
    grfx::ntuple_list list =
        grfx::LineSegmentDetection(img.get(), 1.0, 0.6, 2.0, 22.5, 0.0, 0.7, 1024, 255.0, &region);
    ASSERT_EQ(list->size, 4u);
    struct Side {
        bool vertical;
        double at;
    };
    std::vector<Side> expected = {{true, 49.5}, {true, 149.5}, {false, 49.5}, {false, 149.5}};
    for (unsigned i = 0; i < list->size; ++i) {
        const double* s = list->values + 5 * i;
        constexpr double kRound = 1e-9;  // cos and sin of the rectangle's angle are not exact
        // A segment is sorted by its constant coordinate: x for a vertical side, y for a
        // horizontal one. The other coordinate then gives the extent.
        const bool vertical = std::fabs(s[0] - s[2]) < kRound;
        const double at = vertical ? s[0] : s[1];
        const double lo = std::min(vertical ? s[1] : s[0], vertical ? s[3] : s[2]);
        const double hi = std::max(vertical ? s[1] : s[0], vertical ? s[3] : s[2]);
        auto it = std::find_if(expected.begin(), expected.end(),
                               [&](const Side& e) { return e.vertical == vertical && std::fabs(e.at - at) < kRound; });
        ASSERT_NE(it, expected.end()) << "unexpected segment " << s[0] << "," << s[1] << " " << s[2] << "," << s[3];
        // Each match uses up its expected side, so a side reported twice fails the lookup.
        // Together with the size check, four matches mean that the four sides were each found
        // once.
        expected.erase(it);
        EXPECT_NEAR(lo, 50.5, kRound);
        EXPECT_NEAR(hi, 148.5, kRound);
        EXPECT_NEAR(s[4], 1.0, kRound);
    }
    // The region image labels exactly the 4 × 99 side cells with 1..4.
    ASSERT_NE(region, nullptr);
    // Index 0 collects the cells that belong to no segment, such as the corners.
    std::vector<int> perLabel(5, 0);
    for (size_t i = 0; i < size_t{region->xsize} * region->ysize; ++i) {
        // The label is used as an index below, so the range checks must stop the test rather than
        // just record a failure.
        ASSERT_GE(region->data[i], 0);
        ASSERT_LE(region->data[i], 4);
        ++perLabel[static_cast<size_t>(region->data[i])];
    }
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(perLabel[static_cast<size_t>(k)], 99);
    grfx::free_image_int(region);
    grfx::free_ntuple_list(list);
}

// Through the wrapper (sub-sampled by 0.8): every drawn edge is found with its end points
// within 1 px of the edge's line, and nothing else is found.
struct EdgeCase {
    const char* name;
    // Receives pixel centre coordinates, as drawGray passes them.
    std::function<bool(double, double)> inside;
    // The drawn edges as (point, direction, length).
    std::vector<std::vector<double>> edges;
};

TEST(LineSegmentDetection, FindsDrawnEdgesWithinOnePixel) {
    // The line y = 40 + slope * x reaches 155.5 at x = 200, so it crosses the full width of the
    // image. Its length is 200 / cos 30° = 230.9, entered below as 230.
    const double slope = std::tan(30.0 * M_PI / 180.0);
    const std::vector<EdgeCase> cases = {
        {"vertical step", [](double x, double) { return x > 100; }, {{100, 0, 0, 1, 200}}},
        {"horizontal step", [](double, double y) { return y < 73; }, {{0, 73, 1, 0, 200}}},
        {"30 degree step", [=](double x, double y) { return y > 40 + slope * x; }, {{0, 40, 1, slope, 230}}},
        {"rectangle",
         [](double x, double y) { return x > 30 && x < 170 && y > 60 && y < 140; },
         {{30, 60, 0, 1, 80}, {170, 60, 0, 1, 80}, {30, 60, 1, 0, 140}, {30, 140, 1, 0, 140}}},
        {"bar of two lines",
         [](double x, double y) { return y > 90 && y < 110 && x > 20 && x < 180; },
         {{20, 90, 1, 0, 160}, {20, 110, 1, 0, 160}, {20, 90, 0, 1, 20}, {180, 90, 0, 1, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segs = detectGray(drawGray(200, 200, c.inside), 200, 200);
        std::vector<double> covered(c.edges.size(), 0.0);
        for (const auto& s : segs) {
            bool onAnEdge = false;
            for (size_t e = 0; e < c.edges.size(); ++e) {
                // Holds {x, y, dx, dy, length}; the direction may have any length but zero.
                const auto& E = c.edges[e];
                // Both end points must fit the same edge, which also rules out a segment that
                // merely crosses it. The lines are infinite, so this does not test where along the
                // edge the segment lies.
                if (distanceToLine(s.x1, s.y1, E[0], E[1], E[2], E[3]) <= 1.0 &&
                    distanceToLine(s.x2, s.y2, E[0], E[1], E[2], E[3]) <= 1.0) {
                    onAnEdge = true;
                    // Lengths add up, so an edge found in several pieces still counts. A side of
                    // 80 needs 60 px in total to pass the 0.75 limit below.
                    covered[e] += s.length();
                }
            }
            EXPECT_TRUE(onAnEdge) << "segment off every edge: " << s.x1 << "," << s.y1 << " " << s.x2 << ","
                                  << s.y2;
        }
        // Each edge is mostly covered (its ends lose a few pixels to the blur and corners).
        for (size_t e = 0; e < c.edges.size(); ++e)
            EXPECT_GE(covered[e], 0.75 * c.edges[e][4]) << "edge " << e;
    }
}

TEST(LineSegmentDetection, AngleFactorTwoIsTheDetectorDefault) {
    const int w = 160, h = 120;
    std::vector<float> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[static_cast<size_t>(y) * w + x] = 0.5f + 0.4f * std::sin(x * 0.11f + y * 0.07f) *
                                                         std::cos(x * 0.05f - y * 0.13f);
    const auto viaWrapper = detectGray(img, w, h, 2.0f);
    auto dimg = toDoubleImage(img, w, h);
    for (size_t i = 0; i < img.size(); ++i) dimg->data[i] = static_cast<double>(img[i] * 255.0f);
    grfx::ntuple_list list = grfx::lsd(dimg.get());
    // Equal counts come first, because the memcmp length is taken from the wrapper's result and
    // must also fit the list.
    ASSERT_EQ(viaWrapper.size(), list->size);
    EXPECT_EQ(std::memcmp(viaWrapper.data(), list->values, viaWrapper.size() * sizeof(Segment)), 0);
    grfx::free_ntuple_list(list);
}

TEST(LineSegmentDetection, ArgbWrapperUsesLuma) {
    const int w = 120, h = 100;
    // Dark and bright meet in a corner at (40, 30), so there is both a vertical and a horizontal
    // edge to find.
    const auto gray = drawGray(w, h, [](double x, double y) { return x > 40 && y > 30; });
    std::vector<float> argb(gray.size() * 4);
    for (size_t i = 0; i < gray.size(); ++i) {
        // R, G, B chosen so that the luma equals the gray value.
        argb[4 * i] = 0.3f;
        argb[4 * i + 1] = gray[i];
        argb[4 * i + 2] = gray[i];
        argb[4 * i + 3] = gray[i];
    }
    double* segs = nullptr;
    const int n = line_segment_detection_argb(argb.data(), w, h, &segs, 1.0f);
    const auto expected = detectGray(gray, w, h);
    ASSERT_EQ(static_cast<size_t>(n), expected.size());
    // Without a segment the loop below would check nothing and the test would pass.
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(segs[5 * i], expected[static_cast<size_t>(i)].x1, 1e-3);
    std::free(segs);
}

TEST(LineSegmentDetection, DegenerateSizesThrowInsteadOfEndingTheProcess) {
    // 64 floats cover the 1 x 64 and 64 x 1 cases; the others have no pixels to read.
    const std::vector<float> img(64, 0.5f);
    for (auto [w, h] : {std::pair{1, 64}, std::pair{64, 1}, std::pair{0, 10}, std::pair{-3, 10}}) {
        double* segs = reinterpret_cast<double*>(&segs);
        try {
            line_segment_detection_gray(img.data(), w, h, &segs, 1.0f);
            ADD_FAILURE() << w << "x" << h << " did not throw";
        } catch (const grfx::LSDError& e) {
            EXPECT_STREQ(e.what(), "new_image_double: invalid image size.");
        }
        // The pointer started as a non-null value, so null here shows that the wrapper resets it
        // before the exception leaves. A caller can then free it in either case.
        EXPECT_EQ(segs, nullptr);
    }
}

TEST(LineSegmentDetection, ParameterChecksThrowTheirMessages) {
    auto img = toDoubleImage(std::vector<float>(16 * 16, 0.5f), 16, 16);
    // Each row breaks one parameter and keeps the others valid, so the message identifies the
    // check that fired. Both ends of the open angle range, 0 and 180, must be refused.
    struct Case {
        double scale, sigma, quant, ang, density;
        int bins;
        double maxGrad;
        const char* message;
    };
    const Case cases[] = {
        {0.0, 0.6, 2, 22.5, 0.7, 1024, 255, "'scale' value must be positive."},
        {0.8, 0.0, 2, 22.5, 0.7, 1024, 255, "'sigma_scale' value must be positive."},
        {0.8, 0.6, -1, 22.5, 0.7, 1024, 255, "'quant' value must be positive."},
        {0.8, 0.6, 2, 0.0, 0.7, 1024, 255, "'ang_th' value must be in the range (0,180)."},
        {0.8, 0.6, 2, 180.0, 0.7, 1024, 255, "'ang_th' value must be in the range (0,180)."},
        {0.8, 0.6, 2, 22.5, 1.5, 1024, 255, "'density_th' value must be in the range [0,1]."},
        {0.8, 0.6, 2, 22.5, 0.7, 0, 255, "'n_bins' value must be positive."},
        {0.8, 0.6, 2, 22.5, 0.7, 1024, 0, "'max_grad' value must be positive."},
    };
    for (const auto& c : cases) {
        try {
            grfx::LineSegmentDetection(img.get(), c.scale, c.sigma, c.quant, c.ang, 0.0, c.density, c.bins,
                                       c.maxGrad, nullptr);
            ADD_FAILURE() << c.message;
        } catch (const grfx::LSDError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(grfx::LineSegmentDetection(nullptr, 0.8, 0.6, 2, 22.5, 0, 0.7, 1024, 255, nullptr),
                 grfx::LSDError);
}

TEST(LineSegmentDetection, TupleListDoublesItsCapacity) {
    grfx::ntuple_list list = grfx::new_ntuple_list(5);
    EXPECT_EQ(list->size, 0u);
    EXPECT_EQ(list->max_size, 1u);
    // Two calls are needed: after one, doubling and adding a single place would both give 2. After
    // the second, doubling gives 4 and adding would give 3.
    grfx::enlarge_ntuple_list(list);
    grfx::enlarge_ntuple_list(list);
    EXPECT_EQ(list->max_size, 4u);
    grfx::free_ntuple_list(list);
    EXPECT_THROW(grfx::new_ntuple_list(0), grfx::LSDError);
}

TEST(LineSegmentDetection, SameBitsWithAnyThreadCount) {
    const int w = 300, h = 220;
    std::vector<float> img(static_cast<size_t>(w) * h);
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives a
            // value in 0..1, with 1 excluded.
            const float noise = static_cast<float>(state >> 8) / 16777216.0f;
            // A checkerboard of 37 x 29 pixel boxes supplies many edges. The noise adds at most
            // 0.05, far less than the step of 0.5 between boxes.
            const bool box = (x / 37 + y / 29) % 2 == 0;
            img[static_cast<size_t>(y) * w + x] = (box ? 0.7f : 0.2f) + 0.05f * noise;
        }
    std::vector<Segment> serial;
    {
        // The limit lasts as long as this object, so the block must end before the second run for
        // that one to use more threads.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = detectGray(img, w, h);
    }
    const auto parallel = detectGray(img, w, h);
    // Guards against a comparison of two empty or nearly empty results.
    ASSERT_GT(serial.size(), 10u);
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(Segment)), 0);
}

}  // namespace
