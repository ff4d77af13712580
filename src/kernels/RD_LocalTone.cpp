/*
 * Tone and colour effects on interleaved float images with four values per pixel: alpha at index
 * 0, then red, green and blue. Most effects derive a plane or a blurred copy from the source,
 * smooth it so that it varies slowly, and use it to steer a blend done pixel by pixel. The entry
 * points check their arguments, then run their passes strictly one after another, since a pass
 * reads the finished result of the one before. Within a pass, blocks of rows may run at the same
 * time, so a pixel's work may write only to that pixel. Scratch buffers belong to the call and
 * nothing is kept between calls.
 */
#include "kernels/RD_LocalTone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/RD_PixelOperators.h"
#include "kernels/buffers.h"
#include "kernels/colorspace.h"
#include "kernels/exposure.h"
#include "kernels/fill_polygon.h"
#include "kernels/guided_filter.h"
#include "kernels/smooth_groups.h"
#include "platform/error.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace {

void requireImage(const void* dst, const void* src, int width, int height) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
}

// Plain comparisons, because std::clamp would hand a NaN on.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0
// The weights sum to 0.9999, so pure white gives slightly less than 1.
inline float luma2989(const float* p) { return 0.2989f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

// fn(i) for every pixel index, rows in parallel blocks.
template <class Fn>
void forEachPixel(int width, int height, Fn&& fn) {
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
        // Rows are packed without padding, so one index runs straight on from the end of a row to
        // the start of the next.
        for (size_t i = y0 * w; i < y1 * w; ++i) fn(i);
    }, 8);
}

// 3 x 3 convolution of a plane with edges extended.
void convolve3(const float* src, float* dst, int width, int height, const float (&k)[9]) {
    // Signed, because y - 1 and x - 1 reach -1 before they are clamped. src and dst must be
    // different planes: neighbours are read after other pixels have been written.
    const int64_t w = width, h = height;
    gw::parallelForRange(static_cast<size_t>(h), [&](size_t y0, size_t y1) {
        for (int64_t y = static_cast<int64_t>(y0); y < static_cast<int64_t>(y1); ++y)
            for (int64_t x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int64_t j = -1; j <= 1; ++j)
                    for (int64_t i = -1; i <= 1; ++i) {
                        // At x = 0 the left neighbour is column 0 again, so a border adds no false
                        // edge.
                        const int64_t yy = std::clamp<int64_t>(y + j, 0, h - 1), xx = std::clamp<int64_t>(x + i, 0, w - 1);
                        s += k[(j + 1) * 3 + i + 1] * src[yy * w + xx];
                    }
                dst[y * w + x] = s;
            }
    }, 8);
}

}  // namespace

// Soft-light blend whose strength s follows a blurred darkness mask: 0.5 leaves a colour alone,
// more lightens it, less darkens it. Other pixels are seen only through the mask, which is
// complete before dst is written, so dst may be src.
void RDFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount, float radius) {
    requireImage(dst, src, width, height);
    // The darkness mask as a plane: its ARGB form has R = G = B = m, so its luma is 0.9999 m.
    grfx::Plane mask(width, height);
    // The floor of 0.5 makes everything from middle grey upwards count as equally bright. It also
    // keeps the logarithm below near 1.5 or above, so the square root gets no negative value at
    // ordinary amounts.
    forEachPixel(width, height, [&](size_t i) { mask.data()[i] = clamp01(std::max(0.5f, 1.0f - luma2989(src + 4 * i))); });
    // Proportional to the width, so the blur covers the same share of an image at any size: width
    // 1000 and radius 1 give 75.
    const int r = static_cast<int>(static_cast<float>(width) * 2.0f * radius * 0.15f * 0.25f);
    GW_REQUIRE(r >= 0, "radius >= 0");
    RDFX_FastBlurPlanarF(mask.data(), mask.data(), width, height, r);
    const float k = 0.2989f + 0.587f + 0.114f, a2 = amount * amount, contrast = 1.0f + 0.15f * amount;
    forEachPixel(width, height, [&](size_t i) {
        const float ym = mask.data()[i] * k;
        // With amount 0.5 and ym = 0.75 the logarithm is taken of 3.0625 and x is about 0.85. With
        // amount 0 it comes to 0.43, which the next line raises to the neutral 0.5.
        float x = std::sqrt(std::log((ym - 0.5f) * 25.0f * a2 + 1.5f)) - 0.70710677f + 0.5f;
        x = std::max(x, 0.5f);
        // The curve uses amount squared and so has lost the sign; mirroring about 0.5 brings it
        // back, 0.85 becoming 0.15.
        const float s = amount < 0.0f ? 1.0f - x : x;
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        out[0] = in[0];
        for (int c = 1; c < 4; ++c) {
            const float v = in[c];
            // Both halves give exactly v at s = 0.5, so there is no jump between them. For v =
            // 0.25 and s = 0.85 the result is about 0.43.
            const float blend = s < 0.5f ? (1.0f - 2.0f * s) * v * v + 2.0f * v * s
                                         : 2.0f * v * (1.0f - s) + (2.0f * s - 1.0f) * std::sqrt(std::max(v, 0.0f));
            out[c] = clamp01(0.5f + (blend - 0.5f) * contrast);
        }
    });
}

// The sign of amount picks the curve: positive lifts the masked highlights, negative darkens them,
// and zero copies the source.
void RDFX_DarkenHighlightsF(float* dst, const float* src, const float* extra, int width, int height, float amount,
                            float radius) {
    requireImage(dst, src, width, height);
    grfx::Plane mask(width, height);
    // Luma 0.6 maps to 0. Darker pixels go negative and are deliberately not clamped here: in the
    // blur they pull down the mask of bright spots in dark surroundings, and clamp01 removes what
    // is still negative later.
    forEachPixel(width, height, [&](size_t i) { mask.data()[i] = (luma2989(src + 4 * i) - 0.6f) * 1.6666666f; });
    // Truncated twice: width 1000 and radius 0.5 give 25, then 12.
    const int r = static_cast<int>(static_cast<float>(static_cast<int>(static_cast<float>(width) * radius * 0.05f)) * 0.5f);
    GW_REQUIRE(r >= 0, "radius >= 0");
    RDFX_FastBlurPlanarF(mask.data(), mask.data(), width, height, r);
    forEachPixel(width, height, [&](size_t i) {
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        const float m = mask.data()[i];
        out[0] = in[0];
        if (amount > 0.0f) {
            const float t = clamp01(2.0f * amount * m);
            // This is v + t v (1 - v): black and white stay fixed, and 0.5 becomes 0.75 at t = 1.
            for (int c = 1; c < 4; ++c) out[c] = in[c] * (1.0f + t) - in[c] * in[c] * t;
        } else if (amount < 0.0f) {
            const float t = clamp01(-2.0f * amount * m);
            if (extra) {
                const float ye = luma2989(extra + 4 * i);
                for (int c = 1; c < 4; ++c) {
                    const float v = in[c], v2 = v * v, v4 = v2 * v2;
                    // Darkens more where the second image is dark. The eighth power gives light
                    // back only near white: it is 0.004 at v = 0.5 but 0.43 at 0.9.
                    out[c] = v * (1.0f - (1.0f - ye) * t) + v4 * v4 * t;
                }
            } else {
                // v / (8 - 7 v) keeps 0 and 1 in place and takes 0.5 to 0.11.
                for (int c = 1; c < 4; ++c) out[c] = (1.0f - t) * in[c] + t * in[c] / (8.0f - 7.0f * in[c]);
            }
        } else {
            for (int c = 1; c < 4; ++c) out[c] = in[c];
        }
    });
}

// Blends a blurred, tinted glow of the image over the image itself, with highlights above 1 set
// aside first and put back last.
void RDFX_ImageRadiance(const float* src, float* dst, int width, int height, float size, float mix, float spread,
                        const float* colour, const float* warmth, float saturation) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(colour && warmth, "colour && warmth");
    // The clipped image and its excess live in scratch: the caller's source stays as it is.
    grfx::AlignedImage clipped(width, height), excess(width, height);
    gw::copyLargeBuffer(clipped.data(), src, clipped.floatCount() * sizeof(float));
    RDFX_ClipHighlights(clipped.data(), excess.data(), width, height, 1.0f);
    // Width 1024 with size and spread 1 gives 9; the radius never falls below 1.
    const int r = std::max(1, static_cast<int>(static_cast<float>(width) * spread * 0.3f * 30.0f * size / 1024.0f));
    grfx::AlignedImage blurred(width, height);
    // dst doubles as a blur buffer. The passes alternate between two images, and their odd number
    // leaves the final blur in dst, where the loop below reads it.
    RDFX_FastBlurARGBFFFF(dst, clipped.data(), width, height, r);
    RDFX_FastBlurARGBFFFF(blurred.data(), dst, width, height, r);
    RDFX_FastBlurARGBFFFF(dst, blurred.data(), width, height, r);
    const float c0 = colour[0], w = warmth[0];
    // A negative warmth takes red and green down, a positive one takes blue down in full and green
    // by half: 0.4 gives factors 1, 0.8 and 0.6.
    const float gain[3] = {c0 * (w < 0.0f ? 1.0f + w : 1.0f), c0 * (w < 0.0f ? 1.0f + w : 1.0f - 0.5f * w),
                           c0 * (w < 0.0f ? 1.0f : 1.0f - w)};
    forEachPixel(width, height, [&](size_t i) {
        float* out = dst + 4 * i;
        const float* base = clipped.data() + 4 * i;
        const float R = out[1], G = out[2], B = out[3];
        const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
        // Scaling the colour differences leaves the luma alone; saturation 0 makes the glow grey.
        const float cb = (B - Y) * 0.565f * saturation, cr = (R - Y) * 0.713f * saturation;
        const float glow[3] = {Y + 1.403f * cr, Y - 0.344f * cb - 0.714f * cr, Y + 1.77f * cb};
        out[0] = base[0];
        for (int c = 0; c < 3; ++c) {
            const float u = clamp01(glow[c] * gain[c]), s = base[c + 1];
            // The glow decides the branch: below 0.5 it multiplies and darkens, above it screens
            // and lightens, and at 0.5 both give s.
            const float blend = u < 0.5f ? 2.0f * s * u : 1.0f - 2.0f * (1.0f - s) * (1.0f - u);
            out[c + 1] = s + (blend - s) * mix;
        }
    });
    // The level must be the one used for clipping above, as excess was split off at that level.
    RDFX_UnclipHighlights(dst, excess.data(), width, height, 1.0f);
}

void RDFX_FocusMask(float* dst, const float* src, int width, int height, float /*unused*/, float threshold,
                    float factor) {
    requireImage(dst, src, width, height);
    // The two planes take turns as source and target, because convolve3 cannot work in place.
    grfx::Plane gray(width, height), edges(width, height);
    rgbaToGrayscale(gray.data(), src, width, height);
    // The weights of either kernel sum to 0, so flat areas give 0 whatever their brightness.
    static constexpr float kOutline[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    static constexpr float kLaplace[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    convolve3(gray.data(), edges.data(), width, height, kOutline);
    convolve3(edges.data(), gray.data(), width, height, kLaplace);
    RDFX_GaussianBlurF(gray.data(), gray.data(), width, height, 5.0f);
    forEachPixel(width, height, [&](size_t i) {
        const float mask = gray.data()[i] < threshold ? 1.0f : 0.0f;
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        out[0] = in[0];
        out[1] = in[1] * (1.0f - factor) * mask * factor;
        out[2] = in[2];
        out[3] = in[3];
    });
}

// Lifts dark areas with an exposure gain, strengthens their local detail, and blends the result in
// through a shadow mask; wider images then get a second mask that restores the source.
void RDFX_SuperShadows(const float* src, float* dst, int width, int height, float amount, float strength) {
    requireImage(dst, src, width, height);
    // Works from a copy, so dst may be src. The means below are of R, G and B; the source's
    // alpha takes no part, so it is not cleared.
    grfx::AlignedImage original(width, height);
    gw::copyLargeBuffer(original.data(), src, original.floatCount() * sizeof(float));
    src = original.data();
    // The radii below scale with this: amount 1 at width 2260 gives 10, 69.12 and 30.
    const float reach = amount * static_cast<float>(width) / 2260.0f;
    grfx::AlignedImage blurred(width, height), base(width, height);
    RDFX_FastGaussianBlurARGBFFFF(blurred.data(), src, width, height, std::max(0, static_cast<int>(10.0f * reach)));
    forEachPixel(width, height, [&](size_t i) {
        const float* g = blurred.data() + 4 * i;
        // The gain follows the blurred surroundings, not the pixel: a mean of 0.2 at strength 1
        // gives 1.8, a white neighbourhood 1.
        const float gain = (1.0f - (g[1] + g[2] + g[3]) / 3.0f) * strength + 1.0f;
        dst[4 * i] = src[4 * i];
        for (int c = 1; c < 4; ++c) dst[4 * i + c] = apply_exposure(src[4 * i + c], gain, 0.8f, 0.5f);
    });
    guided_filter_argb_fast(dst, base.data(), static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            std::max(0.0f, 69.12f * reach), 0.04f);
    grfx::Plane mask(width, height);
    forEachPixel(width, height, [&](size_t i) {
        const float* in = src + 4 * i;
        // Taken from the untouched source, not the lifted dst. Only means below 0.25 count: 0.125
        // gives 0.5 and black gives 1.
        mask.data()[i] = clamp01((1.0f - (in[1] + in[2] + in[3]) / 3.0f) * 4.0f - 3.0f);
    });
    RDFX_FastGaussianBlurPlanarF(mask.data(), mask.data(), width, height, std::max(0, static_cast<int>(30.0f * reach)));
    forEachPixel(width, height, [&](size_t i) {
        const float m = mask.data()[i];
        float* out = dst + 4 * i;
        const float* in = src + 4 * i;
        const float* b = base.data() + 4 * i;
        out[0] = 1.0f;
        for (int c = 1; c < 4; ++c) {
            // The difference from the smoothed base is local detail, enlarged 5.2 times: 0.50 over
            // a base of 0.45 becomes 0.71.
            const float lifted = clamp01(b[c] + (out[c] - b[c]) * 5.2f);
            out[c] = in[c] + (lifted - in[c]) * m;
        }
    });
    if (width <= 500) return;
    // Bright superpixels keep the source: the lift is for shadows, not for dark detail in light areas.
    slic_shadows_map(src, mask.data(), width, height, std::max(8, width / 32));
    RDFX_FastGaussianBlurPlanarF(mask.data(), mask.data(), width, height,
                                 std::max(1, static_cast<int>(static_cast<float>(width) * 7.0f * amount / 1024.0f)));
    forEachPixel(width, height, [&](size_t i) {
        // Here the mask works the other way round: 1 returns the pixel to the source.
        const float m = clamp01(mask.data()[i]);
        for (int c = 1; c < 4; ++c) dst[4 * i + c] += (src[4 * i + c] - dst[4 * i + c]) * m;
    });
}

namespace {

// The amount's bump: a^p (1 - a)^q scaled to peak 1 (at a = p / (p + q)); the curves change
// the luma by a quarter of their mapped amount at most.
struct Bump {
    float p, q, norm;
    Bump(float p_, float q_) : p(p_), q(q_) {
        const float at = p / (p + q);
        norm = 1.0f / (std::pow(at, p) * std::pow(1.0f - at, q));
    }
    // The argument must lie in 0..1, as a negative base with a fractional exponent gives NaN. Both
    // ends give 0, so a curve never moves pure black or white.
    float operator()(float a) const { return std::pow(a, p) * std::pow(1.0f - a, q) * norm; }
};

}  // namespace

// Moves the luma by two bumps, white first and black on its result, while the source's colour
// differences are kept; hue and saturation are then settled in HSV.
void RDFX_BlackWhiteClipping(const float* src, float* dst, int width, int height, float black, float white, float k) {
    requireImage(dst, src, width, height);
    // A soft switch around k = 0.44: about -1 below it, 1 above it. It limits the positive white
    // amount and chooses the saturation.
    const float t = std::tanh((k - 0.44f) * 50.0f);
    const float u = (white + 1.0f) / 2.0f, v = (black + 1.0f) / 2.0f;
    const float upper = white > 0.0f ? 2.0f * (1.5f - 0.00001f - (1.0f + t) / 2.0f) : 3.99998f;
    // White -1, 0 and 1 map to -0.7, 0.00001 and between 0.5 and 1.5 depending on t. Both pieces
    // meet at 0.00001, so there is no step at the neutral setting.
    const float aw = u <= 0.5f ? u * 1.40002f - 0.7f : (u - 0.5f) * upper + 0.00001f;
    const float ab = v <= 0.5f ? v * 4.00002f - 2.0f : (v - 0.5f) * 1.39998f + 0.00001f;
    // The white bump sits in the highlights (power on Y), the black one in the shadows (power on 1 - Y).
    const Bump whiteBump = aw > 0.0f ? Bump(5.0f, 3.0f) : Bump(12.0f, 1.4f);
    // The peak moves with the sign: at luma of about 0.21 when lifting, about 0.30 when darkening.
    const Bump blackBump = ab > 0.0f ? Bump(6.0f, 1.6f) : Bump(4.0f, 1.7f);
    forEachPixel(width, height, [&](size_t i) {
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        const float R = in[1], G = in[2], B = in[3];
        const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
        const float cb = (B - Y) * 0.565f, cr = (R - Y) * 0.713f;
        float y = clamp01(Y);
        y = clamp01(y + 0.25f * aw * whiteBump(y));
        y = clamp01(y + 0.25f * ab * blackBump(1.0f - y));
        const float r = clamp01(y + 1.403f * cr), g = clamp01(y - 0.344f * cb - 0.714f * cr), b = clamp01(y + 1.77f * cb);
        float hs, ss, vs, hn, sn, vn;
        Rgb2Hsv(&hs, &ss, &vs, clamp01(R), clamp01(G), clamp01(B));
        Rgb2Hsv(&hn, &sn, &vn, r, g, b);
        // A colour that lost all saturation has no hue of its own: it keeps the source's.
        const float hue = sn > 0.0f ? hn : hs;
        // t = -1 keeps the source's saturation, t = 1 takes that of the changed colour.
        const float sat = clamp01(((1.0f - t) * ss + (1.0f + t) * sn) / 2.0f);
        out[0] = in[0];
        Hsv2Rgb(&out[1], &out[2], &out[3], hue, sat, vn);
    });
}

namespace {

// One quarter of the vignette's outline, from p0 to p3, flattened into the polygon.
void addCubic(std::vector<int32_t>& points, const float (&p)[4][2], int steps) {
    // Stops short of the end point, which the next quarter adds as its own start; otherwise the
    // corners would appear twice.
    for (int s = 0; s < steps; ++s) {
        const float t = static_cast<float>(s) / static_cast<float>(steps), w = 1.0f - t;
        const float a = w * w * w, b = 3.0f * w * w * t, c = 3.0f * w * t * t, d = t * t * t;
        points.push_back(static_cast<int32_t>(std::lround(a * p[0][0] + b * p[1][0] + c * p[2][0] + d * p[3][0])));
        points.push_back(static_cast<int32_t>(std::lround(a * p[0][1] + b * p[1][1] + c * p[2][1] + d * p[3][1])));
    }
}

}  // namespace

// Fills a curved outline around the centre, blurs its edge, and fades what lies outside towards
// white or black.
void RDFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float midpoint,
                    const float* shape, float feather) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(shape != nullptr, "shape");
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height), n = w * h;
    const float margin = std::max(0.0f, static_cast<float>(width) / 10.0f * feather);
    const float reach = midpoint > 0.0f ? midpoint : 0.0f;  // NaN -> 0
    const float cx = static_cast<float>(width) / 2.0f, cy = static_cast<float>(height) / 2.0f;
    // The outline is drawn in by the feather margin, leaving room for the blurred edge; a margin
    // wider than half the image collapses it to the centre instead of turning it inside out.
    const float hx = std::max(0.0f, cx - margin) * reach, hy = std::max(0.0f, cy - margin) * reach;
    float handle[4];
    // 0 puts the control points on the end points and gives a straight line, 1 puts both on the
    // corner; about 0.55 comes close to an ellipse.
    for (int i = 0; i < 4; ++i) handle[i] = shape[i] > 0.0f ? std::min(shape[i], 1.0f) : 0.0f;
    // The right half, top to bottom, then its mirror from bottom to top.
    float upper[4][2] = {{cx, cy - hy}, {cx + hx * handle[0], cy - hy}, {cx + hx, cy - hy * handle[1]}, {cx + hx, cy}};
    float lower[4][2] = {{cx + hx, cy}, {cx + hx, cy + hy * handle[2]}, {cx + hx * handle[3], cy + hy}, {cx, cy + hy}};
    float upperLeft[4][2], lowerLeft[4][2];
    for (int i = 0; i < 4; ++i) {
        // Mirrored in x with the points in reverse order, so the four quarters form one continuous
        // loop.
        lowerLeft[i][0] = 2.0f * cx - lower[3 - i][0], lowerLeft[i][1] = lower[3 - i][1];
        upperLeft[i][0] = 2.0f * cx - upper[3 - i][0], upperLeft[i][1] = upper[3 - i][1];
    }
    // Half axes of 300 and 200 give 125 segments per quarter.
    const int steps = std::clamp(static_cast<int>((hx + hy) / 4.0f), 8, 512);
    std::vector<int32_t> outline;
    for (const auto* quarter : {&upper, &lower, &lowerLeft, &upperLeft}) addCubic(outline, *quarter, steps);

    grfx::Plane inside(width, height);
    // 255 marks the area that gets the effect; the polygon then cuts out the untouched middle with
    // 0.
    std::fill(inside.data(), inside.data() + n, 255.0f);
    fillPolygonGray(inside.data(), width, height, outline.data(), static_cast<int>(outline.size() / 2), 0.0f);
    std::vector<uint8_t> mask(n), scratchMask(n);
    for (size_t i = 0; i < n; ++i) mask[i] = static_cast<uint8_t>(inside.data()[i]);
    const int D = static_cast<int>(static_cast<float>(width) / 10.0f * feather);
    if (D > 0) {
        std::vector<int> sums(w);
        // Width 1000 and feather 0.5 give D = 50 and radii 12, 25 and 50. The swap after a pass
        // leaves the newest result in mask.
        for (const int r : {D / 4, D / 2, D}) {
            fast_blur(mask.data(), scratchMask.data(), width, height, width, width, 1, 1, r, r, sums.data());
            mask.swap(scratchMask);
        }
    }
    // Dividing by 255 here makes A equal to the absolute amount where the mask is full: amount
    // -0.5 halves the colours there.
    const float strength = std::fabs(amount) / 255.0f, target = amount > 0.0f ? 1.0f : 0.0f;
    forEachPixel(width, height, [&](size_t i) {
        const float A = strength * static_cast<float>(mask[i]);
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        out[0] = 1.0f;
        for (int c = 1; c < 4; ++c) out[c] = in[c] + (target - in[c]) * A;
    });
}
