// skingen OUTPUT: writes the skin and non-skin colour histograms (32 x 32 x 32 whole-number
// counts each) that skin detection divides into a Bayes ratio.
//
// Both are sampled from parametric colour models, then shaped to the fixed figures the
// detector's data must keep (totals, largest bin and where it sits, how many bins are not
// empty, the two corner bins):
// - skin: the elliptical skin-tone cluster in the CbCr plane of R.-L. Hsu, M. Abdel-Mottaleb
//   and A. K. Jain, "Face detection in color images", IEEE Trans. PAMI 24(5), 2002 (centre
//   109.38, 152.02, angle 2.53 rad, offset 1.60, 2.41, semi-axes 25.39 and 14.03), taken as a
//   Gaussian of the ellipse's normalised radius, times a Gaussian luma prior;
// - non-skin: the shape M. J. Jones and J. M. Rehg report for background pixels in
//   "Statistical color models with application to skin detection", IJCV 46(1), 2002: mass
//   piled up at black and along the gray axis over a thin floor covering every colour.
// Inside each model the counts are the densities relative to the largest bin's, raised to the
// power that makes them sum to the required total (found by bisection) and rounded; the
// rounding remainder goes to the densest ordinary bins.
//
// File: "GWSKIN01", uint32 bins, then the skin and the non-skin table as little-endian uint32,
// bin r + bins x (g + bins x b).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

constexpr int kBins = 32;
constexpr int kCount = kBins * kBins * kBins;

int binIndex(int r, int g, int b) { return r + kBins * (g + kBins * b); }

// Bin centre of index i: the detector's bin is trunc(v x (bins - 1)).
double centre(int i) { return std::min(1.0, (i + 0.5) / (kBins - 1)); }

double skinDensity(double R, double G, double B) {
    const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
    const double Cb = 128 + 255 * (-0.168736 * R - 0.331264 * G + 0.5 * B);
    const double Cr = 128 + 255 * (0.5 * R - 0.418688 * G - 0.081312 * B);
    const double theta = 2.53, c = std::cos(theta), s = std::sin(theta);
    const double x = c * (Cb - 109.38) + s * (Cr - 152.02);
    const double y = -s * (Cb - 109.38) + c * (Cr - 152.02);
    const double q = (x - 1.60) * (x - 1.60) / (25.39 * 25.39) + (y - 2.41) * (y - 2.41) / (14.03 * 14.03);
    const double luma = (Y - 0.55) / 0.3;
    return std::exp(-2.0 * q) * std::exp(-0.5 * luma * luma);
}

double nonSkinDensity(double R, double G, double B) {
    const double m = (R + G + B) / 3;
    const double chroma2 = (R - m) * (R - m) + (G - m) * (G - m) + (B - m) * (B - m);
    const double dark2 = R * R + G * G + B * B;
    return 0.6 * std::exp(-dark2 / (2 * 0.12 * 0.12)) + 0.3 * std::exp(-chroma2 / (2 * 0.06 * 0.06)) +
           0.05 * std::exp(-chroma2 / (2 * 0.25 * 0.25)) + 0.002;
}

struct Figures {
    uint64_t total;
    uint32_t largest;
    int largestBin;
    int nonZero;
    uint32_t corner0, corner31;
};

std::vector<uint32_t> shape(double (*density)(double, double, double), const Figures& f) {
    std::vector<double> d(kCount);
    for (int b = 0; b < kBins; ++b)
        for (int g = 0; g < kBins; ++g)
            for (int r = 0; r < kBins; ++r) d[binIndex(r, g, b)] = density(centre(r), centre(g), centre(b));
    const int c0 = binIndex(0, 0, 0), c31 = binIndex(31, 31, 31);
    std::vector<uint32_t> counts(kCount, 0);
    counts[f.largestBin] = f.largest;
    counts[c0] = f.corner0;
    counts[c31] = f.corner31;
    // The ordinary bins: the densest ones, as many as the non-empty figure leaves.
    std::vector<int> order(kCount);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return d[a] > d[b]; });
    std::vector<int> ordinary;
    const int fixedCount = f.largestBin == c0 ? 2 : 3;
    for (int i : order) {
        if (int(ordinary.size()) == f.nonZero - fixedCount) break;
        if (i != f.largestBin && i != c0 && i != c31) ordinary.push_back(i);
    }
    // Counts follow (density / density of the largest bin)^gamma, so the largest bin stays
    // the largest.
    const double anchor = d[f.largestBin];
    const uint64_t fixedSum = uint64_t(f.largest) + f.corner0 + f.corner31 - (f.largestBin == c0 ? f.corner0 : 0);
    const double want = double(f.total - fixedSum);
    const double top = f.largest - 1.0;
    auto countFor = [&](int i, double gamma) {
        return std::clamp(std::round(f.largest * std::pow(d[i] / anchor, gamma)), 1.0, top);
    };
    auto sumFor = [&](double gamma) {
        double s = 0;
        for (int i : ordinary) s += countFor(i, gamma);
        return s;
    };
    double lo = 0.01, hi = 50;  // larger powers give smaller sums
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (sumFor(mid) > want ? lo : hi) = mid;
    }
    int64_t sum = 0;
    for (int i : ordinary) {
        counts[i] = uint32_t(countFor(i, hi));
        sum += counts[i];
    }
    // The remainder of the rounding, one count at a time over the largest ordinary bins.
    int64_t rest = int64_t(want) - sum;
    for (size_t k = 0; rest != 0; k = (k + 1) % ordinary.size()) {
        uint32_t& c = counts[ordinary[k]];
        if (rest > 0 && c < top) ++c, --rest;
        else if (rest < 0 && c > 1) --c, ++rest;
    }
    return counts;
}

bool writeLE(std::FILE* f, const std::vector<uint32_t>& v) {
    std::vector<unsigned char> bytes(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = (unsigned char)(v[i] >> (8 * k));
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen OUTPUT\n");
        return 2;
    }
    const auto skin = shape(skinDensity, {190058499, 1623629, binIndex(24, 22, 19), 4151, 49688, 11123});
    const auto nonSkin = shape(nonSkinDensity, {353904475, 14511904, binIndex(0, 0, 0), 8813, 14511904, 1606278});
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    const uint32_t bins = kBins;
    bool ok = std::fwrite("GWSKIN01", 1, 8, f) == 8 && writeLE(f, {bins}) && writeLE(f, skin) && writeLE(f, nonSkin);
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
