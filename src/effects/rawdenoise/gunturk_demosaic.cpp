/*
 * Refines red, green and blue planes by trading wavelet bands between the colours. Green at the
 * red and blue sites first takes the detail of the colour measured there. Each pass then gives red
 * and blue the detail of green and puts their measured samples back, so green has to be finished
 * before the passes start. The filtering all comes down to one strided 1-D convolution, run along
 * rows into a scratch plane and then along columns, with a border function supplying samples
 * outside the signal.
 */
#include "effects/rawdenoise/gunturk_demosaic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/rawdenoise/GWCFAHelper.h"

namespace gw {

namespace {

// The index is widened before the multiplication, so a long stride times n cannot overflow int.
// There is no range check: n must already lie within the signal.
float at(const float* x, int stride, int n) { return x[ptrdiff_t(n) * stride]; }

// Rounds towards minus infinity for b > 0, where plain division rounds towards zero: floorDiv(-1,
// 6) is -((1 + 5) / 6) = -1, not 0. The antisymmetric extensions need this to number the periods
// left of the signal.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool sameName(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

// The fixed analysis and synthesis pairs.
float kH0[] = {0.25f, 0.5f, 0.25f};
float kH1[] = {0.25f, -0.5f, 0.25f};
// Together with h0 and h1 these reconstruct exactly: h0*g0 + h1*g1 is a unit impulse. At lag 0 the
// products give 0.5 + 0.5 = 1, at lag 1 they give 0.28125 - 0.28125 = 0. Changing one array alone
// breaks this, and unmixed bands would no longer add up to their image.
float kG0[] = {-0.125f, 0.25f, 0.75f, 0.25f, -0.125f};
float kG1[] = {0.125f, 0.25f, -0.75f, 0.25f, 0.125f};

struct FreeBlock {
    void operator()(float* block) const { std::free(block); }
};

}  // namespace

float ZeroPaddedExtension(const float* x, int stride, int N, int n) {
    return (n < 0 || n >= N) ? 0.0f : at(x, stride, n);
}
float ConstantExtension(const float* x, int stride, int N, int n) {
    return at(x, stride, n < 0 ? 0 : (n >= N ? N - 1 : n));
}
float LinearExtension(const float* x, int stride, int N, int n) {
    if (n >= 0 && n < N) return at(x, stride, n);
    // One sample has no slope, and the lines below would read a second one. With two or more the
    // end slope continues: 5, 7 gives 3 at n = -1 and 1 at n = -2.
    if (N == 1) return at(x, stride, 0);
    if (n < 0) return at(x, stride, 0) + float(n) * (at(x, stride, 1) - at(x, stride, 0));
    return at(x, stride, N - 1) + float(n - N + 1) * (at(x, stride, N - 1) - at(x, stride, N - 2));
}
// The remainder of a negative n is negative in C++, so N is added and the remainder taken again: n
// = -1, N = 4 goes to -1, then 3.
float PeriodicExtension(const float* x, int stride, int N, int n) { return at(x, stride, ((n % N) + N) % N); }
// Mirrors about the point half a sample beyond the edge, so the edge sample repeats: -1 maps to 0
// and N to N - 1. The loop folds repeatedly when n is far outside: for N = 2, n = -3 goes to 2 and
// then to 1.
float SymhExtension(const float* x, int stride, int N, int n) {
    while (n < 0 || n >= N) n = n < 0 ? -1 - n : 2 * N - 1 - n;
    return at(x, stride, n);
}
float SymwExtension(const float* x, int stride, int N, int n) {
    // With a single sample the fold below would swing between -1 and 1 without end.
    if (N == 1) return at(x, stride, 0);
    while (n < 0 || n >= N) n = n < 0 ? -n : 2 * N - 2 - n;
    return at(x, stride, n);
}
float AsymhExtension(const float* x, int stride, int N, int n) {
    if (n >= 0 && n < N) return at(x, stride, n);
    if (N == 1) return at(x, stride, 0);
    // One period, n in -N .. N-1, plus the drift of the periods beyond.
    const int k = floorDiv(n + N, 2 * N), m = n - 2 * k * N;
    // The rise over one period of 2N samples. For x = 0, 1, 2 it is 3 * 2 - 0 = 6; n = 3 gives k =
    // 1, m = -3, base 0 - 1 - 2 = -3 and so 3, the next value of the ramp.
    const float drift = 3 * (at(x, stride, N - 1) - at(x, stride, 0)) - (at(x, stride, N - 2) - at(x, stride, 1));
    const float base = m >= 0 ? at(x, stride, m) : 3 * at(x, stride, 0) - at(x, stride, 1) - at(x, stride, -1 - m);
    return base + float(k) * drift;
}
float AsymwExtension(const float* x, int stride, int N, int n) {
    if (n >= 0 && n < N) return at(x, stride, n);
    if (N == 1) return at(x, stride, 0);
    const int period = 2 * N - 2;
    // Puts m in -(N - 1) .. N - 2. For x = 0, 1, 4 and n = 3, k = 1 and m = -1, so base is -1,
    // drift is 8 and the result 7: the 1 point-reflected through the last sample, 2 * 4 - 1.
    const int k = floorDiv(n + N - 1, period), m = n - k * period;
    const float drift = 2 * (at(x, stride, N - 1) - at(x, stride, 0));
    const float base = m >= 0 ? at(x, stride, m) : 2 * at(x, stride, 0) - at(x, stride, -m);
    return base + float(k) * drift;
}

filter MakeFilter(float* coefficients, int offset, int length) { return {coefficients, offset, length}; }

filter AllocFilter(int offset, int length) {
    if (length <= 0) return {nullptr, 0, 0};
    auto* c = static_cast<float*>(cfa::MallocWithErrorMessage(size_t(length) * sizeof(float)));
    if (!c) return {nullptr, 0, 0};
    return {c, offset, length};
}

// Only for filters from AllocFilter or GaussianFilter; MakeFilter merely wraps an array that the
// caller owns. Clearing the record makes a second call free a null pointer, which does nothing.
void FreeFilter(filter* f) {
    std::free(f->coefficients);
    *f = {nullptr, 0, 0};
}

bool IsNullFilter(filter f) { return f.coefficients == nullptr; }

filter GaussianFilter(int radius, double sigma) {
    // A negative radius gives a length below 1 and therefore a null filter.
    filter f = AllocFilter(-radius, 2 * radius + 1);
    if (IsNullFilter(f)) return f;
    if (sigma == 0) {  // a unit impulse at k = 0
        for (int i = 0; i < f.length; ++i) f.coefficients[i] = i == radius ? 1.0f : 0.0f;
        return f;
    }
    // Dividing by the sum makes the weights add up to 1, so flat areas keep their level: radius 1
    // and sigma 1 give about 0.274, 0.452, 0.274.
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) sum += std::exp(-double(k) * k / (2 * sigma * sigma));
    for (int k = -radius; k <= radius; ++k)
        f.coefficients[k + radius] = float(std::exp(-double(k) * k / (2 * sigma * sigma)) / sum);
    return f;
}

boundaryext GetBoundaryExt(const char* name) {
    if (sameName(name, {"zpd", "zero"})) return ZeroPaddedExtension;
    if (sameName(name, {"sp0", "const"})) return ConstantExtension;
    if (sameName(name, {"sp1", "linear"})) return LinearExtension;
    if (sameName(name, {"per", "periodic"})) return PeriodicExtension;
    // Plain "sym", like plain "asym" below, selects the half-sample form; the whole-sample form
    // has to be asked for with the w.
    if (sameName(name, {"sym", "symh", "hsym"})) return SymhExtension;
    if (sameName(name, {"symw", "wsym"})) return SymwExtension;
    if (sameName(name, {"asym", "asymh", "hasym"})) return AsymhExtension;
    if (sameName(name, {"asymw", "wasym"})) return AsymwExtension;
    cfa::ErrorMessage("Unknown boundary extension \"%s\".\n", name);
    return nullptr;
}

// Writes one output for each n from nStart up to and including nEnd, so nStep must be positive.
// dest must not overlap src, because later outputs still read samples near those already passed.
void SampledConv1D(float* dest, int destStride, const float* src, int srcStride, filter f, boundaryext ext, int N,
                   int nStart, int nStep, int nEnd) {
    for (int n = nStart; n <= nEnd; n += nStep, dest += destStride) {
        float sum = 0;
        for (int i = 0; i < f.length; ++i) {
            // For offset -1, length 3 and n = 0, k runs through 1, 0, -1, and only the -1 goes to
            // the border function.
            const int k = n - f.offset - i;
            sum += f.coefficients[i] * ((k >= 0 && k < N) ? at(src, srcStride, k) : ext(src, srcStride, N, k));
        }
        *dest = sum;
    }
}

void SeparableConv2D(float* dest, float* buffer, const float* src, filter fx, filter fy, boundaryext ext, int width,
                     int height, int channels) {
    const size_t plane = size_t(width) * size_t(height);
    // The rows of a plane are all in buffer before its columns are written, so dest may be src
    // itself, but buffer must be separate from both. It holds one plane and is reused for each
    // channel.
    for (int c = 0; c < channels; ++c, src += plane, dest += plane) {
        for (int y = 0; y < height; ++y)
            SampledConv1D(buffer + size_t(y) * width, 1, src + size_t(y) * width, 1, fx, ext, width, 0, 1, width - 1);
        for (int x = 0; x < width; ++x)
            SampledConv1D(dest + x, width, buffer + x, width, fy, ext, height, 0, 1, height - 1);
    }
}

// Strides on the source let it read a sublattice of a plane, while the output samples are packed
// within their rows. Odd symmetric filters give bands with the same mirror symmetry at the
// borders, so synthesis through this function stays exact there too.
void SepConv2(float* dest, float* buffer, int destRowStride, const float* src, int srcSampleStride, int srcRowStride,
              int width, int height, filter fx, filter fy) {
    for (int y = 0; y < height; ++y)
        SampledConv1D(buffer + size_t(y) * width, 1, src + ptrdiff_t(y) * srcRowStride, srcSampleStride, fx,
                      SymwExtension, width, 0, 1, width - 1);
    for (int x = 0; x < width; ++x)
        SampledConv1D(dest + x, destRowStride, buffer + x, width, fy, SymwExtension, height, 0, 1, height - 1);
}

// Only ll comes from low; the three detail bands come from high. The first letter names the filter
// along x, the second the one along y, and the inverse pairs its filters the same way. With low
// equal to high, the inverse returns that image up to rounding.
void WaveletTransform(float* ll, float* lh, float* hl, float* hh, float* buffer, const float* low, const float* high,
                      int srcSampleStride, int srcRowStride, int width, int height, filter h0, filter h1) {
    SepConv2(ll, buffer, width, low, srcSampleStride, srcRowStride, width, height, h0, h0);
    SepConv2(lh, buffer, width, high, srcSampleStride, srcRowStride, width, height, h1, h0);
    SepConv2(hl, buffer, width, high, srcSampleStride, srcRowStride, width, height, h0, h1);
    SepConv2(hh, buffer, width, high, srcSampleStride, srcRowStride, width, height, h1, h1);
}

void InverseWaveletTransform(float* dest, float* temp, float* buffer, int destSampleStride, int destRowStride,
                             const float* ll, const float* lh, const float* hl, const float* hh, int width, int height,
                             filter g0, filter g1) {
    const size_t n = size_t(width) * size_t(height);
    // Needed because temp is overwritten by each band; dest is written only after all four are
    // summed.
    std::vector<float> sum(n, 0.0f);
    const struct { const float* band; filter fx, fy; } parts[] = {{ll, g0, g0}, {lh, g1, g0}, {hl, g0, g1}, {hh, g1, g1}};
    for (const auto& p : parts) {
        SepConv2(temp, buffer, width, p.band, 1, width, width, height, p.fx, p.fy);
        for (size_t i = 0; i < n; ++i) sum[i] += temp[i];
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dest[ptrdiff_t(y) * destRowStride + ptrdiff_t(x) * destSampleStride] = sum[size_t(y) * width + x];
}

void CfaFlatten(float* flat, const float* image, int width, int height, int redX, int redY) {
    const size_t plane = size_t(width) * size_t(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            int c = 1;
            // redX and redY give the parity of the red site. With redX = 1, redY = 0: (1, 0) has
            // an even sum on a red row and takes plane 0, (0, 1) an even sum on the other rows and
            // takes plane 2, and (0, 0) an odd sum and takes green.
            if (((x + y + redX + redY) & 1) == 0) c = ((y - redY) & 1) == 0 ? 0 : 2;
            flat[i] = image[size_t(c) * plane + i];
        }
}

int GunturkDemosaic(float* image, int width, int height, int redX, int redY, int iterations) {
    const size_t plane = size_t(width) * size_t(height);
    if (plane == 0) return 1;  // nothing to refine
    // Seven work planes; a failed one frees those already made.
    std::unique_ptr<float, FreeBlock> work[7];
    for (auto& w : work) {
        w.reset(static_cast<float*>(cfa::MallocWithErrorMessage(plane * sizeof(float))));
        if (!w) return 0;
    }
    float *flat = work[0].get(), *ll = work[1].get(), *lh = work[2].get(), *hl = work[3].get(), *hh = work[4].get(),
          *temp = work[5].get(), *buffer = work[6].get();
    float* r = image;
    float* g = image + plane;
    float* b = image + 2 * plane;
    const filter h0 = MakeFilter(kH0, -1, 3), h1 = MakeFilter(kH1, -1, 3);
    const filter g0 = MakeFilter(kG0, -2, 5), g1 = MakeFilter(kG1, -2, 5);
    // Saved before anything changes, since the passes below overwrite the measured red and blue
    // samples in image.
    CfaFlatten(flat, image, width, height, redX, redY);
    // Green at the red and then the blue sites: low band of green, detail bands of the site colour.
    const struct { const float* detail; int x0, y0, w, h; } lattices[] = {
        {r, redX, redY, (width - redX + 1) / 2, (height - redY + 1) / 2},
        {b, 1 - redX, 1 - redY, (width + redX) / 2, (height + redY) / 2}};
    // The sizes count the sites that fit: width 5 with redX = 1 has red columns 1 and 3, (5 - 1 +
    // 1) / 2 = 2, and blue columns 0, 2 and 4, (5 + 1) / 2 = 3. An image one pixel wide or high
    // can leave a lattice empty.
    for (const auto& s : lattices) {
        if (s.w <= 0 || s.h <= 0) continue;
        const size_t origin = size_t(s.y0) * width + size_t(s.x0);
        // Steps of 2 samples and 2 rows visit only sites of one colour, so the detail is made of
        // measured values and the green samples at green sites are never written.
        WaveletTransform(ll, lh, hl, hh, buffer, g + origin, s.detail + origin, 2, 2 * width, s.w, s.h, h0, h1);
        InverseWaveletTransform(g + origin, temp, buffer, 2, 2 * width, ll, lh, hl, hh, s.w, s.h, g0, g1);
    }
    for (int it = 0; it < iterations; ++it) {
        for (float* c : {r, b}) {
            // Low band of the colour, detail bands of green.
            WaveletTransform(ll, lh, hl, hh, buffer, c, g, 1, width, width, height, h0, h1);
            InverseWaveletTransform(c, temp, buffer, 1, width, ll, lh, hl, hh, width, height, g0, g1);
        }
        // The band swap also alters red and blue where they were measured; restoring them keeps
        // each pass tied to the sensor data. Green sites are skipped, as flat holds green there.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (((x + y + redX + redY) & 1) != 0) continue;
                const size_t i = size_t(y) * width + x;
                (((y - redY) & 1) == 0 ? r : b)[i] = flat[i];
            }
    }
    return 1;
}

}  // namespace gw
