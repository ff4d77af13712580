#include "denoise/noise_estimation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/log.h"
#include "platform/parallel.h"

namespace {

constexpr int kN = 25;

struct BlockInfo {
    double variance;
    int index;
};

// Householder reduction of a symmetric matrix to tridiagonal form: diagonal d, off-diagonal e.
void tridiagonalize(double* a, double* d, double* e) {
    const auto A = [a](int i, int j) -> double& { return a[i * kN + j]; };
    for (int i = kN - 1; i > 0; --i) {
        const int l = i - 1;
        double h = 0.0;
        if (l > 0) {
            double scale = 0.0;
            for (int k = 0; k <= l; ++k) scale += std::fabs(A(i, k));
            if (scale == 0.0) {
                e[i] = A(i, l);
            } else {
                for (int k = 0; k <= l; ++k) {
                    A(i, k) /= scale;
                    h += A(i, k) * A(i, k);
                }
                double f = A(i, l);
                double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                A(i, l) = f - g;
                f = 0.0;
                for (int j = 0; j <= l; ++j) {
                    g = 0.0;
                    for (int k = 0; k <= j; ++k) g += A(j, k) * A(i, k);
                    for (int k = j + 1; k <= l; ++k) g += A(k, j) * A(i, k);
                    e[j] = g / h;
                    f += e[j] * A(i, j);
                }
                const double hh = f / (h + h);
                for (int j = 0; j <= l; ++j) {
                    f = A(i, j);
                    e[j] = g = e[j] - hh * f;
                    for (int k = 0; k <= j; ++k) A(j, k) -= f * e[k] + g * A(i, k);
                }
            }
        } else {
            e[i] = A(i, l);
        }
        d[i] = h;
    }
    e[0] = 0.0;
    for (int i = 0; i < kN; ++i) d[i] = A(i, i);
}

// Implicit QL on the tridiagonal form; false when an eigenvalue needs more than 30 rounds.
bool implicitQL(double* d, double* e) {
    for (int i = 1; i < kN; ++i) e[i - 1] = e[i];
    e[kN - 1] = 0.0;
    for (int l = 0; l < kN; ++l) {
        int iterations = 0, m;
        do {
            for (m = l; m < kN - 1; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) <= 1e-15 * dd) break;
            }
            if (m != l) {
                if (iterations++ == 30) return false;
                double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
                double r = std::hypot(g, 1.0);
                g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
                double s = 1.0, c = 1.0, p = 0.0;
                int i;
                for (i = m - 1; i >= l; --i) {
                    double f = s * e[i];
                    const double b = c * e[i];
                    e[i + 1] = r = std::hypot(f, g);
                    if (r == 0.0) {
                        d[i + 1] -= p;
                        e[m] = 0.0;
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2.0 * c * b;
                    d[i + 1] = g + (p = s * r);
                    g = c * r - b;
                }
                if (r == 0.0 && i >= l) continue;
                d[l] -= p;
                e[l] = g;
                e[m] = 0.0;
            }
        } while (m != l);
    }
    return true;
}

// Nearest integer, halves away from zero, clamped to 0 ... top.
int nearestIndex(double v, int top) { return std::clamp(int(std::lround(v)), 0, top); }

struct SliceSums {
    double sum[kN] = {};
    double outer[kN * kN] = {};  // upper triangle
    long count = 0;
};

}  // namespace

std::array<double, 25> ComputeEigenvalues(double* matrix) {
    std::array<double, kN> d{}, e{};
    tridiagonalize(matrix, d.data(), e.data());
    implicitQL(d.data(), e.data());
    std::sort(d.begin(), d.end());
    return d;
}

namespace {

// Visits the usable 5 x 5 blocks in row order (corner (x, y) with x < w - 5, y < h - 5; more
// than 2 samples at exactly 0 or 255 leave a block out) with their variance and corner.
template <class Fn>
void forEachBlock(const double* plane, int w, int h, Fn&& fn) {
    for (int y = 0; y < h - 5; ++y)
        for (int x = 0; x < w - 5; ++x) {
            double sum = 0.0, squares = 0.0;
            int clipped = 0;
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c) {
                    const double v = plane[size_t(y + r) * size_t(w) + size_t(x + c)];
                    clipped += v == 0.0 || v == 255.0;
                    sum += v;
                    squares += v * v;
                }
            if (clipped > 2) continue;
            fn((squares - sum * sum / kN) / kN, size_t(y) * size_t(w) + size_t(x));
        }
}

}  // namespace

extern "C" double EstimateNoiseVariance(const double* plane, int w, int h) {
    if (!plane || w < 6 || h < 6) return 0.0;
    // Blocks ranked by variance, ties in row order. Only the variances are kept (8 bytes a block
    // rather than a record with the corner): a second visit finds each block's slice from the
    // ranks where the slices end.
    std::vector<double> variances;
    variances.reserve(size_t(w - 5) * size_t(h - 5));
    forEachBlock(plane, w, h, [&](double variance, size_t) { variances.push_back(variance); });
    if (variances.empty()) return 0.0;
    std::sort(variances.begin(), variances.end());
    const int B = int(variances.size()) - 1;

    // Slice i runs from its lower level to its upper level; the lower level is the next slice's
    // upper one (0 for the last), so slice i holds the ranks [end[i + 1], end[i]).
    constexpr int kSlices = 19;
    struct SliceEnd {
        int rank;          // ranks below it belong to this slice or a lower one
        double last;       // the variance of rank - 1
        long equalBefore;  // blocks of that variance ranked below it
        long equalSeen = 0;
    };
    SliceEnd ends[kSlices];
    for (int i = 0; i < kSlices; ++i) {
        SliceEnd& e = ends[i];
        e.rank = nearestIndex((1.0 - 0.05 * i) * B, B);
        e.last = e.rank > 0 ? variances[size_t(e.rank - 1)] : -1.0;
        e.equalBefore = e.rank - long(std::lower_bound(variances.begin(), variances.end(), e.last) - variances.begin());
    }
    const double U = 3.1 * variances[size_t(nearestIndex(B * 0.0005, B))];
    variances = {};

    std::vector<SliceSums> slices(kSlices);
    forEachBlock(plane, w, h, [&](double variance, size_t corner) {
        // The lowest slice whose end still takes the block, searched from the top.
        int slice = -1;
        for (int i = 0; i < kSlices; ++i) {
            SliceEnd& e = ends[i];
            const bool below = variance < e.last || (variance == e.last && e.equalSeen++ < e.equalBefore);
            if (!below) break;
            slice = i;
        }
        if (slice < 0) return;
        SliceSums& s = slices[size_t(slice)];
        double v[kN];
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) v[r * 5 + c] = plane[corner + size_t(r) * size_t(w) + size_t(c)];
        for (int p = 0; p < kN; ++p) {
            s.sum[p] += v[p];
            for (int q = p; q < kN; ++q) s.outer[p * kN + q] += v[p] * v[q];
        }
        ++s.count;
    });
    for (int i = kSlices - 2; i >= 0; --i) {
        SliceSums& s = slices[size_t(i)];
        const SliceSums& below = slices[size_t(i + 1)];
        for (int p = 0; p < kN; ++p) s.sum[p] += below.sum[p];
        for (int p = 0; p < kN * kN; ++p) s.outer[p] += below.outer[p];
        s.count += below.count;
    }

    double G = U, previous = 0.0;
    for (int round = 0; round < 10 && std::fabs(previous - G) >= 0.000001; ++round) {
        previous = G;
        double lambda1 = 0.0;
        for (int k = 0; k < kSlices; ++k) {
            const SliceSums& s = slices[size_t(k)];
            if (s.count < 1) {
                if (k == kSlices - 1) lambda1 = 0.0;
                continue;
            }
            const double n = double(s.count);
            double cov[kN * kN];
            for (int p = 0; p < kN; ++p)
                for (int q = p; q < kN; ++q)
                    cov[p * kN + q] = cov[q * kN + p] = s.outer[p * kN + q] / n - (s.sum[p] / n) * (s.sum[q] / n);
            const std::array<double, kN> lambda = ComputeEigenvalues(cov);
            lambda1 = lambda[0];
            if (lambda1 < 0.000001 || (lambda1 < U && lambda[6] - lambda1 < 49.0 * G / std::sqrt(n))) break;
        }
        G = std::min(lambda1, U);
    }
    return std::max(G, 0.0);
}

extern "C" void noise_estimation(const float* pixels, int width, int height, float* out) {
    if (!pixels || !out || width <= 0 || height <= 0) return;
    gw::parallelFor(3, [&](size_t c) {
        std::vector<double> plane(size_t(width) * size_t(height));
        for (size_t p = 0; p < plane.size(); ++p) {
            const float v = pixels[p * 4 + 1 + c];
            // Negative or NaN samples would make powf NaN and the sort undefined.
            const float clamped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
            plane[p] = double(powf(clamped, 0.41666666f)) * 255.0;
        }
        out[c] = float(std::sqrt(EstimateNoiseVariance(plane.data(), width, height)));
        GWLOG(gw::kGWLogLevelDebug, "noise standard deviation for %c channel: %.2f", "RGB"[c], double(out[c]));
    });
}
