#include "kernels/smooth_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/SLIC.h"
#include "kernels/buffers.h"
#include "kernels/exposure.h"
#include "kernels/grfx/line_segment_detection.h"
#include "kernels/grfx/lsd.h"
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
    hist.assign(K * kBins, 0.0);
    for (size_t i = 0; i < pixels; ++i) {
        const float* p = argb + 4 * i;
        const float v = (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 255.0f;
        const int bin = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0);
        hist[static_cast<size_t>(labels[i]) * kBins + static_cast<size_t>(bin)] += 1.0;
    }
    for (size_t k = 0; k < K; ++k) {
        double* c = &hist[k * kBins];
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
    double best = 1e11;
    float angle = 0.0f;
    for (int a = 80; a >= 1; --a) {
        const float theta = radians(static_cast<float>(a));
        const int n = binsFor(theta);
        if (n < 1) continue;
        const float slope = std::tan(theta);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            const float d = static_cast<float>(j) * slope - 255.0f * static_cast<float>(C[j]);
            sum += d * d;
        }
        const double e = sum / n;
        if (e < best) {
            best = e;
            angle = static_cast<float>(a);
        }
    }
    return angle;
}

// Regions steeper than 74° count less, smoothly down to 0.68 at 80°.
float regionWeight(float angle) {
    const float l = std::clamp((angle - 74.0f) * 0.0625f, 0.0f, 1.0f);
    return 1.0f - l * l * (3.0f - 2.0f * l);
}

float lineSegmentAmount(float bestExposure, float maxAmount) {
    const float g = bestExposure;
    // Sharpest without brightening: nothing to add.
    const float r = g < 1.0f ? g - 1.0f : 2.5f * (g - 1.0f) * maxAmount;
    return std::clamp(r, 0.0f, 1.0f);
}
}  // namespace smart_tone

int* getLabels(const float* argb, int width, int height, float /*unused*/) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // R in the low byte: the segmentation reads it as blue and blue as red.
    std::vector<unsigned int> packed(n);
    auto byte = [](float v) { return v > 0.0f ? (v < 1.0f ? static_cast<unsigned>(v * 255.0f) : 255u) : 0u; };
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        for (size_t i = y * static_cast<size_t>(width); i < (y + 1) * static_cast<size_t>(width); ++i) {
            const float* p = argb + 4 * i;
            packed[i] = byte(p[1]) | (byte(p[2]) << 8) | (byte(p[3]) << 16);
        }
    });
    const int step = std::max(10, static_cast<int>(static_cast<float>(width) * 0.01f));
    int* labels = static_cast<int*>(std::malloc(n * sizeof(int)));
    if (labels == nullptr) throw std::bad_alloc();
    int numlabels = 0;
    try {
        grfx::SLIC slic;
        slic.PerformSLICO_ForGivenStepSize(packed.data(), width, height, labels, numlabels, step, 1000.0);
    } catch (...) {
        std::free(labels);
        throw;
    }
    return labels;
}

float estimateSmartToneHist(const float* argb, int width, int height, float scale, float maxAmount) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::unique_ptr<int, decltype(&std::free)> labels(getLabels(argb, width, height, 0.0f), &std::free);
    const size_t K = static_cast<size_t>(*std::max_element(labels.get(), labels.get() + pixels)) + 1;

    CumulativeHistograms hist;
    buildCumulativeHistograms(argb, labels.get(), pixels, K, hist);
    std::vector<float> angle(K);
    for (size_t k = 0; k < K; ++k) angle[k] = smart_tone::fitAngle(&hist[k * kBins]);

    std::vector<double> bestExcess(K, std::numeric_limits<double>::max());
    std::vector<float> amount(K, 0.0f);
    if (maxAmount > 0.0f) {
        grfx::AlignedImage work(width, height);
        const float step = 0.05f * maxAmount;
        float t = 0.0f;
        do {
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
    for (size_t k = 0; k < K; ++k) sum += smart_tone::regionWeight(angle[k]) * amount[k];
    return sum / static_cast<float>(K);
}

float estimateSmartToneLSD(const float* argb, int width, int height, float /*scale*/, float maxAmount) {
    GW_REQUIRE(argb != nullptr && width > 0 && height > 0, "argb && width > 0 && height > 0");
    // Every outcome below is 0 without a positive amount: skip the 14 detections.
    if (!(maxAmount > 0.0f)) return 0.0f;
    grfx::Plane gray(width, height), mapped(width, height);
    RDFX_ARGBtoGrayF(argb, gray.data(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    const size_t w = static_cast<size_t>(width);

    // Segments that stay visible after exposure g: their count times the sum of width².
    auto score = [&](float g) {
        gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
            for (size_t i = y * w; i < (y + 1) * w; ++i) mapped.data()[i] = apply_exposure(gray.data()[i], g, 0.9f, 0.5f);
        });
        double* segments = nullptr;
        const int n = line_segment_detection_gray(mapped.data(), width, height, &segments, 1.0f);
        const std::unique_ptr<double, decltype(&std::free)> owner(segments, &std::free);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const auto sw = static_cast<float>(segments[5 * i + 4]);
            sum += sw * sw;
        }
        return n * sum;
    };

    float lo = 0.85f, hi = 1.75f, mid = lo;
    try {
        while (hi - lo > 0.01f) {
            mid = (hi + lo) * 0.5f;
            mid += 0.01f;
            const double above = score(mid);
            mid -= 0.01f;
            const double at = score(mid);
            if (above > at)
                lo = mid;
            else
                hi = mid;
        }
    } catch (const grfx::LSDError& e) {
        GWLOG(gw::kGWLogLevelError, "LSD Error: %s", e.what());
        return 0.0f;
    }
    return smart_tone::lineSegmentAmount(mid, maxAmount);
}
