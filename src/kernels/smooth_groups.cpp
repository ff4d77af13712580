/*
 * Analyses ARGB images to choose tone amounts, build masks and measure contrast. Several functions
 * share one pattern: colours are packed into bytes, SLIC labels the regions, and statistics
 * gathered per label decide a value for the region or the image. The two tone estimators search
 * over trial renderings, one comparing regional histograms with fitted lines, the other scoring
 * detected line segments. Mask smoothing instead grows connected groups twice, first over similar
 * grays and then over what the first pass rejected. The contrast functions fit a straight line to
 * a cumulative histogram and return the remaining error.
 */
#include "kernels/smooth_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/SLIC.h"
#include "kernels/buffers.h"
#include "kernels/colorspace.h"
#include "kernels/exposure.h"
#include "kernels/grfx/line_segment_detection.h"
#include "kernels/grfx/lsd.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"
#include "kernels/resample.h"
#include "kernels/tone_operators.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace {

constexpr int kBins = 256;
using CumulativeHistograms = std::vector<double>;  // K × 256, region k at k·256

// Per region: the normalised cumulative histogram of Y = 0.299 R + 0.587 G + 0.114 B.
void buildCumulativeHistograms(const float* argb, const int* labels, size_t pixels, size_t K,
                               CumulativeHistograms& hist) {
    // Clears the counts of an earlier call, so one vector can serve all the trial renderings.
    hist.assign(K * kBins, 0.0);
    for (size_t i = 0; i < pixels; ++i) {
        const float* p = argb + 4 * i;
        const float v = (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 255.0f;
        // Cuts off the fraction and clamps at both ends: gray 0.5 becomes 127.5 and lands in bin
        // 127. NaN fails both comparisons and goes to bin 0.
        const int bin = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0);
        hist[static_cast<size_t>(labels[i]) * kBins + static_cast<size_t>(bin)] += 1.0;
    }
    for (size_t k = 0; k < K; ++k) {
        double* c = &hist[k * kBins];
        // For a label that no pixel carries, total stays 0 and the row turns to NaN. Comparisons
        // with NaN fail, so fitAngle then returns 0 and excessAboveLine adds nothing.
        double total = 0.0;
        for (int j = 0; j < kBins; ++j) total += c[j];
        double running = 0.0;
        for (int j = 0; j < kBins; ++j) {
            running += c[j];
            c[j] = running / total;
        }
    }
}

// Bins over which a line at angle theta is compared with the histogram.
int binsFor(float theta) { return static_cast<int>(std::min(256.0f * std::cos(theta), 130.0f)); }

float radians(float degrees) { return degrees * static_cast<float>(M_PI) / 180.0f; }

// How far the histogram's square root rises above the region's line, past the darkest bins.
double excessAboveLine(const double* C, float angle) {
    // Only bins above the line count, and bins 0 to 10 are left out. At 45° the slope is 1, so a
    // cumulative value of 0.25 in bin 20 adds 255 * 0.5 - 20 = 107.5. Taking the root lifts values
    // below 1, which makes this stricter than the comparison in fitAngle.
    const float theta = radians(angle);
    const int n = binsFor(theta);
    const float slope = std::tan(theta);
    double x = 0.0;
    for (int j = 11; j < n; ++j)
        x += std::max(0.0f, 255.0f * std::sqrt(static_cast<float>(C[j])) - static_cast<float>(j) * slope);
    return x;
}

}  // namespace

namespace smart_tone {
// The slope (in degrees, 80 .. 1; 0 when none fits) of the line through the origin that
// best follows the rise of the cumulative histogram.
float fitAngle(const double* C) {
    // Lies far above any error the loop can reach with a valid histogram, so the first angle tried
    // always replaces it.
    double best = 1e11;
    float angle = 0.0f;
    for (int a = 80; a >= 1; --a) {
        const float theta = radians(static_cast<float>(a));
        const int n = binsFor(theta);
        if (n < 1) continue;
        const float slope = std::tan(theta);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            // The histogram runs from 0 to 1 and is scaled to 255 to match the line. At 45°, bin
            // 100 with a value of 0.5 gives 100 - 127.5 = -27.5.
            const float d = static_cast<float>(j) * slope - 255.0f * static_cast<float>(C[j]);
            sum += d * d;
        }
        // The mean is compared, not the sum, because the number of bins changes with the angle; a
        // sum would favour steep lines merely for having fewer terms.
        const double e = sum / n;
        // The strict comparison lets the steeper angle win a tie, since angles are tried downwards
        // from 80.
        if (e < best) {
            best = e;
            angle = static_cast<float>(a);
        }
    }
    return angle;
}

// Regions steeper than 74° count less, smoothly down to 0.68 at 80°.
float regionWeight(float angle) {
    // The ramp is 16° wide and would end at 90°, but fitAngle stops at 80. There l = 0.375, and
    // 0.375² * 2.25 = 0.316 is taken off.
    const float l = std::clamp((angle - 74.0f) * 0.0625f, 0.0f, 1.0f);
    return 1.0f - l * l * (3.0f - 2.0f * l);
}

// Turns the exposure found by the search into an amount from 0 to 1. An exposure of 1.2 with
// maxAmount 0.5 gives 2.5 * 0.2 * 0.5 = 0.25; below 1 the negative value is clamped to 0.
float lineSegmentAmount(float bestExposure, float maxAmount) {
    const float g = bestExposure;
    // Sharpest without brightening: nothing to add.
    const float r = g < 1.0f ? g - 1.0f : 2.5f * (g - 1.0f) * maxAmount;
    return std::clamp(r, 0.0f, 1.0f);
}
}  // namespace smart_tone

// Splits the image into regions and returns one label per pixel in a malloc block that the caller
// must release with free. Failure is reported by exception, so the result is never null.
int* getLabels(const float* argb, int width, int height, float /*unused*/) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // R in the low byte: the segmentation reads it as blue and blue as red.
    std::vector<unsigned int> packed(n);
    // Clamps before converting, so values from 1 up give 255, while negative values and NaN give
    // 0.
    auto byte = [](float v) { return v > 0.0f ? (v < 1.0f ? static_cast<unsigned>(v * 255.0f) : 255u) : 0u; };
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * static_cast<size_t>(width); i < (y + 1) * static_cast<size_t>(width); ++i) {
            const float* p = argb + 4 * i;
            packed[i] = byte(p[1]) | (byte(p[2]) << 8) | (byte(p[3]) << 16);
        }
    });
    // Region spacing is one hundredth of the width, but at least 10 pixels: a width of 800 gives
    // 10, a width of 2550 gives 25.
    const int step = std::max(10, static_cast<int>(static_cast<float>(width) * 0.01f));
    int* labels = static_cast<int*>(std::malloc(n * sizeof(int)));
    if (labels == nullptr) throw std::bad_alloc();
    int numlabels = 0;
    // labels is a raw block without an owner, so it has to be released here if the segmentation
    // throws.
    try {
        grfx::SLIC slic;
        slic.PerformSLICO_ForGivenStepSize(packed.data(), width, height, labels, numlabels, step, 1000.0);
    } catch (...) {
        std::free(labels);
        throw;
    }
    return labels;
}

// Finds for each region the amount that brings its histogram closest to its own line, then
// averages over the regions. Labels and line angles come from the source image once and stay
// fixed, so that all trials are judged over the same pixels and against the same target.
float estimateSmartToneHist(const float* argb, int width, int height, float scale, float maxAmount) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::unique_ptr<int, decltype(&std::free)> labels(getLabels(argb, width, height, 0.0f), &std::free);
    // getLabels does not hand back its label count, so it is recovered from the highest label.
    const size_t K = static_cast<size_t>(*std::max_element(labels.get(), labels.get() + pixels)) + 1;

    CumulativeHistograms hist;
    buildCumulativeHistograms(argb, labels.get(), pixels, K, hist);
    std::vector<float> angle(K);
    for (size_t k = 0; k < K; ++k) angle[k] = smart_tone::fitAngle(&hist[k * kBins]);

    // Starting at the largest double makes the first trial, t = 0, the initial choice for each
    // region.
    std::vector<double> bestExcess(K, std::numeric_limits<double>::max());
    std::vector<float> amount(K, 0.0f);
    if (maxAmount > 0.0f) {
        grfx::AlignedImage work(width, height);
        // Amounts rise in twentieths of maxAmount, starting at 0. The loop ends once t reaches
        // maxAmount, so the last trial lies at about 0.95 of it.
        const float step = 0.05f * maxAmount;
        float t = 0.0f;
        do {
            // Each trial renders from the untouched source, not from the previous result, so
            // amounts do not build up.
            RDFX_SmartTone(argb, work.data(), width, height, t, scale);
            buildCumulativeHistograms(work.data(), labels.get(), pixels, K, hist);
            for (size_t k = 0; k < K; ++k) {
                const double x = excessAboveLine(&hist[k * kBins], angle[k]);
                if (x < bestExcess[k]) {  // a tie keeps the smaller amount
                    bestExcess[k] = x;
                    amount[k] = t;
                }
            }
            t += step;
        } while (t < maxAmount);
    }
    float sum = 0.0f;
    // The sum is divided by the number of regions and not by the sum of weights, so steep regions
    // pull the result down: if all regions had angle 80 and amount 0.4, the result would be about
    // 0.27. A region's pixel count plays no part.
    for (size_t k = 0; k < K; ++k) sum += smart_tone::regionWeight(angle[k]) * amount[k];
    return sum / static_cast<float>(K);
}

// Searches for the exposure at which line detection scores highest and converts it into an amount.
// The halving search relies on the score rising to a single peak and falling after it.
float estimateSmartToneLSD(const float* argb, int width, int height, float /*scale*/, float maxAmount) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    // Every outcome below is 0 without a positive amount: skip the 14 detections.
    if (!(maxAmount > 0.0f)) return 0.0f;
    grfx::Plane gray(width, height), mapped(width, height);
    RDFX_ARGBtoGrayF(argb, gray.data(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    const size_t w = static_cast<size_t>(width);

    // Segments that stay visible after exposure g: their count times the sum of width².
    auto score = [&](float g) {
        // mapped is shared by all calls and overwritten each time, so score must not run twice at
        // once; only the rows inside one call run in parallel.
        gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
            for (size_t i = y * w; i < (y + 1) * w; ++i) mapped.data()[i] = apply_exposure(gray.data()[i], g, 0.9f, 0.5f);
        });
        double* segments = nullptr;
        const int n = line_segment_detection_gray(mapped.data(), width, height, &segments, 1.0f);
        // Takes charge of the detector's block at once, so it is freed on each way out of the
        // lambda.
        const std::unique_ptr<double, decltype(&std::free)> owner(segments, &std::free);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            // Each segment takes five doubles, and the last one is the width.
            const auto sw = static_cast<float>(segments[5 * i + 4]);
            sum += sw * sw;
        }
        // Both the number of segments and their widths raise the score: widths 2, 2 and 1 give 3 *
        // 9 = 27.
        return n * sum;
    };

    // The bracket of 0.9 halves until it is at most 0.01 wide, which takes seven rounds of two
    // detections each. The first round compares exposures 1.31 and 1.30.
    float lo = 0.85f, hi = 1.75f, mid = lo;
    try {
        while (hi - lo > 0.01f) {
            mid = (hi + lo) * 0.5f;
            mid += 0.01f;
            const double above = score(mid);
            mid -= 0.01f;
            const double at = score(mid);
            // A higher score slightly above mid means the peak lies further up. A tie moves the
            // upper end down, towards less brightening.
            if (above > at)
                lo = mid;
            else
                hi = mid;
        }
    } catch (const grfx::LSDError& e) {
        // A failed detection is not fatal: it is logged and the answer becomes no brightening.
        // Other exceptions pass through to the caller.
        GWLOG(gw::kGWLogLevelError, "LSD Error: %s", e.what());
        return 0.0f;
    }
    return smart_tone::lineSegmentAmount(mid, maxAmount);
}

// ---- smooth groups ----

namespace {

// Breadth-first growth of 8-connected groups in row order over the pixels that pass `open`,
// joining a neighbour q of p when join(p, q). Each group gets the next label from firstLabel
// on; its size is appended to areas. Reports progress after every image row.
template <class Open, class Join>
void growGroups(std::vector<uint32_t>& labels, int width, int height, uint32_t firstLabel, std::vector<int64_t>& areas,
                Open&& open, Join&& join) {
    const int64_t w = width, h = height;
    // current is the ring of pixels being expanded and next collects the ring after it. Swapping
    // them reuses their memory.
    std::vector<uint64_t> current, next;
    uint32_t label = firstLabel;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const size_t seed = static_cast<size_t>(y * w + x);
            // open must turn false once a pixel has its label, or the growth would never end. Both
            // callers ensure this by testing for label 0.
            if (!open(seed)) continue;
            // The 32-bit label wraps to 0 when it runs out, and 0 marks pixels still open.
            GW_REQUIRE(label != 0, "fewer groups than labels");
            labels[seed] = label;
            int64_t area = 1;
            // Both coordinates share one 64-bit value, x in the low half and y in the high half.
            current.assign(1, static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 32));
            while (!current.empty()) {
                next.clear();
                for (const uint64_t packed : current) {
                    const int64_t px = static_cast<int64_t>(packed & 0xffffffffu), py = static_cast<int64_t>(packed >> 32);
                    const size_t p = static_cast<size_t>(py * w + px);
                    for (int64_t dy = -1; dy <= 1; ++dy)
                        for (int64_t dx = -1; dx <= 1; ++dx) {
                            const int64_t qx = px + dx, qy = py + dy;
                            if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                            const size_t q = static_cast<size_t>(qy * w + qx);
                            if (!open(q) || !join(p, q)) continue;
                            // Labelling on discovery, not on expansion, keeps a pixel with several
                            // neighbours in the ring from being queued and counted twice.
                            labels[q] = label;
                            ++area;
                            next.push_back(static_cast<uint64_t>(qx) | (static_cast<uint64_t>(qy) << 32));
                        }
                }
                current.swap(next);
            }
            // Keeps the size of label L at index L - firstLabel, which the callers rely on for
            // lookup.
            areas.push_back(area);
            ++label;
        }
        // smoothGroup makes two passes, so together they report about one image width per row.
        on_progress_step(width / 2);
    }
}

}  // namespace

// Builds a 0 or 1 mask in the alpha channel of dst and leaves its colours alone. Groups of similar
// gray with at least minArea pixels become 1; the remaining pixels are regrouped into holes, and
// holes of at most maxHole pixels become 1 as well.
void smoothGroup(const float* src, float* dst, int width, int height, int minArea, int maxHole, float threshold) {
    GW_REQUIRE(src && dst && width > 0 && height > 0, "src && dst && width > 0 && height > 0");
    const size_t w = static_cast<size_t>(width), n = w * static_cast<size_t>(height);
    grfx::Plane gray(width, height);
    RDFX_ARGBtoGrayF(src, gray.data(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    const float* Y = gray.data();
    std::vector<uint32_t> labels(n, 0);
    std::vector<int64_t> areas;
    // Comparing squares avoids taking an absolute value. The limit holds between neighbours, not
    // across a group: with 0.05, the grays 0.10, 0.14 and 0.18 in a row all join.
    const float t2 = threshold * threshold;

    growGroups(labels, width, height, 1, areas, [&](size_t i) { return labels[i] == 0; },
               [&](size_t p, size_t q) {
                   const float d = Y[p] - Y[q];
                   return d * d <= t2;
               });
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const uint32_t idCur = labels[i];
            // The subtraction is unsigned, so a pixel left at label 0 wraps to a huge index and
            // fails the check too.
            GW_REQUIRE(idCur - 1 < areas.size(), "idCur-1 < areas.size()");
            // Labels are reused as state: 1 is a kept pixel, and 0 reopens the pixel for the
            // second pass, whose own labels therefore start at 2.
            labels[i] = areas[idCur - 1] >= minArea ? 1 : 0;
        }
    });
    // Without this the sizes from the first pass would stay in front and areas[l - 2] would read
    // the wrong group.
    areas.clear();
    growGroups(labels, width, height, 2, areas, [&](size_t i) { return labels[i] == 0; },
               [](size_t, size_t) { return true; });
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const uint32_t l = labels[i];
            // Rejected groups that touch have merged into one hole. With maxHole 50, a lone group
            // of 30 pixels is filled, but groups of 30 and 40 side by side form a hole of 70 and
            // stay 0.
            dst[4 * i] = (l == 1 || areas[l - 2] <= maxHole) ? 1.0f : 0.0f;
        }
    });
}

// Blends image towards target in place, each region by its own mean saturation, and returns the
// largest of those means. Labels and means are complete before the first pixel changes, since both
// are taken from the image being overwritten.
float correctSaturation(float* image, const float* target, int width, int height) {
    GW_REQUIRE(image && target && width > 0 && height > 0, "image && target && width > 0 && height > 0");
    const size_t w = static_cast<size_t>(width), n = w * static_cast<size_t>(height);
    const std::unique_ptr<int, decltype(&std::free)> labels(getLabels(image, width, height, 0.0f), &std::free);
    const size_t K = static_cast<size_t>(*std::max_element(labels.get(), labels.get() + n)) + 1;
    struct rec_t {
        float sum = 0.0f, count = 0.0f;
    };
    std::vector<rec_t> regions(K);
    auto c01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    for (size_t i = 0; i < n; ++i) {
        float H, S, L;
        Rgb2Hsl(&H, &S, &L, c01(image[4 * i + 1]), c01(image[4 * i + 2]), c01(image[4 * i + 3]));
        regions[static_cast<size_t>(labels.get()[i])].sum += S;
        regions[static_cast<size_t>(labels.get()[i])].count += 1.0f;
    }
    std::vector<float> mean(K, 0.0f);
    float largest = 0.0f;
    for (size_t k = 0; k < K; ++k)
        if (regions[k].count > 0.0f) {
            // Labels without pixels are skipped to avoid dividing by zero; their mean stays 0.
            mean[k] = regions[k].sum / regions[k].count;
            largest = std::max(largest, mean[k]);
        }
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const float wgt = c01(mean[static_cast<size_t>(labels.get()[i])]);
            for (size_t c = 1; c < 4; ++c) {
                const float v = c01(image[4 * i + c]);
                // With a weight of 0.25, a value of 0.4 and a target of 0.8 give 0.5. Even at
                // weight 0 the value is written back clamped to 0..1; alpha is not touched.
                image[4 * i + c] = v + (c01(target[4 * i + c]) - v) * wgt;
            }
        }
    });
    return largest;
}

namespace {

// R in the lowest byte, then G, then B: the low 8 bits of floor(v * 255), unclamped.
std::vector<unsigned int> packColours(const float* argb, size_t n) {
    std::vector<unsigned int> packed(n);
    auto byte = [](float v) {
        const float f = std::floor(v * 255.0f);
        // Out-of-range values wrap around here, unlike in getLabels: 1.01 gives 257 and is stored
        // as 1, while -0.001 gives -1 and is stored as 255. The test keeps NaN, infinities and
        // huge values away from the integer cast and stores 0 for them.
        return std::isfinite(f) && std::fabs(f) < 2.0e9f ? static_cast<unsigned>(static_cast<int64_t>(f)) & 0xffu : 0u;
    };
    for (size_t i = 0; i < n; ++i)
        packed[i] = byte(argb[4 * i + 1]) | (byte(argb[4 * i + 2]) << 8) | (byte(argb[4 * i + 3]) << 16);
    return packed;
}

}  // namespace

// Draws the outlines of the segments over the image. Colours in dst pass through 8 bits per
// channel, and its alpha is not written, so the caller has to set it.
void slic(const float* src, float* dst, int width, int height, float stepFactor, float compactness) {
    GW_REQUIRE(src && dst && width > 0 && height > 0, "src && dst && width > 0 && height > 0");
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<unsigned int> packed = packColours(src, n);
    std::vector<int> labels(n);
    int numlabels = 0;
    // A width of 1000 with stepFactor 0.25 gives a spacing of 25 pixels; the lower bound keeps
    // tiny images from reaching 0.
    const int step = std::max(1, static_cast<int>(static_cast<float>(width) * stepFactor / 10.0f));
    grfx::SLIC segmenter;
    segmenter.PerformSLICO_ForGivenStepSize(packed.data(), width, height, labels.data(), numlabels, step,
                                            static_cast<double>(compactness) * 1000.0);
    segmenter.DrawContoursAroundSegmentsTwoColors(packed.data(), labels.data(), width, height);
    for (size_t i = 0; i < n; ++i) {
        // Unpacks in the byte order of packColours: red lowest, then green, then blue.
        dst[4 * i + 1] = static_cast<float>(packed[i] & 0xffu) / 255.0f;
        dst[4 * i + 2] = static_cast<float>((packed[i] >> 8) & 0xffu) / 255.0f;
        dst[4 * i + 3] = static_cast<float>((packed[i] >> 16) & 0xffu) / 255.0f;
    }
}

// Marks bright regions with 1 and dark ones with 0, in a dst of one float per pixel. The
// segmentation runs on a reduced copy, and the finished map is enlarged to the source size.
void slic_shadows_map(const float* src, float* dst, int width, int height, int stepParam) {
    GW_REQUIRE(src && dst && width > 0 && height > 0, "src && dst && width > 0 && height > 0");
    // A source narrower than the 512-pixel working width is segmented at its own size: the
    // downsampler cannot enlarge.
    int ws = std::max(512, width / 2), hs = static_cast<int>(static_cast<int64_t>(height) * ws / width);
    // A width of 2000 works at 1000, while a width of 400 would need 512 and falls back to its own
    // size. Very flat images do too: 4000 x 1 would shrink to height 0.
    if (ws > width || hs > height || hs < 1) ws = width, hs = height;
    const size_t n = static_cast<size_t>(ws) * static_cast<size_t>(hs);
    grfx::AlignedImage small = grfx::AlignedImage::adopt(downsample_argb(src, width, height, ws, hs), ws, hs);
    // The downsampler reports a failed allocation as null, which becomes an exception here.
    if (!small) throw std::bad_alloc();
    std::vector<unsigned int> packed = packColours(small.data(), n);
    std::vector<int> labels(n);
    int numlabels = 0;
    // The spacing shrinks with the image, so regions cover the same share of it: 40 at width 2000
    // becomes 20 at width 1000.
    const int step = std::max(1, static_cast<int>(static_cast<int64_t>(stepParam) * ws / width));
    grfx::SLIC segmenter;
    segmenter.PerformSLICO_ForGivenStepSize(packed.data(), ws, hs, labels.data(), numlabels, step, 1000.0);
    // Means per label in one scan (the same sums as over each label's bounding box).
    const size_t K = static_cast<size_t>(std::max(1, numlabels));
    std::vector<double> sums(3 * K, 0.0), counts(K, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(labels[i]);
        // A negative label turns into a huge unsigned value, so this single comparison catches
        // both ends of the range.
        GW_REQUIRE(k < K, "klabels[j] >= 0");
        for (size_t c = 0; c < 3; ++c) sums[3 * k + c] += small.data()[4 * i + 1 + c];
        counts[k] += 1.0;
    }
    grfx::Plane map(ws, hs);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(labels[i]);
        // The strongest channel decides, so a region with means 0.6, 0.2 and 0.1 counts as bright.
        // The count is at least 1, because pixel i itself was counted under k.
        const double m = std::max({sums[3 * k], sums[3 * k + 1], sums[3 * k + 2]}) / counts[k];
        map.data()[i] = m > 0.5 ? 1.0f : 0.0f;
    }
    if (ws == width && hs == height) {
        std::memcpy(dst, map.data(), n * sizeof(float));
        return;
    }
    // Bilinear enlargement leaves values between 0 and 1 along region borders, so the map is
    // strictly two-valued only when no resizing took place.
    grfx::Plane up = grfx::Plane::adopt(upsample_bilinear_gray(map.data(), ws, hs, width, height), width, height);
    if (!up) throw std::bad_alloc();
    std::memcpy(dst, up.data(), up.floatCount() * sizeof(float));
}

// Each sample adds 1/n to its bin and the second loop sums the bins, so the last entry ends at
// about 1. The image must hold at least one pixel.
void CumulativeHistogram(const PGMdata& image, double* cumulative) {
    std::fill(cumulative, cumulative + 256, 0.0);
    const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const double unit = 1.0 / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) cumulative[std::clamp(image.samples[i], 0, 255)] += unit;
    for (int i = 1; i < 256; ++i) cumulative[i] += cumulative[i - 1];
}

// Fits values[i] = a + b * i over the 256 bins. The denominator depends only on the indices and is
// 357908480, so it cannot be zero. b must be stored before a, whose formula reads it, so the two
// pointers must differ.
void LinearLeastSquares(const double* values, double* a, double* b) {
    double si = 0, sy = 0, sii = 0, siy = 0;
    for (int i = 0; i < 256; ++i) {
        si += i;
        sy += values[i];
        sii += static_cast<double>(i) * i;
        siy += i * values[i];
    }
    *b = (siy * 256.0 - si * sy) / (sii * 256.0 - si * si);
    *a = (sy - *b * si) / 256.0;
}

double HistogramPredicted(double a, double b, double x) { return a + b * x; }

// Typical distance of the 256 values from the fitted line, in the units of the values; 0 means
// that they lie exactly on it.
double RootMeanSquare(const double* values, double a, double b) {
    double s = 0;
    for (int i = 0; i < 256; ++i) {
        const double d = values[i] - HistogramPredicted(a, b, i);
        s += d * d;
    }
    return std::sqrt(s / 256.0);
}

// Measures how far the cumulative histogram departs from a straight line: evenly spread grays give
// a value near 0, so a smaller result is the better one.
float _estimate_image_contrast_argb(const float* argb, int width, int height) {
    GW_REQUIRE(argb && width > 0 && height > 0, "argb && width > 0 && height > 0");
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<int> samples(n);
    for (size_t i = 0; i < n; ++i) {
        // Here gray is the plain mean of the three channels, without the luminance weights used
        // for the regional histograms.
        const float v = std::floor((argb[4 * i + 1] + argb[4 * i + 2] + argb[4 * i + 3]) / 3.0f * 255.0f);
        samples[i] = v > 0.0f ? (v < 255.0f ? static_cast<int>(v) : 255) : 0;
    }
    const PGMdata pgm{width, height, samples.data()};
    double cumulative[256], a = 0, b = 0;
    CumulativeHistogram(pgm, cumulative);
    LinearLeastSquares(cumulative, &a, &b);
    const double rms = RootMeanSquare(cumulative, a, b);
    // The printed number is 1000 times the value compared and returned, so the limit of 0.01 shows
    // as 10.
    std::printf(rms <= 0.01 ? "\n==> contrast is OK (rms=%f)\n\n" : "\n==> contrast is BAD (rms=%f)\n\n", 1000.0 * rms);
    return static_cast<float>(rms);
}

// Measures contrast on fine detail only, by removing the filtered image from the source first.
float estimate_image_contrast_argb(const float* argb, int width, int height) {
    GW_REQUIRE(argb && width > 0 && height > 0, "argb && width > 0 && height > 0");
    grfx::AlignedImage detail(width, height);
    // width / 50 is an integer division made before the cast: 1999 gives 39, and widths below 50
    // give 0.
    guided_filter_argb_fast(argb, detail.data(), static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            static_cast<float>(width / 50), 0.1f);
    const size_t n = detail.pixelCount();
    // detail holds the filtered image on entry and is replaced in place by source minus filtered
    // plus 0.5. Flat areas thus sit at 0.5, which becomes sample 127, and differences of either
    // sign stay visible. Each pixel depends only on itself, so the ranges can run in parallel.
    gw::parallelForRange(n, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
            for (size_t c = 1; c < 4; ++c) detail.data()[4 * i + c] = argb[4 * i + c] - detail.data()[4 * i + c] + 0.5f;
    }, 4096);
    return _estimate_image_contrast_argb(detail.data(), width, height);
}

// Only NaN in a colour channel fails the check; alpha is not looked at and infinities pass.
bool validatePixelsARGBFFFF(const float* argb, int width, int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i)
        if (std::isnan(argb[4 * i + 1]) || std::isnan(argb[4 * i + 2]) || std::isnan(argb[4 * i + 3])) return false;
    return true;
}

// Row i is (1, i), so multiplying by a column (a, b) gives the line a + b * i for all 256 bins.
void CreateXmatrix(double (*x)[2]) {
    for (int i = 0; i < 256; ++i) x[i][0] = 1.0, x[i][1] = i;
}

void TransposeMatrix(const double (*x)[2], double (*xt)[256]) {
    for (int i = 0; i < 256; ++i) xt[0][i] = x[i][0], xt[1][i] = x[i][1];
}

// With the transposed matrix and the matrix itself this gives the sums of the line fit: 256 and
// 32640 in the first row, 32640 and 5559680 in the second.
void MultiplyMatrixes(const double (*a)[256], const double (*b)[2], double (*product)[2]) {
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            double s = 0;
            for (int k = 0; k < 256; ++k) s += a[r][k] * b[k][c];
            product[r][c] = s;
        }
}

// With the transposed matrix the two results are the sum of the values and the sum of i times
// value, the sy and siy of LinearLeastSquares.
void MultiplyMatrixAndVector(const double (*a)[256], const double* v, double* product) {
    for (int r = 0; r < 2; ++r) {
        double s = 0;
        for (int k = 0; k < 256; ++k) s += a[r][k] * v[k];
        product[r] = s;
    }
}
