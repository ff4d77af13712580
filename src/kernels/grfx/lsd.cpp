/*
 * Finds straight segments in a gray image by growing regions of pixels with similar level-line
 * angles, fitting a rectangle to each, and keeping the rectangles whose number of aligned pixels
 * is unlikely to arise by chance. LineSegmentDetection checks its arguments, sub-samples the image
 * unless the scale is 1, and builds a Detector, whose constructor computes the gradients and the
 * seed order. Detector::run then takes seeds from the strongest gradient down. Its steps share the
 * current region through reg_, regSize_ and regAngle_, so growRegion has to run before the
 * rectangle steps. Failed checks and failed mallocs surface as LSDError.
 */
#include "kernels/grfx/lsd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/parallel.h"

namespace grfx {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Lies outside the range of atan2, so an exact comparison cannot mistake a real angle for it.
constexpr double kNotDef = -1024.0;  // angle of a pixel without a usable gradient
constexpr uint8_t kNotUsed = 0;
constexpr uint8_t kUsed = 1;

// Failed checks never end the process: the caller decides what a failed detection means.
[[noreturn]] void error(const char* message) { throw LSDError(message); }

// Returns an image with zeroed pixels, which the region map relies on for its background label 0.
// The header is freed by hand when the pixel allocation fails, because nothing owns it yet.
template <class Image>
Image* allocImage(unsigned int xsize, unsigned int ysize, const char* sizeMessage) {
    if (xsize == 0 || ysize == 0) error(sizeMessage);
    auto* image = static_cast<Image*>(std::malloc(sizeof(Image)));
    if (image == nullptr) error("not enough memory.");
    const size_t count = size_t{xsize} * size_t{ysize};
    image->data = static_cast<decltype(image->data)>(std::calloc(count, sizeof(*image->data)));
    if (image->data == nullptr) {
        std::free(image);
        error("not enough memory.");
    }
    image->xsize = xsize;
    image->ysize = ysize;
    return image;
}

// Null input is an error here, unlike with free. The unique_ptr owners below don't run into that,
// since they skip their deleter when they hold null.
template <class Image>
void releaseImage(Image* image, const char* message) {
    if (image == nullptr || image->data == nullptr) error(message);
    std::free(image->data);
    std::free(image);
}

template <class Image, class Value>
Image* filled(Image* image, Value value) {
    std::fill_n(image->data, size_t{image->xsize} * image->ysize, value);
    return image;
}

struct ImageDoubleDeleter {
    void operator()(image_double image) const { free_image_double(image); }
};
using ImageDoublePtr = std::unique_ptr<image_double_s, ImageDoubleDeleter>;

struct NtupleDeleter {
    void operator()(ntuple_list list) const { free_ntuple_list(list); }
};
using NtuplePtr = std::unique_ptr<ntuple_list_s, NtupleDeleter>;

void add_5tuple(ntuple_list out, double v1, double v2, double v3, double v4, double v5) {
    if (out == nullptr) error("add_5tuple: invalid n-tuple input.");
    if (out->dim != 5) error("add_5tuple: the n-tuple must be a 5-tuple.");
    if (out->size == out->max_size) enlarge_ntuple_list(out);
    if (out->values == nullptr) error("add_5tuple: invalid n-tuple input.");
    // Taken only after the possible enlargement, because realloc may move the values.
    double* t = out->values + size_t{out->size} * 5;
    t[0] = v1;
    t[1] = v2;
    t[2] = v3;
    t[3] = v4;
    t[4] = v5;
    ++out->size;
}

// Signed difference a − b wrapped into (−π, π].
double angleDiffSigned(double a, double b) {
    // For example 3 and −3 differ by 6, which wraps to 6 − 2π ≈ −0.28: the two directions are
    // close although the numbers are far apart.
    a -= b;
    while (a <= -kPi) a += kTwoPi;
    while (a > kPi) a -= kTwoPi;
    return a;
}

double angleDiff(double a, double b) { return std::fabs(angleDiffSigned(a, b)); }

double dist(double x1, double y1, double x2, double y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

// a and b equal up to a relative error of 100 ulps.
bool doubleEqual(double a, double b) {
    if (a == b) return true;
    const double absDiff = std::fabs(a - b);
    double absMax = std::max(std::fabs(a), std::fabs(b));
    // Avoids dividing by zero or by a denormal. Compared with 0, only values below about 2.2e-14 ·
    // DBL_MIN therefore count as equal, which is how nfa detects an underflowed term.
    if (absMax < DBL_MIN) absMax = DBL_MIN;
    return absDiff / absMax <= 100.0 * DBL_EPSILON;
}

// log Γ(x) by the Lanczos series; good for small x.
double logGammaLanczos(double x) {
    static constexpr double q[7] = {75122.6331530, 80916.6278952, 36308.2951477, 8687.24529705,
                                    1168.92649479, 83.8676043424, 2.50662827511};
    // a gathers the logarithms of the power, exponential and denominator factors, b the polynomial
    // numerator, so that only b needs a logarithm at the end. x must be positive because the first
    // denominator factor is x itself.
    double a = (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
    double b = 0.0;
    for (int n = 0; n < 7; ++n) {
        a -= std::log(x + n);
        b += q[n] * std::pow(x, n);
    }
    return a + std::log(b);
}

// log Γ(x) by Windschitl's formula; good for large x.
double logGammaWindschitl(double x) {
    return 0.918938533204673 + (x - 0.5) * std::log(x) - x +
           0.5 * x * std::log(x * std::sinh(1.0 / x) + 1.0 / (810.0 * std::pow(x, 6.0)));
}

// nfa passes count + 1, so the results are logarithms of factorials and the argument is at least
// 1.
double logGamma(double x) { return x > 15.0 ? logGammaWindschitl(x) : logGammaLanczos(x); }

// −log10(NFA) of n pixels of which k are aligned, each with probability p, among 10^logNT
// tests: the binomial tail, summed until the rest changes the result by less than 10 %.
double nfa(int n, int k, double p, double logNT) {
    constexpr double kTolerance = 0.1;
    // p must stay strictly between 0 and 1 because both p / (1 − p) and log(p) are taken below.
    if (n < 0 || k < 0 || k > n || p <= 0.0 || p >= 1.0) error("nfa: wrong n, k or p values.");
    // At least zero aligned pixels is certain, so the tail is 1 and only the number of tests
    // remains.
    if (n == 0 || k == 0) return -logNT;
    // The tail is the single term p^n. With n = 10 and p = 0.125 it contributes −10 · log10(0.125)
    // ≈ 9.03.
    if (n == k) return -logNT - static_cast<double>(n) * std::log10(p);

    const double pTerm = p / (1.0 - p);
    // Logarithm of the first term, C(n, k) · p^k · (1 − p)^(n − k). Working with logarithms keeps
    // the factorials of large regions from overflowing.
    const double log1Term = logGamma(static_cast<double>(n) + 1.0) - logGamma(static_cast<double>(k) + 1.0) -
                            logGamma(static_cast<double>(n - k) + 1.0) + static_cast<double>(k) * std::log(p) +
                            static_cast<double>(n - k) * std::log(1.0 - p);
    double term = std::exp(log1Term);
    if (doubleEqual(term, 0.0)) {
        // The first term underflows: use it alone when it dominates the tail.
        if (static_cast<double>(k) > static_cast<double>(n) * p) return -log1Term / std::numbers::ln10 - logNT;
        // With k at or below the expected count n · p the tail is not small, so it is taken as 1.
        return -logNT;
    }
    double binTail = term;
    for (int i = k + 1; i <= n; ++i) {
        // term_i / term_(i−1) = (n − i + 1)/i · p/(1 − p); 1/i as a product keeps it cheap.
        const double binTerm = static_cast<double>(n - i + 1) * (1.0 / static_cast<double>(i));
        const double multTerm = binTerm * pTerm;
        term *= multTerm;
        binTail += term;
        // Holds once i passes (n + 1) / 2: for n = 10 and i = 6 the factor is 5/6.
        if (binTerm < 1.0) {
            // The ratios only shrink from here: bound the rest by a geometric series.
            const double err =
                term * ((1.0 - std::pow(multTerm, static_cast<double>(n - i + 1))) / (1.0 - multTerm) - 1.0);
            // The remainder is compared with a tenth of the current result's magnitude, in units
            // of the tail. When the result is close to zero the bound is tight and more terms are
            // added.
            if (err < kTolerance * std::fabs(-std::log10(binTail) - logNT) * binTail) break;
        }
    }
    return -std::log10(binTail) - logNT;
}

// Gaussian sub-sampling to ⌊xsize·scale⌋ × ⌊ysize·scale⌋, first along x, then along y.
ImageDoublePtr gaussianSampler(image_double in, double scale, double sigmaScale) {
    if (in == nullptr || in->data == nullptr || in->xsize == 0 || in->ysize == 0)
        error("gaussian_sampler: invalid image.");
    if (scale <= 0.0) error("gaussian_sampler: 'scale' must be positive.");
    if (sigmaScale <= 0.0) error("gaussian_sampler: 'sigma_scale' must be positive.");
    // The floor can reach 0, as for a width of 1 at scale 0.8. The allocation of aux or out then
    // throws.
    const double nx = std::floor(static_cast<double>(in->xsize) * scale);
    const double ny = std::floor(static_cast<double>(in->ysize) * scale);
    if (nx > 4294967295.0 || ny > 4294967295.0)
        error("gaussian_sampler: the output image size exceeds the handled size.");
    const auto outX = static_cast<unsigned int>(nx);
    const auto outY = static_cast<unsigned int>(ny);
    // Holds the result of the first pass: already reduced in x, still with every input row.
    ImageDoublePtr aux(new_image_double(outX, in->ysize));
    ImageDoublePtr out(new_image_double(outX, outY));

    // Expressed in input pixels, so shrinking widens the kernel. Scale 0.8 with sigmaScale 0.6
    // gives 0.75, hence h = ⌈2.79⌉ = 3 and 7 taps.
    const double sigma = scale < 1.0 ? sigmaScale / scale : sigmaScale;
    const auto h = static_cast<int64_t>(std::ceil(sigma * 3.7169221888498387));  // √(6 ln 10)
    const int64_t taps = 2 * h + 1;

    // Per output coordinate: the normalised taps and their reflected source indices.
    auto buildTaps = [&](unsigned int outSize, unsigned int inSize, std::vector<double>& weights,
                         std::vector<int64_t>& index) {
        weights.assign(size_t{outSize} * static_cast<size_t>(taps), 0.0);
        index.assign(weights.size(), 0);
        // Mirroring with the border pixel repeated has a period of twice the size. For a size of
        // 5, index −1 becomes 9 and then 10 − 1 − 9 = 0, while index 5 becomes 4.
        const int64_t period = 2 * static_cast<int64_t>(inSize);
        for (unsigned int o = 0; o < outSize; ++o) {
            // Position of the output sample in input pixels. At scale 0.8, output 3 sits at 3.75,
            // so its taps centre on input 4, and the weights still use the exact distance to 3.75.
            const double centre = static_cast<double>(o) / scale;
            const auto c0 = static_cast<int64_t>(std::floor(centre + 0.5));
            double* w = &weights[size_t{o} * static_cast<size_t>(taps)];
            int64_t* idx = &index[size_t{o} * static_cast<size_t>(taps)];
            double sum = 0.0;
            for (int64_t i = 0; i < taps; ++i) {
                const int64_t j = c0 - h + i;
                const double v = (static_cast<double>(j) - centre) / sigma;
                w[i] = std::exp(-0.5 * v * v);
                sum += w[i];
                int64_t r = j % period;
                // The remainder takes the sign of j, so negative indices need one more period.
                if (r < 0) r += period;
                if (r >= static_cast<int64_t>(inSize)) r = period - 1 - r;
                idx[i] = r;
            }
            // Weights that sum to 1 keep a constant image constant, wherever the centre falls
            // between pixels.
            for (int64_t i = 0; i < taps; ++i) w[i] /= sum;
        }
    };

    std::vector<double> wx, wy;
    std::vector<int64_t> ix, iy;
    buildTaps(outX, in->xsize, wx, ix);
    buildTaps(outY, in->ysize, wy, iy);

    const size_t inW = in->xsize;
    // Each task writes only its own row of aux, so rows can run in any order.
    gw::parallelFor(in->ysize, [&](size_t y) {
        const double* src = in->data + y * inW;
        double* dst = aux->data + y * outX;
        for (size_t x = 0; x < outX; ++x) {
            const double* w = &wx[x * static_cast<size_t>(taps)];
            const int64_t* idx = &ix[x * static_cast<size_t>(taps)];
            double sum = 0.0;
            for (int64_t i = 0; i < taps; ++i) sum += src[idx[i]] * w[i];
            dst[x] = sum;
        }
    });
    // Reads aux rows up to h away from the centre, so the whole first pass has to be finished
    // before this one starts.
    gw::parallelFor(outY, [&](size_t y) {
        const double* w = &wy[y * static_cast<size_t>(taps)];
        const int64_t* idx = &iy[y * static_cast<size_t>(taps)];
        double* dst = out->data + y * outX;
        // Taps outermost so the row vectorises; every sum still adds its taps in order from 0.
        std::fill_n(dst, outX, 0.0);
        for (int64_t i = 0; i < taps; ++i) {
            const double* row = aux->data + static_cast<size_t>(idx[i]) * outX;
            const double wi = w[i];
            for (size_t x = 0; x < outX; ++x) dst[x] += row[x] * wi;
        }
    });
    return out;
}

struct Point {
    int x, y;
};

// A candidate segment: centre line (x1, y1)-(x2, y2), width, centre, direction and the
// angle tolerance (prec) with its probability p.
struct Rect {
    double x1, y1, x2, y2;
    // At least 1 when regionToRect builds it; improveRect may thin it down to 0.5 but no further.
    double width;
    // Gradient-weighted centroid of the region. improveRect leaves it behind when it moves the
    // sides, as rectNfa works from the end points.
    double x, y;
    double theta;
    // Cosine and sine of theta, stored so that rectNfa and the side moves need no trigonometry.
    double dx, dy;
    // Equals p · π. Whoever changes one must change the other, as finerPrecision does.
    double prec;
    double p;
};

// Owns the per-pixel tables of one image and the region being examined. The image is read only
// during construction and is not kept. used_ is cleared only in the constructor, so a Detector is
// good for a single run.
class Detector {
public:
    Detector(image_double image, double rho, int nBins, double maxGrad)
        : xsize_(image->xsize), ysize_(image->ysize) {
        // Relies on xsize_ and ysize_, which the initialiser list has already set.
        computeGradient(image, rho, nBins, maxGrad);
        used_.assign(size_t{xsize_} * ysize_, kNotUsed);
        // Regions stay small: untouched pages of the list are never paid for.
        reg_ = std::make_unique_for_overwrite<Point[]>(size_t{xsize_} * ysize_);
    }

    void run(double prec, double p, double eps, double densityTh, double scale, ntuple_list out,
             image_int regionImage) {
        // Base-10 logarithm of (xsize · ysize)^(5/2), the number of rectangles taken as tested. A
        // 100 × 100 image gives 5 · (2 + 2) / 2 = 10.
        logNT_ = 5.0 * (std::log10(static_cast<double>(xsize_)) + std::log10(static_cast<double>(ysize_))) / 2.0;
        // Below this size even a fully aligned region cannot bring p^n · 10^logNT_ under 1. With
        // logNT_ = 10 and p = 0.125 it is 10 / 0.903, truncated to 11.
        const auto minRegSize = static_cast<size_t>(-logNT_ / std::log10(p));
        int segmentCount = 0;
        for (uint32_t index : order_) {
            // Pixels of regions rejected for size or NFA stay marked as used, so they do not seed
            // again. Pixels that refine releases may still join the region of a later seed.
            if (used_[index] != kNotUsed || angles_[index] == kNotDef) continue;
            growRegion(static_cast<int>(index % xsize_), static_cast<int>(index / xsize_), prec);
            if (regSize_ < minRegSize) continue;
            Rect rec = regionToRect(prec, p);
            // May shrink or regrow the region, so rec and reg_ have to be read after it.
            if (!refine(rec, prec, p, densityTh)) continue;
            const double logNfa = improveRect(rec, eps);
            // With eps = 0 a segment is kept only when fewer than one such rectangle is expected
            // by chance.
            if (logNfa <= eps) continue;

            ++segmentCount;
            // Gradients belong to the centre of a 2×2 cell, half a pixel right of and below the
            // pixel that stores them.
            rec.x1 += 0.5;
            rec.y1 += 0.5;
            rec.x2 += 0.5;
            rec.y2 += 0.5;
            // Back to input coordinates: at scale 0.8 an x of 40 becomes 40.5 / 0.8 = 50.625.
            if (scale != 1.0) {
                rec.x1 /= scale;
                rec.y1 /= scale;
                rec.x2 /= scale;
                rec.y2 /= scale;
                rec.width /= scale;
            }
            add_5tuple(out, rec.x1, rec.y1, rec.x2, rec.y2, rec.width);
            // The map has the size of the sub-sampled image and is not scaled back. Labels count
            // from 1 in output order, and 0 marks pixels outside accepted segments.
            if (regionImage != nullptr)
                for (size_t i = 0; i < regSize_; ++i)
                    regionImage->data[offset(reg_[i].x, reg_[i].y)] = segmentCount;
        }
    }

private:
    size_t offset(int x, int y) const { return static_cast<size_t>(x) + static_cast<size_t>(y) * xsize_; }
    // The sign tests come first because a negative value would turn into a huge unsigned one.
    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && static_cast<unsigned>(x) < xsize_ && static_cast<unsigned>(y) < ysize_;
    }

    // Level-line angles and gradient norms on 2×2 cells; the pixels ordered from the
    // strongest gradient down by a pseudo-sort into nBins bins (row order inside a bin).
    void computeGradient(image_double in, double threshold, int nBins, double maxGrad) {
        if (threshold <= 0.0) error("ll_angle: 'threshold' must be positive.");
        if (nBins <= 0) error("ll_angle: 'n_bins' must be positive.");
        if (maxGrad <= 0.0) error("ll_angle: 'max_grad' must be positive.");
        const size_t n = size_t{xsize_} * ysize_;
        // Every entry is written below, rows in parallel, so nothing is cleared first.
        angles_ = std::make_unique_for_overwrite<double[]>(n);
        cosines_ = std::make_unique_for_overwrite<double[]>(n);
        sines_ = std::make_unique_for_overwrite<double[]>(n);
        modgrad_ = std::make_unique_for_overwrite<double[]>(n);
        auto bin = std::make_unique_for_overwrite<int32_t[]>(n);
        const double* d = in->data;
        const size_t w = xsize_;
        gw::parallelFor(ysize_, [&](size_t y) {
            for (size_t x = 0; x < w; ++x) {
                const size_t a = y * w + x;
                // Set before the early exits below, so pixels that leave through them still have a
                // defined state in both tables.
                angles_[a] = kNotDef;
                bin[a] = -1;
                if (x + 1 == w || y + 1 == ysize_) {  // no 2×2 cell
                    modgrad_[a] = 0.0;
                    continue;
                }
                // With A, B on the upper row and C, D below, gx becomes (B + D) − (A + C) and gy
                // becomes (C + D) − (A + B), using four pixel reads and few additions.
                const double com1 = d[a + w + 1] - d[a];  // D − A
                const double com2 = d[a + 1] - d[a + w];  // B − C
                const double gx = com1 + com2;
                const double gy = com1 - com2;
                // gx and gy are twice the mean differences, hence the division by 4 under the
                // root. A cell with 0 on the left and 100 on the right has gx = 200, gy = 0 and a
                // norm of 100.
                const double norm = std::sqrt((gx * gx + gy * gy) / 4.0);
                modgrad_[a] = norm;
                // Weak gradients keep their norm but get no angle, so they neither seed nor join a
                // region.
                if (norm <= threshold) continue;
                // Direction of the level line, perpendicular to the gradient. The cell with gx =
                // 200 and gy = 0 gives π/2, a vertical edge, and the opposite contrast gives −π/2.
                angles_[a] = std::atan2(gx, -gy);
                // Region growing sums these once per joining pixel.
                cosines_[a] = std::cos(angles_[a]);
                sines_[a] = std::sin(angles_[a]);
                const double b = norm * static_cast<double>(nBins) / maxGrad;
                // Compared as a double before the cast, so norms at or beyond maxGrad land in the
                // last bin. With 1024 bins and maxGrad 255, a norm of 100 falls into bin 401.
                bin[a] = b >= static_cast<double>(nBins - 1) ? nBins - 1 : static_cast<int32_t>(b);
            }
        });
        // Counting sort, strongest bin first, stable in row order.
        std::vector<size_t> start(static_cast<size_t>(nBins) + 1, 0);
        for (size_t i = 0; i < n; ++i)
            if (bin[i] >= 0) ++start[static_cast<size_t>(nBins - 1 - bin[i]) + 1];
        // Counts were stored one slot late, so after this sum start[k] is the first position of
        // slot k and the last entry is the total. Placing a pixel advances its slot's position.
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        order_.resize(start.back());
        for (size_t i = 0; i < n; ++i)
            if (bin[i] >= 0) order_[start[static_cast<size_t>(nBins - 1 - bin[i])]++] = static_cast<uint32_t>(i);
    }

    // The undefined case has to be tested first, because angleDiff would wrap kNotDef into an
    // ordinary angle.
    bool isAligned(size_t index, double theta, double prec) const {
        const double a = angles_[index];
        if (a == kNotDef) return false;
        return angleDiff(theta, a) <= prec;
    }

    // Grows a region from the seed over 8-neighbours whose angle is within prec of the
    // region's mean angle, which follows the pixels as they join.
    void growRegion(int x, int y, double prec) {
        if (!inside(x, y)) error("region_grow: (x,y) out of the image.");
        // reg_ doubles as the work queue: the loop reads entry i while joining pixels are appended
        // behind it, and it ends when no entry adds a neighbour.
        regSize_ = 1;
        reg_[0] = {x, y};
        const size_t seed = offset(x, y);
        regAngle_ = angles_[seed];
        double sumdx = std::cos(regAngle_);
        double sumdy = std::sin(regAngle_);
        used_[seed] = kUsed;
        for (size_t i = 0; i < regSize_; ++i) {
            const Point c = reg_[i];
            // Away from the border all neighbours exist, so the bounds test is needed only for
            // edge pixels.
            const bool interior = c.x > 0 && c.y > 0 && c.x + 1 < static_cast<int>(xsize_) &&
                                  c.y + 1 < static_cast<int>(ysize_);
            for (int yy = c.y - 1; yy <= c.y + 1; ++yy) {
                for (int xx = c.x - 1; xx <= c.x + 1; ++xx) {
                    if (!interior && !inside(xx, yy)) continue;
                    const size_t idx = offset(xx, yy);
                    // regAngle_ moves with every joining pixel, so the order of the visits affects
                    // which pixels are accepted.
                    if (used_[idx] != kNotUsed || !isAligned(idx, regAngle_, prec)) continue;
                    // Marked when queued rather than when processed, so a pixel enters reg_ only
                    // once and one slot per pixel is enough.
                    used_[idx] = kUsed;
                    reg_[regSize_++] = {xx, yy};
                    sumdx += cosines_[idx];
                    sumdy += sines_[idx];
                    // Summing unit vectors averages correctly across the wrap: 3.1 and −3.1
                    // average to π, where a plain mean would give 0.
                    regAngle_ = std::atan2(sumdy, sumdx);
                }
            }
        }
    }

    // Main direction of the region: the eigenvector of the smaller eigenvalue of its
    // gradient-weighted inertia matrix, turned to agree with the region angle.
    double regionTheta(double cx, double cy, double prec) const {
        if (prec <= 0.0) error("get_theta: 'prec' must be positive.");
        double ixx = 0.0, iyy = 0.0, ixy = 0.0, weights = 0.0;
        for (size_t i = 0; i < regSize_; ++i) {
            const double w = modgrad_[offset(reg_[i].x, reg_[i].y)];
            const double dx = reg_[i].x - cx;
            const double dy = reg_[i].y - cy;
            // Moments about the centroid, with strong gradients counting more. The matrix is [ixx,
            // ixy; ixy, iyy].
            ixx += dy * dy * w;
            iyy += dx * dx * w;
            ixy -= dx * dy * w;
            weights += w;
        }
        if (weights <= 0.0) error("get_theta: weights sum less or equal to zero.");
        // Closed form for the eigenvalues of a symmetric 2×2 matrix; lamb2 is the smaller one,
        // belonging to the long axis.
        const double root = std::sqrt((ixx - iyy) * (ixx - iyy) + 4.0 * ixy * ixy);
        const double lamb1 = 0.5 * (ixx + iyy + root);
        const double lamb2 = 0.5 * (ixx + iyy - root);
        // Diagnostic output only; the computation goes on with the same values.
        if (std::fabs(lamb1) < std::fabs(lamb2))
            std::fprintf(stderr, "Ixx %g Iyy %g Ixy %g lamb1 %g lamb2 %g - lamb1 < lamb2\n", ixx, iyy, ixy, lamb1,
                         lamb2);
        // Uses the matrix row with the larger diagonal entry, the better conditioned one. A
        // horizontal row of pixels has ixx = ixy = 0, so lamb2 = 0 and the angle is atan2(0, −iyy)
        // = π.
        double theta = std::fabs(ixx) > std::fabs(iyy) ? std::atan2(lamb2 - ixx, ixy) : std::atan2(ixy, lamb2 - iyy);
        // An eigenvector has no sense of direction. If the region angle is 0, the π of a
        // horizontal row is turned to 2π, which angleDiff treats as 0.
        if (angleDiff(theta, regAngle_) > prec) theta += kPi;
        return theta;
    }

    Rect regionToRect(double prec, double p) const {
        // A single pixel defines no direction.
        if (regSize_ <= 1) error("region2rect: region size <= 1.");
        double cx = 0.0, cy = 0.0, sum = 0.0;
        for (size_t i = 0; i < regSize_; ++i) {
            const double w = modgrad_[offset(reg_[i].x, reg_[i].y)];
            cx += reg_[i].x * w;
            cy += reg_[i].y * w;
            sum += w;
        }
        if (sum <= 0.0) error("region2rect: weights sum equal to zero.");
        cx /= sum;
        cy /= sum;
        const double theta = regionTheta(cx, cy, prec);
        const double dx = std::cos(theta);
        const double dy = std::sin(theta);
        // The centroid projects to 0 on both axes, so starting the extremes at 0 is correct.
        double lMin = 0.0, lMax = 0.0, wMin = 0.0, wMax = 0.0;
        for (size_t i = 0; i < regSize_; ++i) {
            // l runs along the direction and w across it, so the extremes give the length and the
            // width.
            const double l = (reg_[i].x - cx) * dx + (reg_[i].y - cy) * dy;
            const double w = -(reg_[i].x - cx) * dy + (reg_[i].y - cy) * dx;
            lMin = std::min(lMin, l);
            lMax = std::max(lMax, l);
            wMin = std::min(wMin, w);
            wMax = std::max(wMax, w);
        }
        Rect r{};
        r.x1 = cx + lMin * dx;
        r.y1 = cy + lMin * dy;
        r.x2 = cx + lMax * dx;
        r.y2 = cy + lMax * dy;
        // A line one pixel thick has no spread across, yet it still needs a pixel of width to have
        // an area.
        r.width = std::max(1.0, wMax - wMin);
        r.x = cx;
        r.y = cy;
        r.theta = theta;
        r.dx = dx;
        r.dy = dy;
        r.prec = prec;
        r.p = p;
        return r;
    }

    // Region pixels per unit of rectangle area: 40 pixels in a 20 × 2.5 rectangle give 0.8.
    double density(const Rect& r) const {
        return static_cast<double>(regSize_) / (dist(r.x1, r.y1, r.x2, r.y2) * r.width);
    }

    // Too sparse a region: regrow with the spread of the angles near the seed as tolerance,
    // then shrink around the seed until dense enough.
    bool refine(Rect& rec, double prec, double p, double densityTh) {
        if (prec <= 0.0) error("refine: 'prec' must be positive.");
        if (density(rec) >= densityTh) return true;
        // growRegion puts the seed first. It is copied here because regrowing rewrites reg_.
        const Point seed = reg_[0];
        const double angC = angles_[offset(seed.x, seed.y)];
        double sum = 0.0, sSum = 0.0;
        int n = 0;
        for (size_t i = 0; i < regSize_; ++i) {
            // Every pixel is released, the seed included, so the regrowth below can claim it
            // again.
            used_[offset(reg_[i].x, reg_[i].y)] = kNotUsed;
            // Only the surroundings of the seed are measured. The seed itself is at distance 0 and
            // the width is at least 1, so n cannot be 0.
            if (dist(seed.x, seed.y, reg_[i].x, reg_[i].y) < rec.width) {
                const double d = angleDiffSigned(angles_[offset(reg_[i].x, reg_[i].y)], angC);
                sum += d;
                sSum += d * d;
                ++n;
            }
        }
        const double mean = sum / n;
        // Twice the standard deviation of the angle differences. Differences of 0, 0.1 and 0.2
        // give 2 · 0.082 ≈ 0.16. The max guards against a slightly negative variance from
        // rounding.
        const double tau = 2.0 * std::sqrt(std::max(0.0, (sSum - 2.0 * mean * sum) / n + mean * mean));
        growRegion(seed.x, seed.y, tau);
        if (regSize_ < 2) return false;
        // tau serves only for growing; the rectangle keeps the original prec and p that the NFA is
        // based on.
        rec = regionToRect(prec, p);
        if (density(rec) >= densityTh) return true;
        return reduceRegionRadius(rec, prec, p, densityTh);
    }

    bool reduceRegionRadius(Rect& rec, double prec, double p, double densityTh) {
        const Point seed = reg_[0];
        // Starts at the farther end of the rectangle; each round then cuts the radius to three
        // quarters, for example 20, 15, 11.25.
        double rad = std::max(dist(seed.x, seed.y, rec.x1, rec.y1), dist(seed.x, seed.y, rec.x2, rec.y2));
        while (density(rec) < densityTh) {
            rad *= 0.75;
            for (size_t i = 0; i < regSize_; ++i) {
                if (dist(seed.x, seed.y, reg_[i].x, reg_[i].y) <= rad) continue;
                used_[offset(reg_[i].x, reg_[i].y)] = kNotUsed;
                // The last entry fills the gap, so the same index is checked again. The seed is at
                // distance 0 and is not removed, so it stays at reg_[0].
                reg_[i] = reg_[regSize_ - 1];
                --regSize_;
                --i;
            }
            if (regSize_ < 2) return false;
            // The fit follows the remaining pixels, but regAngle_ still holds the angle from the
            // last growth and settles the direction.
            rec = regionToRect(prec, p);
        }
        return true;
    }

    // −log10 NFA of a rectangle: its pixels inside the image, and those aligned with it.
    // Pixels are visited column by column over the y interval that both slabs of the
    // rectangle (along and across its centre line) leave at that column: the pixels the
    // corner-walking iterator visits, without its state and its special cases.
    double rectNfa(const Rect& r) const {
        constexpr double kEdge = 1e-9;  // keeps pixels lying exactly on a side
        const double halfW = r.width / 2.0;
        const double length = (r.x2 - r.x1) * r.dx + (r.y2 - r.y1) * r.dy;
        const double nx = -r.dy, ny = r.dx;
        const double cornersX[4] = {r.x1 + nx * halfW, r.x1 - nx * halfW, r.x2 + nx * halfW, r.x2 - nx * halfW};
        // The column range is clamped to the image. If nothing remains, both counts stay 0 and nfa
        // returns −logNT_.
        const double xLo = std::max(0.0, std::ceil(*std::min_element(cornersX, cornersX + 4) - kEdge));
        const double xHi = std::min(static_cast<double>(xsize_) - 1.0,
                                    std::floor(*std::max_element(cornersX, cornersX + 4) + kEdge));
        int pts = 0, alg = 0;
        for (double x = xLo; x <= xHi; x += 1.0) {
            double yLo = 0.0, yHi = static_cast<double>(ysize_) - 1.0;
            const double ox = x - r.x1;
            // Slab 0 ≤ (p − p1)·d ≤ length, then −w/2 ≤ (p − p1)·n ≤ w/2, each solved for y.
            auto clip = [&](double coefX, double coefY, double lo, double hi) {
                const double base = ox * coefX;
                // The slab runs parallel to the column, so y cannot decide: either the whole
                // column is inside or yHi = −1 empties it.
                if (std::fabs(coefY) < 1e-12) {
                    if (base < lo - kEdge || base > hi + kEdge) yHi = -1.0;
                    return;
                }
                double a = (lo - base) / coefY + r.y1;
                double b = (hi - base) / coefY + r.y1;
                if (a > b) std::swap(a, b);
                yLo = std::max(yLo, a);
                yHi = std::min(yHi, b);
            };
            // Example: a rectangle from (2, 5) to (6, 5) of width 2 covers columns 2 to 6. The
            // first clip leaves y open, the second limits it to 4 to 6, so 15 pixels are counted.
            clip(r.dx, r.dy, 0.0, length);
            clip(nx, ny, -halfW, halfW);
            const auto xi = static_cast<int>(x);
            for (double y = std::ceil(yLo - kEdge); y <= yHi + kEdge; y += 1.0) {
                ++pts;
                // yLo and yHi started as the image's rows and only narrowed, so the offset stays
                // inside the tables.
                if (isAligned(offset(xi, static_cast<int>(y)), r.theta, r.prec)) ++alg;
            }
        }
        return nfa(pts, alg, r.p, logNT_);
    }

    // Tries finer precision, thinner width and each side moved in, keeping every change
    // that lowers the NFA; stops as soon as the rectangle is meaningful.
    double improveRect(Rect& rec, double eps) const {
        constexpr double kDelta = 0.5;
        constexpr double kHalfDelta = kDelta / 2.0;
        double logNfa = rectNfa(rec);
        if (logNfa > eps) return logNfa;

        // Applies up to five steps, each on top of the last even when that one did not help, while
        // rec keeps the best version so far. Returns true when the search should go on to the next
        // kind of change... and false once the rectangle is meaningful is not the case here: true
        // means logNfa exceeds eps.
        auto tryChanges = [&](auto&& change) {
            Rect r = rec;
            for (int n = 0; n < 5; ++n) {
                if (!change(r)) continue;
                const double v = rectNfa(r);
                if (v > logNfa) {
                    logNfa = v;
                    rec = r;
                }
            }
            return logNfa > eps;
        };
        auto finerPrecision = [](Rect& r) {
            // Five halvings take p from 0.125 to about 0.004. Fewer pixels count as aligned, but
            // each one is stronger evidence.
            r.p /= 2.0;
            r.prec = r.p * kPi;
            return true;
        };
        auto thinner = [](Rect& r) {
            // Stops the width at 0.5: from 2 it goes to 1.5, 1 and 0.5, and the remaining steps
            // are skipped.
            if (r.width - kDelta < 0.5) return false;
            r.width -= kDelta;
            return true;
        };
        auto sideIn = [](double sign) {
            return [sign](Rect& r) {
                if (r.width - kDelta < 0.5) return false;
                // Moving the centre line a quarter pixel along the normal while the width loses
                // half a pixel keeps one side in place and brings the other in by 0.5. The sign
                // selects which side moves.
                r.x1 += -r.dy * kHalfDelta * sign;
                r.y1 += r.dx * kHalfDelta * sign;
                r.x2 += -r.dy * kHalfDelta * sign;
                r.y2 += r.dx * kHalfDelta * sign;
                r.width -= kDelta;
                return true;
            };
        };
        if (tryChanges(finerPrecision)) return logNfa;
        if (tryChanges(thinner)) return logNfa;
        if (tryChanges(sideIn(1.0))) return logNfa;
        if (tryChanges(sideIn(-1.0))) return logNfa;
        // A second pass, now on the rectangle the other changes have improved. Its outcome needs
        // no test, as logNfa is returned either way.
        tryChanges(finerPrecision);
        return logNfa;
    }

    unsigned int xsize_, ysize_;
    std::unique_ptr<double[]> angles_, cosines_, sines_;  // cos and sin only where the angle is defined
    // Filled for all pixels, with 0 in the last row and column; serves as the weight in the
    // rectangle fit.
    std::unique_ptr<double[]> modgrad_;
    // Indices of the pixels with a defined angle, strongest bin first.
    std::vector<uint32_t> order_;
    std::vector<uint8_t> used_;
    // Only the first regSize_ entries are meaningful; the rest is uninitialised.
    std::unique_ptr<Point[]> reg_;
    size_t regSize_ = 0;
    double regAngle_ = 0.0;
    double logNT_ = 0.0;
};

}  // namespace

image_double new_image_double(unsigned int xsize, unsigned int ysize) {
    return allocImage<image_double_s>(xsize, ysize, "new_image_double: invalid image size.");
}

image_double new_image_double_ini(unsigned int xsize, unsigned int ysize, double value) {
    return filled(new_image_double(xsize, ysize), value);
}

void free_image_double(image_double image) { releaseImage(image, "free_image_double: invalid input image."); }

image_int new_image_int(unsigned int xsize, unsigned int ysize) {
    return allocImage<image_int_s>(xsize, ysize, "new_image_int: invalid image size.");
}

image_int new_image_int_ini(unsigned int xsize, unsigned int ysize, int value) {
    return filled(new_image_int(xsize, ysize), value);
}

void free_image_int(image_int image) { releaseImage(image, "free_image_int: invalid input image."); }

image_char new_image_char(unsigned int xsize, unsigned int ysize) {
    return allocImage<image_char_s>(xsize, ysize, "new_image_char: invalid image size.");
}

image_char new_image_char_ini(unsigned int xsize, unsigned int ysize, unsigned int value) {
    // The cast keeps the low 8 bits, so 300 fills with 44.
    return filled(new_image_char(xsize, ysize), static_cast<unsigned char>(value));
}

void free_image_char(image_char image) { releaseImage(image, "free_image_char: invalid input image."); }

ntuple_list new_ntuple_list(unsigned int dim) {
    if (dim == 0) error("new_ntuple_list: 'dim' must be positive.");
    auto* list = static_cast<ntuple_list>(std::malloc(sizeof(ntuple_list_s)));
    if (list == nullptr) error("not enough memory.");
    list->size = 0;
    // Room for one tuple; add_5tuple doubles it through enlarge_ntuple_list whenever it is full.
    list->max_size = 1;
    list->dim = dim;
    list->values = static_cast<double*>(std::malloc(sizeof(double) * dim));
    if (list->values == nullptr) {
        std::free(list);
        error("not enough memory.");
    }
    return list;
}

void enlarge_ntuple_list(ntuple_list list) {
    if (list == nullptr || list->values == nullptr || list->max_size == 0)
        error("enlarge_ntuple_list: invalid n-tuple.");
    const size_t newMax = size_t{list->max_size} * 2;
    // Kept in a local first: if realloc fails, the list still owns its old block and can be freed
    // normally.
    auto* values = static_cast<double*>(std::realloc(list->values, sizeof(double) * list->dim * newMax));
    if (values == nullptr) error("not enough memory.");
    list->values = values;
    list->max_size = static_cast<unsigned int>(newMax);
}

void free_ntuple_list(ntuple_list list) {
    if (list == nullptr || list->values == nullptr) error("free_ntuple_list: invalid n-tuple input.");
    std::free(list->values);
    std::free(list);
}

ntuple_list LineSegmentDetection(image_double image, double scale, double sigma_scale, double quant,
                                 double ang_th, double eps, double density_th, int n_bins,
                                 double max_grad, image_int* region) {
    if (image == nullptr || image->data == nullptr || image->xsize == 0 || image->ysize == 0)
        error("invalid image input.");
    if (scale <= 0.0) error("'scale' value must be positive.");
    if (sigma_scale <= 0.0) error("'sigma_scale' value must be positive.");
    if (quant < 0.0) error("'quant' value must be positive.");
    // Both ends are excluded because prec needs a positive sine for rho and p must lie strictly
    // between 0 and 1 for nfa.
    if (ang_th <= 0.0 || ang_th >= 180.0) error("'ang_th' value must be in the range (0,180).");
    if (density_th < 0.0 || density_th > 1.0) error("'density_th' value must be in the range [0,1].");
    if (n_bins <= 0) error("'n_bins' value must be positive.");
    if (max_grad <= 0.0) error("'max_grad' value must be positive.");

    const double prec = kPi * ang_th / 180.0;
    const double p = ang_th / 180.0;
    // An error of quant in the gradient turns its angle by at most prec once the norm exceeds
    // this. With quant = 2 and 22.5° the threshold is 2 / 0.383 ≈ 5.23.
    const double rho = quant / std::sin(prec);

    // Owns the sub-sampled image until the return, while work only borrows. The caller's image is
    // neither changed nor freed.
    ImageDoublePtr scaled;
    image_double work = image;
    if (scale != 1.0) {
        scaled = gaussianSampler(image, scale, sigma_scale);
        work = scaled.get();
    }
    Detector detector(work, rho, n_bins, max_grad);
    NtuplePtr out(new_ntuple_list(5));
    image_int regionImage = nullptr;
    if (region != nullptr) regionImage = new_image_int(work->xsize, work->ysize);
    // regionImage is a raw pointer, so it is freed here if the run throws; the list and the scaled
    // image have owners.
    try {
        detector.run(prec, p, eps, density_th, scale, out.get(), regionImage);
    } catch (...) {
        if (regionImage != nullptr) free_image_int(regionImage);
        throw;
    }
    // Written only on success. The caller then owns the map, as well as the returned list, which
    // free_ntuple_list releases.
    if (region != nullptr) *region = regionImage;
    return out.release();
}

ntuple_list lsd_scale(image_double image, double scale) {
    // A tolerance of 22.5° means prec = π/8 and p = 0.125.
    return LineSegmentDetection(image, scale, 0.6, 2.0, 22.5, 0.0, 0.7, 1024, 255.0, nullptr);
}

ntuple_list lsd(image_double image) { return lsd_scale(image, 0.8); }

}  // namespace grfx
