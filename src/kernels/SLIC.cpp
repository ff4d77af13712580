/*
 * Splits an image into superpixels by clustering pixels on Lab colour and position together. Both
 * PerformSLICO calls run the same path: prepare fills the Lab planes and the edge map, a seed grid
 * is laid by step or by count, and run nudges the seeds off edges, clusters, and turns the
 * clusters into connected, renumbered segments. The later steps read the size, planes and edges
 * from members, so prepare has to come first. The image stack has Lab planes of its own but shares
 * m_width and m_height with the single-image path. The contour drawers work from their arguments
 * alone and touch no member.
 */
#include "kernels/SLIC.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "platform/error.h"
#include "platform/parallel.h"

namespace grfx {
namespace {

// Paired with kDy8: the eight neighbours clockwise from the left one, with y growing downwards.
// perturbSeeds keeps the first of equally good neighbours, so the order affects its result.
constexpr int kDx8[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDy8[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Left, up, right, down. In enforceLabelConnectivity the last labelled neighbour in this order
// gives its label to a small segment, so reordering changes the output.
constexpr int kDx4[4] = {-1, 0, 1, 0};
constexpr int kDy4[4] = {0, -1, 0, 1};
constexpr int kIterations = 10;
// Rows per block of the per-iteration reductions: fixed, so the sums do not depend on
// the number of threads.
constexpr size_t kReductionRows = 32;

double linearise(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The CIE Lab curve: a cube root, replaced near zero by a line because the root's slope grows
// without bound there. The two branches meet at about 0.2069 when t is 0.008856, so there is no
// visible jump.
double labF(double t) {
    constexpr double kEpsilon = 0.008856;
    constexpr double kKappa = 903.3;
    return t > kEpsilon ? std::pow(t, 1.0 / 3.0) : (kKappa * t + 16.0) / 116.0;
}

// The eight neighbours of (k, j) inside the image with another label, leaving out those that
// skip marks (when given).
int differingNeighbours(const int* labels, int width, int height, int k, int j, const char* skip) {
    const size_t w = static_cast<size_t>(width);
    const int label = labels[static_cast<size_t>(j) * w + static_cast<size_t>(k)];
    int differing = 0;
    for (int d = 0; d < 8; ++d) {
        const int x = k + kDx8[d], y = j + kDy8[d];
        // Neighbours off the image are left out rather than counted as different, so the image
        // frame alone never makes a contour.
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        const size_t idx = static_cast<size_t>(y) * w + static_cast<size_t>(x);
        if (!(skip && skip[idx]) && labels[idx] != label) ++differing;
    }
    return differing;
}

}  // namespace

// Appends to all five arrays together. Seeds::size() looks at l alone, so the arrays must keep
// equal lengths, and a seed's index later serves as its cluster label.
void SLIC::Seeds::push(double vl, double va, double vb, double vx, double vy) {
    l.push_back(vl);
    a.push_back(va);
    b.push_back(vb);
    x.push_back(vx);
    y.push_back(vy);
}

// The matrix takes linear sRGB to XYZ under D65 white; the channels have to be linearised first,
// since the mix holds only for linear light.
void SLIC::RGB2XYZ(int sR, int sG, int sB, double& X, double& Y, double& Z) {
    const double r = linearise(sR), g = linearise(sG), b = linearise(sB);
    X = r * 0.4124564 + g * 0.3575761 + b * 0.1804375;
    Y = r * 0.2126729 + g * 0.7151522 + b * 0.0721750;
    Z = r * 0.0193339 + g * 0.1191920 + b * 0.9503041;
}

void SLIC::RGB2LAB(int sR, int sG, int sB, double& lval, double& aval, double& bval) {
    double X, Y, Z;
    RGB2XYZ(sR, sG, sB, X, Y, Z);
    // Dividing by the white point makes greys neutral: 255, 255, 255 gives three ratios close to
    // 1, hence L near 100 and a and b near 0. Black gives 16 / 116 for each, and so exactly the
    // offset that line for L takes away again.
    const double fx = labF(X / 0.950456);
    const double fy = labF(Y / 1.0);
    const double fz = labF(Z / 1.088754);
    lval = 116.0 * fy - 16.0;
    aval = 500.0 * (fx - fy);
    bval = 200.0 * (fy - fz);
}

void SLIC::DoRGBtoLABConversion(const unsigned int* colours, std::vector<double>& L, std::vector<double>& a,
                                std::vector<double>& b) {
    // The size comes from the members, not from the arguments, so it must be set before the call
    // and colours must hold that many pixels. Each row writes only its own entries, which lets the
    // rows run in parallel.
    const size_t w = static_cast<size_t>(m_width);
    const size_t n = w * static_cast<size_t>(m_height);
    L.resize(n);
    a.resize(n);
    b.resize(n);
    gw::parallelFor(static_cast<size_t>(m_height), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const unsigned int c = colours[i];
            RGB2LAB(static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 8) & 0xff),
                    static_cast<int>(c & 0xff), L[i], a[i], b[i]);
        }
    });
}

void SLIC::DoRGBtoLABConversion(const unsigned int* const* colours, double* const* L, double* const* a,
                                double* const* b) {
    const size_t n = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    // One task per slice instead of per row. The planes behind L[s], a[s] and b[s] must already
    // hold width × height values, as nothing is allocated here.
    gw::parallelFor(static_cast<size_t>(m_depth), [&](size_t s) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned int c = colours[s][i];
            RGB2LAB(static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 8) & 0xff),
                    static_cast<int>(c & 0xff), L[s][i], a[s][i], b[s][i]);
        }
    });
}

void SLIC::LoadImageStack(const unsigned int* const* colours, int width, int height, int depth) {
    // A depth of 0 is accepted and leaves the object with no slice planes.
    GW_REQUIRE(colours != nullptr && width > 0 && height > 0 && depth >= 0,
               "colours && width > 0 && height > 0 && depth >= 0");
    m_width = width;
    m_height = height;
    m_depth = depth;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<double*> l, a, b;
    // Replaces the planes of an earlier stack, so references into those no longer hold. All slices
    // get their full size here, before the pointers to their data are taken below.
    for (auto* planes : {&m_lvecvec, &m_avecvec, &m_bvecvec}) planes->assign(static_cast<size_t>(depth), std::vector<double>(n));
    for (int s = 0; s < depth; ++s) {
        l.push_back(m_lvecvec[static_cast<size_t>(s)].data());
        a.push_back(m_avecvec[static_cast<size_t>(s)].data());
        b.push_back(m_bvecvec[static_cast<size_t>(s)].data());
    }
    DoRGBtoLABConversion(colours, l.data(), a.data(), b.data());
}

void SLIC::SaveSuperpixelLabels(const int*, int, int, const std::string&, const std::string&) {}

void SLIC::prepare(const unsigned int* colours, int width, int height) {
    // The size must be stored before the conversion, which reads it from the members.
    m_width = width;
    m_height = height;
    DoRGBtoLABConversion(colours, m_lvec, m_avec, m_bvec);
    // Lab edge magnitude of every inner pixel; the seeds move away from edges.
    const size_t w = static_cast<size_t>(width);
    // The outermost rows and columns lack a neighbour on one side and stay at 0, as does every
    // pixel of an image less than 3 wide or high.
    m_edges.assign(w * static_cast<size_t>(height), 0.0);
    // Besides having no inner pixel, a height of 1 would make height - 2 negative and turn it into
    // a huge row count as size_t.
    if (width < 3 || height < 3) return;
    gw::parallelFor(static_cast<size_t>(height - 2), [&](size_t row) {
        const size_t y = row + 1;
        for (size_t x = 1; x + 1 < w; ++x) {
            const size_t i = y * w + x;
            auto sq = [](double v) { return v * v; };
            // Squared differences between the two opposite neighbours, summed over L, a and b. No
            // root is taken, because perturbSeeds only compares these values and the order stays
            // the same.
            const double dx = sq(m_lvec[i - 1] - m_lvec[i + 1]) + sq(m_avec[i - 1] - m_avec[i + 1]) +
                              sq(m_bvec[i - 1] - m_bvec[i + 1]);
            const double dy = sq(m_lvec[i - w] - m_lvec[i + w]) + sq(m_avec[i - w] - m_avec[i + w]) +
                              sq(m_bvec[i - w] - m_bvec[i + w]);
            m_edges[i] = dx + dy;
        }
    });
}

void SLIC::seedsForStep(int step, Seeds& seeds) const {
    // Rounds the number of seeds per axis to the nearest whole and spreads the leftover pixels
    // over the strips. With a width of 100 and a step of 30 there are 3 strips and 10 pixels over,
    // 3.33 per strip, so the seeds stand at x = 15, 48 and 81. When the strips overshoot the
    // image, the error is negative and pulls the seeds together.
    const int xstrips = static_cast<int>(0.5 + static_cast<double>(m_width) / step);
    const int ystrips = static_cast<int>(0.5 + static_cast<double>(m_height) / step);
    // Happens when a side is shorter than half a step. Leaving the seeds empty avoids the division
    // by zero below and tells run to make a single region.
    if (xstrips <= 0 || ystrips <= 0) return;
    const int xerr = m_width - step * xstrips;
    const int yerr = m_height - step * ystrips;
    const double xerrPerStrip = static_cast<double>(xerr) / xstrips;
    const double yerrPerStrip = static_cast<double>(yerr) / ystrips;
    const int offset = step / 2;
    for (int j = 0; j < ystrips; ++j) {
        const int ye = static_cast<int>(j * yerrPerStrip);
        for (int i = 0; i < xstrips; ++i) {
            const int xe = static_cast<int>(i * xerrPerStrip);
            // The clamp matters for tiny images: a width of 1 with a step of 2 still rounds to one
            // strip, whose centre at 1 lies outside and is brought back to 0.
            const int x = std::clamp(i * step + offset + xe, 0, m_width - 1);
            const int y = std::clamp(j * step + offset + ye, 0, m_height - 1);
            const size_t idx = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x);
            seeds.push(m_lvec[idx], m_avec[idx], m_bvec[idx], x, y);
        }
    }
}

void SLIC::seedsForK(int K, Seeds& seeds) const {
    // The side of a square holding one K-th of the image. The grid only comes near K seeds: for
    // 100 × 100 and K = 100 the spacing is 10, even rows hold 10 seeds from x = 5 and odd rows 9
    // from x = 10, 95 in all. A long, thin image can get none, since the first row starts half a
    // spacing down.
    const double spacing = std::sqrt(static_cast<double>(m_width) * m_height / K);
    const int offset = static_cast<int>(spacing / 2.0);
    for (int j = 0;; ++j) {
        const int y = static_cast<int>(j * spacing + offset);
        if (y >= m_height) break;
        const int rowOffset = (j & 1) ? (offset << 1) : offset;  // hexagonal grid
        for (int i = 0;; ++i) {
            const int x = static_cast<int>(i * spacing + rowOffset);
            if (x >= m_width) break;
            const size_t idx = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x);
            seeds.push(m_lvec[idx], m_avec[idx], m_bvec[idx], x, y);
        }
    }
}

void SLIC::perturbSeeds(Seeds& seeds) const {
    const size_t w = static_cast<size_t>(m_width);
    for (size_t n = 0; n < seeds.size(); ++n) {
        const int ox = static_cast<int>(seeds.x[n]);
        const int oy = static_cast<int>(seeds.y[n]);
        const size_t original = static_cast<size_t>(oy) * w + static_cast<size_t>(ox);
        size_t best = original;
        // The neighbours are taken around the original position, not around the best so far, so a
        // seed moves by one pixel at most, diagonals included.
        for (int i = 0; i < 8; ++i) {
            const int nx = ox + kDx8[i];
            const int ny = oy + kDy8[i];
            if (nx < 0 || nx >= m_width || ny < 0 || ny >= m_height) continue;
            const size_t idx = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
            // Strictly smaller, so a seed in a flat area stays where it is.
            if (m_edges[idx] < m_edges[best]) best = idx;
        }
        if (best != original) {
            seeds.x[n] = static_cast<double>(best % w);
            seeds.y[n] = static_cast<double>(best / w);
            // The colour has to follow the position, or the first assignment would compare pixels
            // with the colour of the place the seed has left.
            seeds.l[n] = m_lvec[best];
            seeds.a[n] = m_avec[best];
            seeds.b[n] = m_bvec[best];
        }
    }
}

void SLIC::cluster(Seeds& seeds, std::vector<int>& labels, int step) const {
    const size_t w = static_cast<size_t>(m_width);
    const size_t h = static_cast<size_t>(m_height);
    const size_t numk = seeds.size();
    // Half the side of a seed's search window. Small steps get a wider one to make up for
    // whole-pixel rounding: a step of 5 searches 7 pixels each way, a step of 10 searches 10.
    const int offset = step < 10 ? static_cast<int>(step * 1.5) : step;
    const double invSpatial = 1.0 / (static_cast<double>(step) * step);
    // Set once and not per iteration, unlike distVec, which has to start afresh each time because
    // the seeds have moved.
    std::vector<double> distLab(w * h, DBL_MAX);
    std::vector<double> distVec(w * h);
    // The colour norm of each seed, a squared distance starting at 100. It is only ever raised, so
    // it carries the largest value recorded over all iterations so far, and it never reaches zero
    // as a divisor.
    std::vector<double> maxLab(numk, 10.0 * 10.0);
    std::vector<int> x0(numk), x1(numk), y0(numk), y1(numk);

    // One block's sums for the labels first, first + 1 and so on. Holding just the block's own
    // label range avoids an array over all seeds for each block.
    struct Partial {
        int first = 0;
        std::vector<double> l, a, b, x, y, maxDc;
        std::vector<int64_t> count;
    };
    // Rounds up so the last rows get a block too: 70 rows make 3 blocks of 32, 32 and 6.
    const size_t blocks = (h + kReductionRows - 1) / kReductionRows;
    std::vector<Partial> partials(blocks);

    for (int itr = 0; itr < kIterations; ++itr) {
        std::fill(distVec.begin(), distVec.end(), DBL_MAX);
        for (size_t n = 0; n < numk; ++n) {
            // The window is half open and cut to the image. A seed at x = 48.7 with an offset of
            // 30 covers the pixels 18 to 77.
            y0[n] = std::max(0, static_cast<int>(seeds.y[n] - offset));
            y1[n] = std::min(m_height, static_cast<int>(seeds.y[n] + offset));
            x0[n] = std::max(0, static_cast<int>(seeds.x[n] - offset));
            x1[n] = std::min(m_width, static_cast<int>(seeds.x[n] + offset));
            GW_REQUIRE(y0[n] >= 0 && x0[n] >= 0 && y1[n] <= m_height && x1[n] <= m_width,
                       "y < m_height && x < m_width && y >= 0 && x >= 0");
        }
        // Assignment: each band of rows visits the seeds reaching it in index order, so
        // every pixel sees the seeds in the same order as a single pass would.
        gw::parallelFor(blocks, [&](size_t block) {
            // A block writes distVec, distLab and labels for its own rows only, while seeds and
            // maxLab are just read until both parallel passes are over. Updating either of them in
            // here would create a data race.
            const int rowBegin = static_cast<int>(block * kReductionRows);
            const int rowEnd = static_cast<int>(std::min(h, (block + 1) * kReductionRows));
            std::vector<size_t> reaching;
            for (size_t n = 0; n < numk; ++n)
                if (y0[n] < rowEnd && y1[n] > rowBegin) reaching.push_back(n);
            for (int y = rowBegin; y < rowEnd; ++y) {
                for (size_t n : reaching) {
                    if (y < y0[n] || y >= y1[n]) continue;
                    const double sl = seeds.l[n], sa = seeds.a[n], sb = seeds.b[n];
                    const double dyy = (y - seeds.y[n]) * (y - seeds.y[n]);
                    const double norm = maxLab[n];
                    const size_t row = static_cast<size_t>(y) * w;
                    for (int x = x0[n]; x < x1[n]; ++x) {
                        const size_t i = row + static_cast<size_t>(x);
                        const double dl = m_lvec[i] - sl, da = m_avec[i] - sa, db = m_bvec[i] - sb;
                        const double dc = dl * dl + da * da + db * db;
                        const double ds = (x - seeds.x[n]) * (x - seeds.x[n]) + dyy;
                        // The last seed to reach a pixel leaves its colour distance here.
                        distLab[i] = dc;
                        // Colour and position are each scaled to a comparable size before adding.
                        // With dc = 50, a norm of 100, ds = 225 and a step of 30, d is 0.5 + 225 /
                        // 900 = 0.75.
                        const double d = dc / norm + ds * invSpatial;
                        // On a tie the seed with the lower index keeps the pixel. A pixel in no
                        // window keeps its label from the previous iteration, or the -1 it got in
                        // run.
                        if (d < distVec[i]) {
                            distVec[i] = d;
                            labels[i] = static_cast<int>(n);
                        }
                    }
                }
            }
        });

        // Per block: colour-distance maxima and sums per label, over the labels present.
        gw::parallelFor(blocks, [&](size_t block) {
            const size_t begin = block * kReductionRows * w;
            const size_t end = std::min(h, (block + 1) * kReductionRows) * w;
            Partial& part = partials[block];
            int lo = INT32_MAX, hi = -1;
            for (size_t i = begin; i < end; ++i) {
                lo = std::min(lo, labels[i]);
                hi = std::max(hi, labels[i]);
            }
            // A pixel still at -1 was never reached by a seed. It has to be stopped here, because
            // the lowest label becomes the base for indexing.
            GW_REQUIRE(lo >= 0, "klabels[j] >= 0");
            // Labels 12 to 17 give 6 slots, and label 14 uses slot 2. Labels inside the range that
            // do not occur in the block keep zeros, which change nothing when merged.
            const size_t span = static_cast<size_t>(hi - lo + 1);
            part.first = lo;
            for (auto* v : {&part.l, &part.a, &part.b, &part.x, &part.y, &part.maxDc}) v->assign(span, 0.0);
            part.count.assign(span, 0);
            for (size_t i = begin; i < end; ++i) {
                const size_t k = static_cast<size_t>(labels[i] - lo);
                part.maxDc[k] = std::max(part.maxDc[k], distLab[i]);
                part.l[k] += m_lvec[i];
                part.a[k] += m_avec[i];
                part.b[k] += m_bvec[i];
                part.x[k] += static_cast<double>(i % w);
                part.y[k] += static_cast<double>(i / w);
                ++part.count[k];
            }
        });
        std::vector<double> sl(numk, 0.0), sa(numk, 0.0), sb(numk, 0.0), sx(numk, 0.0), sy(numk, 0.0);
        std::vector<int64_t> count(numk, 0);
        // Merged on one thread and in block order: floating-point sums depend on the order of
        // adding, so this keeps the result the same from run to run.
        for (const Partial& part : partials) {
            for (size_t k = 0; k < part.count.size(); ++k) {
                const size_t n = static_cast<size_t>(part.first) + k;
                maxLab[n] = std::max(maxLab[n], part.maxDc[k]);
                sl[n] += part.l[k];
                sa[n] += part.a[k];
                sb[n] += part.b[k];
                sx[n] += part.x[k];
                sy[n] += part.y[k];
                count[n] += part.count[k];
            }
        }
        // Each seed moves to the mean colour and position of its pixels, so from the second
        // iteration on its position is usually fractional.
        for (size_t n = 0; n < numk; ++n) {
            // A seed without pixels divides by 1: it moves to the origin with colour 0.
            const double c = static_cast<double>(std::max<int64_t>(1, count[n]));
            seeds.l[n] = sl[n] / c;
            seeds.a[n] = sa[n] / c;
            seeds.b[n] = sb[n] / c;
            seeds.x[n] = sx[n] / c;
            seeds.y[n] = sy[n] / c;
        }
    }
}

int SLIC::enforceLabelConnectivity(const std::vector<int>& labels, int* out, int K) const {
    const size_t w = static_cast<size_t>(m_width);
    const size_t n = w * static_cast<size_t>(m_height);
    // A quarter of the average segment size: 10000 pixels with K = 100 give 100 >> 2 = 25, and
    // segments of up to 25 pixels are absorbed. K must not be 0. If K exceeds the pixel count the
    // limit is 0 and nothing is absorbed.
    const size_t minSize = (n / static_cast<size_t>(K)) >> 2;
    std::fill(out, out + n, -1);
    // Both the queue of the flood fill and the list of the segment's pixels. A pixel enters at
    // most once per segment, so n entries are enough.
    std::vector<int> xs(n), ys(n);
    int label = 0;
    int adjacent = 0;  // kept from segment to segment
    size_t start = 0;
    for (int j = 0; j < m_height; ++j) {
        for (int k = 0; k < m_width; ++k, ++start) {
            if (out[start] >= 0) continue;
            out[start] = label;
            xs[0] = k;
            ys[0] = j;
            // Looks for a neighbouring segment before the fill starts, while every label found
            // around this pixel still belongs to an earlier segment.
            for (int d = 0; d < 4; ++d) {
                const int x = k + kDx4[d], y = j + kDy4[d];
                if (x < 0 || x >= m_width || y < 0 || y >= m_height) continue;
                const int v = out[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
                if (v >= 0) adjacent = v;
            }
            size_t count = 1;
            // Breadth-first fill: count grows while c runs behind it, and the segment is complete
            // when c catches up.
            for (size_t c = 0; c < count; ++c) {
                for (int d = 0; d < 4; ++d) {
                    const int x = xs[c] + kDx4[d], y = ys[c] + kDy4[d];
                    if (x < 0 || x >= m_width || y < 0 || y >= m_height) continue;
                    const size_t idx = static_cast<size_t>(y) * w + static_cast<size_t>(x);
                    if (out[idx] < 0 && labels[start] == labels[idx]) {
                        xs[count] = x;
                        ys[count] = y;
                        // Labelled on entering the queue, not on leaving it, otherwise two
                        // neighbours could both add the same pixel.
                        out[idx] = label;
                        ++count;
                    }
                }
            }
            if (count <= minSize) {
                // The small segment takes over the neighbour's label, and label is not advanced.
                // The next segment reuses the number, which keeps the numbering free of gaps.
                for (size_t c = 0; c < count; ++c)
                    out[static_cast<size_t>(ys[c]) * w + static_cast<size_t>(xs[c])] = adjacent;
                continue;
            }
            ++label;
        }
    }
    return label;
}

void SLIC::run(Seeds& seeds, int step, int K, int* labels, int& numlabels) {
    const size_t n = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    if (seeds.size() == 0) {
        // Smaller than half a step: nowhere to put a seed, so the image is one region.
        std::fill(labels, labels + n, 0);
        numlabels = 1;
        return;
    }
    perturbSeeds(seeds);
    // -1 lets cluster detect pixels that no seed window has reached.
    std::vector<int> clusterLabels(n, -1);
    cluster(seeds, clusterLabels, step);
    // K comes out as 0 when a step squared exceeds the image area: 40 × 40 with a step of 50 still
    // gets one seed, but 1600 / 2500 is 0, which would be a division by zero in the size limit.
    numlabels = enforceLabelConnectivity(clusterLabels, labels, std::max(1, K));
}

void SLIC::PerformSLICO_ForGivenStepSize(const unsigned int* colours, int width, int height, int* labels,
                                         int& numlabels, int step, double /*compactness*/) {
    GW_REQUIRE(colours != nullptr && labels != nullptr && width > 0 && height > 0 && step > 0,
               "colours && labels && width > 0 && height > 0 && step > 0");
    prepare(colours, width, height);
    Seeds seeds;
    seedsForStep(step, seeds);
    // Only used for the minimum segment size, not for the number of seeds: 100 × 100 with a step
    // of 30 gives 11 here but 3 × 3 seeds. Computed in 64 bits because the products can overflow
    // an int.
    const int64_t K = static_cast<int64_t>(width) * height / (static_cast<int64_t>(step) * step);
    run(seeds, step, static_cast<int>(std::min<int64_t>(K, INT32_MAX)), labels, numlabels);
}

void SLIC::PerformSLICO_ForGivenK(const unsigned int* colours, int width, int height, int* labels, int& numlabels,
                                  int K, double /*compactness*/) {
    GW_REQUIRE(colours != nullptr && labels != nullptr && width > 0 && height > 0 && K > 0,
               "colours && labels && width > 0 && height > 0 && K > 0");
    prepare(colours, width, height);
    Seeds seeds;
    seedsForK(K, seeds);
    // The grid spacing plus 2, so the search windows reach further than the distance between
    // seeds: a spacing of 10 gives a step of 12.
    const int step = static_cast<int>(std::sqrt(static_cast<double>(width) * height / K) + 2.0);
    run(seeds, step, K, labels, numlabels);
}

void SLIC::DrawContoursAroundSegments(unsigned int* colours, const int* labels, int width, int height,
                                      unsigned int colour) {
    const size_t w = static_cast<size_t>(width);
    // A painted neighbour no longer counts: the border stays one pixel wide.
    std::vector<char> painted(w * static_cast<size_t>(height), 0);
    for (int j = 0; j < height; ++j) {
        for (int k = 0; k < width; ++k) {
            // One differing neighbour is not enough. With a straight vertical border between
            // columns 4 and 5, column 4 is painted first. A pixel in column 5 then sees at most
            // one unpainted neighbour across the border, the one below left, and stays as it was.
            if (differingNeighbours(labels, width, height, k, j, painted.data()) <= 1) continue;
            const size_t i = static_cast<size_t>(j) * w + static_cast<size_t>(k);
            colours[i] = colour;
            painted[i] = 1;
        }
    }
}

void SLIC::DrawContoursAroundSegmentsTwoColors(unsigned int* colours, const int* labels, int width, int height) {
    const size_t w = static_cast<size_t>(width);
    const size_t n = w * static_cast<size_t>(height);
    std::vector<char> marked(n, 0);
    std::vector<size_t> contour;
    auto inside = [&](int x, int y) { return x >= 0 && x < width && y >= 0 && y < height; };
    for (int j = 0; j < height; ++j) {
        for (int k = 0; k < width; ++k) {
            const size_t i = static_cast<size_t>(j) * w + static_cast<size_t>(k);
            // Without a skip map both sides of a border are marked, so the white line is two
            // pixels wide: columns 4 and 5 for a border between them, with columns 3 and 6 turned
            // black.
            if (differingNeighbours(labels, width, height, k, j, nullptr) > 1) {
                marked[i] = 1;
                contour.push_back(i);
            }
        }
    }
    // Painting waits until all contour pixels are marked; only then can the rim tell which
    // neighbours belong to the contour and must not be blackened.
    for (size_t i : contour) {
        colours[i] = 0xffffff;
        const int k = static_cast<int>(i % w), j = static_cast<int>(i / w);
        for (int d = 0; d < 8; ++d) {
            const int x = k + kDx8[d], y = j + kDy8[d];
            if (!inside(x, y)) continue;
            const size_t idx = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            if (!marked[idx]) colours[idx] = 0;
        }
    }
}

}  // namespace grfx
