/*
 * Turns brightness values into positions on a tone curve, multiplies the position by a gain and
 * reads the curve again, which changes exposure without a plain multiplication of the value. The
 * curve and its inverse are tables sampled from one polynomial, built once and then shared
 * read-only. The second half fits an image to a reference: both are reduced to small grids of cell
 * means, each parameter is found by bisection on the squared error between the grids, and the
 * pixels are then changed in place. An estimate has to fill auto_exposure_data_t before its
 * matching apply reads it.
 */
#include "kernels/exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/parallel.h"

namespace grfx {

namespace {

constexpr int kNodes = 17;

// Lagrange polynomial through the 17 points, in float, product terms in order k = 0..16.
float lagrange(const float (&pts)[kNodes][2], float x) {
    float y = 0;
    for (int j = 0; j < kNodes; ++j) {
        float p = 1;
        // Each factor is 0 at another point's x and 1 at point j's own, so the sum passes through
        // all the points. Two points with the same x would divide by zero. Float rounding depends
        // on the order of the factors, so reordering them can change table entries.
        for (int k = 0; k < kNodes; ++k)
            if (k != j) p *= (x - pts[k][0]) / (pts[j][0] - pts[k][0]);
        y += pts[j][1] * p;
    }
    return std::clamp(y, 0.0f, 1.0f);
}

// Table index of a float position; clamped in float so NaN and huge values stay defined.
inline size_t tableIndex(float position, size_t last) {
    if (!(position > 0.0f)) return 0;
    if (position >= static_cast<float>(last)) return last;
    return static_cast<size_t>(position);
}

}  // namespace


template <size_t N>
void CTableCurveDarkness<N>::get(float* table) {
    for (size_t i = 0; i < N; ++i) table[i] = lagrange(expCurvePoints, static_cast<float>(i) / 65535.0f);
}

template <size_t N>
void CTableCurveLightness<N>::get(float* table) {
    // The same polynomial over a shorter range: the last entry, i = 65534, samples x at about
    // 0.94999 instead of just under 1.
    for (size_t i = 0; i < N; ++i) table[i] = lagrange(expCurvePoints, (static_cast<float>(i) * 0.95f) / 65535.0f);
}

template <template <size_t> class Table, size_t N>
void CExposure<Table, N>::generateCurve() {
    Table<N>::get(table_.data());
    // -1 marks slots that no curve value reaches; real entries are i / 65535 and so not negative.
    // When several i land in one slot, the largest is kept because it is written last.
    std::fill(inverse_.begin(), inverse_.end(), -1.0f);
    for (size_t i = 0; i < N; ++i)
        inverse_[tableIndex(table_[i] * static_cast<float>(N - 1), N - 1)] = static_cast<float>(i) / 65535.0f;
    // Gaps take the entry below them. The ascending order matters: slot k - 1 is already filled
    // when k copies it, so one pass closes gaps of any length.
    for (size_t k = 0; k < N; ++k)
        if (inverse_[k] < 0) inverse_[k] = k == 0 ? 0.0f : inverse_[k - 1];
}

template <template <size_t> class Table, size_t N>
float CExposure<Table, N>::apply(float value, float exposureV, float exposureR, float exposureM) const {
    // The part above 1 bypasses the curve and is added back at the end. For value 1.5, exposureR
    // 0.9 and exposureM 0.5, excess is 0.5 and the remaining 1.0 is drawn towards exposureM: 0.5 *
    // 0.9 + 0.5 = 0.95, index 62258. The result divides by exposureR to undo this, so exposureR
    // must not be 0.
    const float excess = value > 1.0f ? value - 1.0f : 0.0f;
    const size_t i = tableIndex(((value - excess - exposureM) * exposureR + exposureM) * 65535.0f, N - 1);
    const size_t j = tableIndex(exposureV * inverse_[i] * 65535.0f, N - 1);
    const float result = excess + (table_[j] - exposureM) / exposureR + exposureM;
    return std::max(result, 0.0f);
}

// The member templates are defined in this source file, so other sources can link only to the
// instantiations listed here; another table or size needs its own line.
template class CExposure<CTableCurveLightness, 65535ul>;
template class CExposure<CTableCurveDarkness, 65535ul>;

// Built on first use: the lightness curve has no caller on the render path.
const ExposureL& exposureInstanceL() {
    static const ExposureL instance;
    return instance;
}
const ExposureD& exposureInstanceD() {
    static const ExposureD instance;
    return instance;
}

ExposureMapping::ExposureMapping(float exposureV, float exposureR, float exposureM)
    : r_(exposureR), m_(exposureM) {
    const auto& curve = exposureInstanceD();
    const float* table = curve.curve();
    const float* inverse = curve.inverse();
    last_ = 65535ul - 1;
    step_.resize(last_ + 1);
    // Tabulates the middle term of CExposure::apply for every first index i, with the parameters
    // fixed. Excess, exposureM and the floor at 0 are not included in step_.
    for (size_t i = 0; i <= last_; ++i)
        step_[i] = (table[tableIndex(exposureV * inverse[i] * 65535.0f, last_)] - exposureM) / exposureR;
}

}  // namespace grfx

float apply_exposure(float value, float exposureV, float exposureR, float exposureM) {
    return grfx::exposureInstanceD().apply(value, exposureV, exposureR, exposureM);
}

namespace {
size_t lookupIndex(float x) {
    const float p = x * 65535.0f;
    if (!(p > 0.0f)) return 0;
    // The tables end at index 65534, so x = 1, which gives p = 65535, reads the last entry. The
    // first test also sends NaN to entry 0.
    return p >= 65534.0f ? 65534 : static_cast<size_t>(p);
}
}  // namespace

float pixel_value_from_exposureL(float x) { return grfx::exposureInstanceL().curve()[lookupIndex(x)]; }
float pixel_value_from_exposureS(float x) { return grfx::exposureInstanceD().curve()[lookupIndex(x)]; }
float exposure_from_pixel_valueL(float x) { return grfx::exposureInstanceL().inverse()[lookupIndex(x)]; }
float exposure_from_pixel_valueS(float x) { return grfx::exposureInstanceD().inverse()[lookupIndex(x)]; }

namespace {

// Cell means of a per-pixel measure of both images on a grid at most 512 cells wide.
struct Grid {
    int64_t cols = 0, rows = 0;
    std::vector<float> ref, img;
    size_t cells() const { return ref.size(); }
};

template <class Measure>
Grid cellMeans(const float* reference, const float* image, int width, int height, Measure measure) {
    Grid g;
    if (width <= 0 || height <= 0) return g;
    g.cols = std::min(width, 512);
    // Keeps the image's proportions: 4000 x 3000 gives 512 columns and 3000 * 512 / 4000 = 384
    // rows. As cols is at most width, rows is at most height and each cell has at least one source
    // pixel.
    g.rows = static_cast<int64_t>(height) * g.cols / width;
    if (g.rows == 0) return g;  // wider than 512:1, no grid rows
    const int64_t w = width, h = height;
    g.ref.assign(static_cast<size_t>(g.cols * g.rows), 0.0f);
    g.img = g.ref;
    std::vector<size_t> cellOf(static_cast<size_t>(w));
    // Cells can differ in width: 1000 columns over 512 cells give some cells one column and others
    // two, so each mean needs its own count.
    std::vector<uint32_t> columnsPerCell(static_cast<size_t>(g.cols), 0);
    for (int64_t x = 0; x < w; ++x) {
        cellOf[static_cast<size_t>(x)] = static_cast<size_t>(x * g.cols / w);
        ++columnsPerCell[cellOf[static_cast<size_t>(x)]];
    }
    // Each grid row owns a band of source rows; cells sum in source order.
    gw::parallelFor(static_cast<size_t>(g.rows), [&](size_t gy) {
        const auto t = static_cast<int64_t>(gy);
        // Both bounds round up, which gives adjoining bands without gaps or overlaps: 10 rows over
        // 4 grid rows split into 0-2, 3-4, 5-7 and 8-9. Each task therefore writes only its own
        // grid row and needs no lock.
        const int64_t y0 = (t * h + g.rows - 1) / g.rows, y1 = ((t + 1) * h + g.rows - 1) / g.rows;
        float* ref = g.ref.data() + gy * static_cast<size_t>(g.cols);
        float* img = g.img.data() + gy * static_cast<size_t>(g.cols);
        for (int64_t y = y0; y < y1; ++y) {
            const size_t rowStart = static_cast<size_t>(y * w) * 4;
            for (int64_t x = 0; x < w; ++x) {
                const size_t p = rowStart + static_cast<size_t>(x) * 4;
                ref[cellOf[static_cast<size_t>(x)]] += measure(reference + p);
                img[cellOf[static_cast<size_t>(x)]] += measure(image + p);
            }
        }
        const auto rows = static_cast<float>(y1 - y0);
        for (size_t c = 0; c < static_cast<size_t>(g.cols); ++c) {
            const float count = rows * static_cast<float>(columnsPerCell[c]);
            if (count > 0) {
                ref[c] /= count;
                img[c] /= count;
            }
        }
    });
    return g;
}

// Bisection on the sign of the forward difference of the mean squared error; returns the
// last midpoint.
template <class Model>
float bisect(const Grid& g, float lo, float hi, float step, Model model) {
    // Divides by the number of cells, so callers must deal with an empty grid first.
    auto error = [&](float s) {
        double sum = 0;
        for (size_t c = 0; c < g.cells(); ++c) {
            const double d = static_cast<double>(g.ref[c]) - model(g.img[c], s);
            sum += d * d;
        }
        return sum / static_cast<double>(g.cells());
    };
    float s = lo;
    do {
        s = (lo + hi) / 2;
        // If the error still falls one step further on, the minimum lies above s. This finds the
        // overall minimum only when the error has a single valley between lo and hi. From 1 to 2
        // with step 0.01 it takes seven halvings, down to a width of 0.0078.
        if (error(s) > error(s + step))
            lo = s;
        else
            hi = s;
    } while (hi - lo > step);
    return s;
}

inline float maxRgb(const float* p) {
    return std::max({std::max(p[1], 0.0f), std::max(p[2], 0.0f), std::max(p[3], 0.0f)});
}
inline float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

// Blends y with a raised cosine by weight c: c = 0 returns y, while 0, 0.5 and 1 stay in place for
// any c. With c = 1, 0.25 drops to about 0.146, which deepens shadows and lifts highlights.
inline float sCurve(float y, float c) {
    return y + c * ((0.5f * std::cos(static_cast<float>(M_PI) * y + static_cast<float>(M_PI)) + 0.5f) - y);
}

template <class Fn>
void forEachColour(float* pixels, int width, int height, Fn fn) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<size_t>(width);
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        float* row = pixels + y * w * 4;
        for (size_t x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c) row[4 * x + c] = fn(row[4 * x + c]);
    });
}

}  // namespace

void autoScaleEstimate(const float* reference, const float* image, int width, int height,
                       auto_exposure_data_t* data) {
    const Grid g = cellMeans(reference, image, width, height, maxRgb);
    if (g.cells() == 0) {
        data->exposureM = 1.0f;  // no cells to compare: leave the brightness alone
        return;
    }
    // Here exposureM carries a plain multiplier and the other fields are left untouched. The
    // search range keeps it between 1 and 2, so the image is brightened and not darkened.
    data->exposureM = bisect(g, 1.0f, 2.0f, 0.01f, [](float img, float s) { return static_cast<double>(s * img); });
}

void autoScaleApply(const float*, float* pixels, int width, int height, const auto_exposure_data_t* data) {
    // Expects data from autoScaleEstimate; autoExposureEstimate stores the curve's pivot in the
    // same field.
    const float s = data->exposureM;
    forEachColour(pixels, width, height, [s](float v) { return v * s; });
}

void autoExposureEstimate(const float* reference, const float* image, int width, int height,
                          auto_exposure_data_t* data) {
    const Grid g = cellMeans(reference, image, width, height, luma);
    if (g.cells() == 0) {
        *data = {1.0f, 0.9f, 0.5f, 0.0f};  // neutral: apply leaves values on the curve's identity
        return;
    }
    const auto& curve = grfx::exposureInstanceD();
    // The parameters are fitted one after another, each with the earlier results held fixed and
    // the later ones at 0.9 and 0.5 or, for the S-curve, left out. Changing the order changes the
    // result.
    const float v = bisect(g, 0.1f, 2.0f, 0.01f, [&](float img, float s) { return curve.apply(img, s, 0.9f, 0.5f); });
    const float r = bisect(g, 0.87f, 1.0f, 0.0001f, [&](float img, float s) { return curve.apply(img, v, s, 0.5f); });
    const float m = bisect(g, 0.4f, 0.8f, 0.01f, [&](float img, float s) { return curve.apply(img, v, r, s); });
    const float c = bisect(g, 0.0f, 1.0f, 0.01f, [&](float img, float s) { return sCurve(curve.apply(img, v, r, m), s); });
    *data = {v, r, m, c};
}

void autoExposureApply(const float*, float* pixels, int width, int height, const auto_exposure_data_t* data) {
    const auto& curve = grfx::exposureInstanceD();
    const auto_exposure_data_t e = *data;
    // The fit compares luma means, but the mapping runs on R, G and B separately; alpha is left as
    // it is.
    forEachColour(pixels, width, height, [&](float v) {
        return sCurve(curve.apply(v, e.exposureV, e.exposureR, e.exposureM), e.exposureC);
    });
}

void autoExposureAdjust(const float* reference, float* image, int width, int height) {
    auto_exposure_data_t data{};
    // The estimate finishes reading image before apply overwrites it. Both images must have the
    // same width and height, as one set of offsets addresses them.
    autoExposureEstimate(reference, image, width, height, &data);
    autoExposureApply(image, image, width, height, &data);
}
