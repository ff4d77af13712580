#include "kernels/guided_filter.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/resample.h"
#include "platform/error.h"
#include "platform/filterworks/bilinear.h"
#include "platform/parallel.h"

namespace grfx {
namespace {

// eps^2 never falls below this, so a flat area (variance 0) cannot divide 0 by 0.
constexpr float kMinimumEpsSquared = 1e-10f;

template <class Pixel>
using Scratch = std::conditional_t<std::is_same_v<Pixel, pixel_gray_t>, Plane, AlignedImage>;

template <class Pixel>
void boxMean(float* dst, const float* src, int width, int height, int r) {
    if constexpr (std::is_same_v<Pixel, pixel_gray_t>)
        RDFX_FastBlurPlanarF(dst, src, width, height, r);
    else
        RDFX_FastBlurARGBFFFF(dst, src, width, height, r);
}

// Calls fn(first, count) for the floats of every row, rows in parallel.
template <class Pixel, class Fn>
void forEachRow(int width, int height, Fn&& fn) {
    const size_t rowFloats = size_t(width) * Pixel::channels;
    gw::parallelFor(size_t(height), [&](size_t y) { fn(y * rowFloats, rowFloats); });
}

template <class Pixel>
void product(float* __restrict out, const float* x, const float* y, int width, int height) {
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) out[i] = x[i] * y[i];
    });
}

// The local linear coefficients: box means A and B of a and b.
template <class Pixel>
struct Coefficients {
    Scratch<Pixel> A, B;
};

template <class Pixel>
Coefficients<Pixel> fitSelfGuided(const float* I, int width, int height, int r, float e2) {
    Scratch<Pixel> m(width, height), ii(width, height), s(width, height);
    boxMean<Pixel>(m.data(), I, width, height, r);
    product<Pixel>(ii.data(), I, I, width, height);
    boxMean<Pixel>(s.data(), ii.data(), width, height, r);
    float* mp = m.data();
    float* ap = ii.data();
    const float* sp = s.data();
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) {
            float mean = mp[i];
            float v = sp[i] - mean * mean;
            float d = v + e2;
            float a = d != 0.0f ? v / d : 0.0f;
            ap[i] = a;
            mp[i] = mean - a * mean;
        }
    });
    boxMean<Pixel>(s.data(), ii.data(), width, height, r);
    boxMean<Pixel>(ii.data(), m.data(), width, height, r);
    return {std::move(s), std::move(ii)};
}

template <class Pixel>
Coefficients<Pixel> fitGuided(const float* p, const float* I, int width, int height, int r, float e2) {
    Scratch<Pixel> avgI(width, height), avgP(width, height), t(width, height), cov(width, height), var(width, height);
    boxMean<Pixel>(avgI.data(), I, width, height, r);
    boxMean<Pixel>(avgP.data(), p, width, height, r);
    product<Pixel>(t.data(), I, p, width, height);
    boxMean<Pixel>(cov.data(), t.data(), width, height, r);
    product<Pixel>(t.data(), I, I, width, height);
    boxMean<Pixel>(var.data(), t.data(), width, height, r);
    float* ap = t.data();
    float* bp = cov.data();
    const float *mi = avgI.data(), *mp = avgP.data(), *vp = var.data();
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) {
            float c = bp[i] - mi[i] * mp[i];
            float d = vp[i] - mi[i] * mi[i] + e2;
            float a = d != 0.0f ? c / d : 0.0f;
            ap[i] = a;
            bp[i] = mp[i] - a * mi[i];
        }
    });
    boxMean<Pixel>(avgI.data(), t.data(), width, height, r);
    boxMean<Pixel>(avgP.data(), cov.data(), width, height, r);
    return {std::move(avgI), std::move(avgP)};
}

// dst = A * I + B; reads each guide pixel only to write the same destination pixel.
template <class Pixel>
void applyCoefficients(const float* A, const float* B, const float* I, float* dst, int width, int height) {
    forEachRow<Pixel>(width, height, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i) dst[i] = A[i] * I[i] + B[i];
    });
}

template <class Pixel>
Scratch<Pixel> downsampled(const float* src, int width, int height, int ws, int hs) {
    if constexpr (std::is_same_v<Pixel, pixel_gray_t>) {
        Plane out(ws, hs);
        downsample<pixel_gray_t>(src, out.data(), width, height, ws, hs);
        return out;
    } else {
        AlignedImage out = AlignedImage::adopt(downsample<pixel_t>(src, width, height, ws, hs), ws, hs);
        if (!out) throw std::bad_alloc();
        return out;
    }
}

// A * I + B with A and B enlarged bilinearly from ws x hs on the fly, row by row, so
// neither is ever held at full size; the same values as enlarging them first. Each result
// row goes to dst, or to emit(y, row) when dst is null.
template <class Pixel>
void applyEnlargedCoefficients(const float* A, const float* B, int ws, int hs, const float* I, float* dst, int width,
                               int height, const GuidedRowSink* emit) {
    const size_t rowOut = size_t(width) * Pixel::channels;
    const float* const sources[2] = {A, B};
    filterworks::bilinearRows<Pixel::channels>(
        sources, ws, hs, width, height, [&](size_t y, float* const* rows, float w0, float w1, float* scratch) {
            float* a = scratch;
            float* b = scratch + rowOut;
            filterworks::blendRows(a, rows[0], rows[1], w0, w1, rowOut);
            filterworks::blendRows(b, rows[2], rows[3], w0, w1, rowOut);
            const float* in = I + y * rowOut;
            float* out = dst ? dst + y * rowOut : a;
            for (size_t i = 0; i < rowOut; ++i) out[i] = a[i] * in[i] + b[i];
            if (!dst) (*emit)(y, a);
        });
}

struct Sizes {
    int width, height;
    float e2;
};

Sizes checkedSizes(uint64_t width, uint64_t height, float radius, float eps) {
    GW_REQUIRE(width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX,
               "width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX");
    GW_REQUIRE(radius >= 0, "radius >= 0");
    return {int(width), int(height), std::max(eps * eps, kMinimumEpsSquared)};
}

// guide == nullptr: self-guided.
template <class Pixel>
void filterExact(const float* input, const float* guide, float* dst, int width, int height, float radius, float e2) {
    const int r = int(radius);
    const float* I = guide ? guide : input;
    Coefficients<Pixel> c = guide ? fitGuided<Pixel>(input, guide, width, height, r, e2)
                                  : fitSelfGuided<Pixel>(input, width, height, r, e2);
    applyCoefficients<Pixel>(c.A.data(), c.B.data(), I, dst, width, height);
}

template <class Pixel>
void filterFast(const float* input, const float* guide, float* dst, int width, int height, float radius, float e2,
                const GuidedRowSink* emit = nullptr) {
    const int ws = width >> 2, hs = height >> 2;
    if (ws == 0 || hs == 0) {  // no quarter-size image to fit on
        if (dst) {
            filterExact<Pixel>(input, guide, dst, width, height, radius, e2);
            return;
        }
        Scratch<Pixel> whole(width, height);
        filterExact<Pixel>(input, guide, whole.data(), width, height, radius, e2);
        const size_t rowFloats = size_t(width) * Pixel::channels;
        for (size_t y = 0; y < size_t(height); ++y) (*emit)(y, whole.data() + y * rowFloats);
        return;
    }
    const int r = int(radius * 0.25f);
    Coefficients<Pixel> small;
    {
        Scratch<Pixel> p = downsampled<Pixel>(input, width, height, ws, hs);
        if (guide) {
            Scratch<Pixel> I = downsampled<Pixel>(guide, width, height, ws, hs);
            small = fitGuided<Pixel>(p.data(), I.data(), ws, hs, r, e2);
        } else {
            small = fitSelfGuided<Pixel>(p.data(), ws, hs, r, e2);
        }
    }
    applyEnlargedCoefficients<Pixel>(small.A.data(), small.B.data(), ws, hs, guide ? guide : input, dst, width, height,
                                     emit);
}

template <class Pixel, class Policy>
void run(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height, float radius,
         float eps) {
    Sizes s = checkedSizes(width, height, radius, eps);
    if constexpr (std::is_same_v<Policy, SamplePolicyFast>)
        filterFast<Pixel>(input, guide, dst, s.width, s.height, radius, s.e2);
    else
        filterExact<Pixel>(input, guide, dst, s.width, s.height, radius, s.e2);
}

}  // namespace

template <class Pixel, class Policy>
void guided_filter(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    run<Pixel, Policy>(input, nullptr, dst, width, height, radius, eps);
}

template <class Pixel, class Policy>
void guided_filter_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                          float radius, float eps) {
    run<Pixel, Policy>(input, guide, dst, width, height, radius, eps);
}

template void guided_filter<pixel_gray_t, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_gray_t, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_t, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter<pixel_t, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);
template void guided_filter_guided<pixel_gray_t, SamplePolicyExact>(const float*, const float*, float*, uint64_t,
                                                                    uint64_t, float, float);
template void guided_filter_guided<pixel_gray_t, SamplePolicyFast>(const float*, const float*, float*, uint64_t,
                                                                   uint64_t, float, float);
template void guided_filter_guided<pixel_t, SamplePolicyExact>(const float*, const float*, float*, uint64_t,
                                                               uint64_t, float, float);
template void guided_filter_guided<pixel_t, SamplePolicyFast>(const float*, const float*, float*, uint64_t,
                                                              uint64_t, float, float);

}  // namespace grfx

using grfx::pixel_gray_t;
using grfx::pixel_t;
using grfx::SamplePolicyExact;
using grfx::SamplePolicyFast;

void guided_filter_gray(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_gray_t, SamplePolicyExact>(input, dst, width, height, radius, eps);
}
void guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps) {
    grfx::guided_filter_guided<pixel_gray_t, SamplePolicyExact>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_argb(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_t, SamplePolicyExact>(input, dst, width, height, radius, eps);
}
void guided_filter_argb_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                               float radius, float eps) {
    grfx::guided_filter_guided<pixel_t, SamplePolicyExact>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_gray_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_gray_t, SamplePolicyFast>(input, dst, width, height, radius, eps);
}
void guided_filter_gray_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps) {
    grfx::guided_filter_guided<pixel_gray_t, SamplePolicyFast>(input, guide, dst, width, height, radius, eps);
}
void guided_filter_argb_fast(const float* input, float* dst, uint64_t width, uint64_t height, float radius, float eps) {
    grfx::guided_filter<pixel_t, SamplePolicyFast>(input, dst, width, height, radius, eps);
}
void guided_filter_argb_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit) {
    const grfx::Sizes s = grfx::checkedSizes(width, height, radius, eps);
    grfx::filterFast<pixel_t>(input, nullptr, nullptr, s.width, s.height, radius, s.e2, &emit);
}
void guided_filter_gray_fast_rows(const float* input, uint64_t width, uint64_t height, float radius, float eps,
                                  const GuidedRowSink& emit) {
    const grfx::Sizes s = grfx::checkedSizes(width, height, radius, eps);
    grfx::filterFast<pixel_gray_t>(input, nullptr, nullptr, s.width, s.height, radius, s.e2, &emit);
}
void guided_filter_argb_guided_fast(const float* input, const float* guide, float* dst, uint64_t width,
                                    uint64_t height, float radius, float eps) {
    grfx::guided_filter_guided<pixel_t, SamplePolicyFast>(input, guide, dst, width, height, radius, eps);
}
void __guided_filter_gray_guided(const float* input, const float* guide, float* dst, uint64_t width, uint64_t height,
                                 float radius, float eps) {
    guided_filter_gray_guided(input, guide, dst, width, height, radius, eps);
}
