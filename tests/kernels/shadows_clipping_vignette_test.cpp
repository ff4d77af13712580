#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "argb_images.h"
#include "kernels/RD_LocalTone.h"
#include "kernels/colorspace.h"
#include "kernels/exposure.h"

namespace {
using argb_images::Image;

Image grayImage(int w, int h, float v) { return argb_images::uniform(w, h, v, v, v, 0.5f); }
}  // namespace

// ---- Black and white clipping -------------------------------------------------------------

TEST(BlackWhiteClipping, NeutralAmountsKeepTheImage) {
    const int w = 17, h = 9;
    const Image src = argb_images::randomImage(w, h, 0.0f, 1.0f, 3);
    Image dst(src.size());
    for (const float k : {0.0f, 0.44f, 1.0f}) {
        RDFX_BlackWhiteClipping(src.data(), dst.data(), w, h, 0.0f, 0.0f, k);
        for (size_t i = 0; i < src.size(); ++i) {
            if (i % 4 == 0)
                EXPECT_EQ(dst[i], src[i]);
            else
                ASSERT_NEAR(dst[i], src[i], 0.002f) << "k " << k << " at " << i;
        }
    }
}

TEST(BlackWhiteClipping, GrayLevelsFollowTheCurves) {
    // Gray keeps Cb = Cr = 0, so the output is the reshaped luma. Each curve moves the luma by a
    // quarter of its mapped amount at the peak of its bump: the white bump Y^p (1 - Y)^q peaks at
    // p / (p + q), the black one (1 - Y)^p Y^q at q / (p + q). At k = 0.44, t = 0 and the white
    // amount 1 maps to 0.5 * 2 * (1.5 - 0.00001 - 0.5) + 0.00001 = 1; white -1 maps to -0.7;
    // black -1 to -2 and black 1 to 0.7. The other amount (0) maps to 0.00001: below 3e-6.
    struct Case {
        float black, white, in, out;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 5.0f / 8.0f, 5.0f / 8.0f + 0.25f},               // (5, 3): +0.25
        {0.0f, -1.0f, 12.0f / 13.4f, 12.0f / 13.4f - 0.175f},         // (12, 1.4): -0.7 / 4
        {-1.0f, 0.0f, 1.7f / 5.7f, 0.0f},                             // (4, 1.7): -0.5 clips to black
        {1.0f, 0.0f, 1.6f / 7.6f, 1.6f / 7.6f + 0.175f},              // (6, 1.6): +0.7 / 4
        {-1.0f, 1.0f, 0.0f, 0.0f},                                    // the ends stay
        {1.0f, 1.0f, 1.0f, 1.0f},
        {1.0f, -1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const Image src = grayImage(3, 2, c.in);
        Image dst(src.size());
        RDFX_BlackWhiteClipping(src.data(), dst.data(), 3, 2, c.black, c.white, 0.44f);
        for (size_t i = 0; i < dst.size(); i += 4) {
            EXPECT_EQ(dst[i], 0.5f);
            for (int ch = 1; ch < 4; ++ch)
                EXPECT_NEAR(dst[i + ch], c.out, 1e-4f) << "black " << c.black << " white " << c.white << " in " << c.in;
        }
    }
    // White 1 pushes the upper highlights past 1: clipped.
    const Image bright = grayImage(2, 2, 0.7f);  // k 0: aw = 1.5, bump(0.7) = 0.90
    Image out(bright.size());
    RDFX_BlackWhiteClipping(bright.data(), out.data(), 2, 2, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(out[1], 1.0f);
}

TEST(BlackWhiteClipping, KChoosesBetweenTheSourceAndTheNewSaturation) {
    // A dark orange lifted by black 1: the rebuilt colour has the same Cb and Cr on a brighter
    // luma, so its HSV saturation drops. t = tanh((k - 0.44) 50) is -1 at k = 0 (keep the
    // source's saturation) and 1 at k = 1 (keep the new one).
    const Image src = argb_images::uniform(2, 1, 0.30f, 0.15f, 0.05f);
    Image keep(src.size()), fresh(src.size());
    RDFX_BlackWhiteClipping(src.data(), keep.data(), 2, 1, 1.0f, 0.0f, 0.0f);
    RDFX_BlackWhiteClipping(src.data(), fresh.data(), 2, 1, 1.0f, 0.0f, 1.0f);
    float h0, s0, v0, h1, s1, v1, h2, s2, v2;
    Rgb2Hsv(&h0, &s0, &v0, src[1], src[2], src[3]);
    Rgb2Hsv(&h1, &s1, &v1, keep[1], keep[2], keep[3]);
    Rgb2Hsv(&h2, &s2, &v2, fresh[1], fresh[2], fresh[3]);
    EXPECT_NEAR(s1, s0, 1e-5f);
    EXPECT_LT(s2, s0 - 0.05f);
    EXPECT_GT(v1, v0 + 0.05f);
    EXPECT_NEAR(v1, v2, 1e-5f);  // the value is the rebuilt colour's either way
    EXPECT_NEAR(h1, h0, 0.5f);
}

// ---- Vignette ----------------------------------------------------------------------------

namespace {
// The vignette of a uniform 0.5 image; the value at normalised offset (u, v) from the centre
// (u, v in [-1, 1] reach the outline's extent at midpoint 1 and feather 0).
struct VignetteProbe {
    int w, h;
    Image out;
    VignetteProbe(int w_, int h_, float amount, float midpoint, const float* shape, float feather)
        : w(w_), h(h_), out(size_t(w_) * h_ * 4) {
        const Image src = grayImage(w, h, 0.5f);
        RDFX_VignetteF(out.data(), src.data(), w, h, amount, midpoint, shape, feather);
    }
    float at(float u, float v) const {
        const int x = std::clamp(int(std::floor(w / 2.0f + u * w / 2.0f)), 0, w - 1);
        const int y = std::clamp(int(std::floor(h / 2.0f + v * h / 2.0f)), 0, h - 1);
        return out[(size_t(y) * w + x) * 4 + 1];
    }
};
}  // namespace

TEST(Vignette, TheOutlineFollowsItsHandles) {
    // Handles 0: the quarters are straight lines, a diamond |u| + |v| <= 1. Handles 1: both
    // control points sit on the corner, the curve's middle at 7/8 of the way along each axis.
    // Handles 0.5523: the usual cubic circle, middle at 0.7071. Amount 0.6 toward white.
    struct Case {
        float handle, u, v;
        bool inside;
    };
    const Case cases[] = {
        {0.0f, 0.45f, 0.45f, true},   {0.0f, 0.55f, 0.55f, false},  {0.0f, 0.0f, 0.95f, true},
        {0.0f, -0.45f, -0.45f, true}, {0.0f, -0.55f, 0.55f, false}, {1.0f, 0.84f, 0.84f, true},
        {1.0f, 0.91f, -0.91f, false}, {0.5523f, 0.68f, 0.68f, true}, {0.5523f, -0.74f, 0.74f, false},
        {1.0f, 0.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        const float shape[4] = {c.handle, c.handle, c.handle, c.handle};
        const VignetteProbe probe(400, 300, 0.6f, 1.0f, shape, 0.0f);
        const float expected = c.inside ? 0.5f : 0.5f + 0.5f * 0.6f;
        EXPECT_NEAR(probe.at(c.u, c.v), expected, 1e-6f) << "handle " << c.handle << " at " << c.u << ", " << c.v;
    }
    // Midpoint scales the outline: at half, (0.3, 0.3) falls outside the diamond.
    const float diamond[4] = {0, 0, 0, 0};
    EXPECT_NEAR(VignetteProbe(400, 300, -1.0f, 0.5f, diamond, 0.0f).at(0.3f, 0.3f), 0.0f, 1e-6f);
    EXPECT_NEAR(VignetteProbe(400, 300, -1.0f, 0.5f, diamond, 0.0f).at(0.2f, 0.2f), 0.5f, 1e-6f);
}

TEST(Vignette, FeatherRampsFromTheCentreToTheCorners) {
    const int w = 300, h = 200;
    const float shape[4] = {0.55f, 0.55f, 0.55f, 0.55f};
    const VignetteProbe probe(w, h, -0.8f, 1.0f, shape, 0.8f);
    // Alpha 1 everywhere; the centre keeps its value, the corner lies more than the blur's reach
    // (D/4 + D/2 + D = 42 pixels, D = 24) outside the outline (half-axes 126 and 76): about 52.
    for (size_t i = 0; i < probe.out.size(); i += 4) ASSERT_EQ(probe.out[i], 1.0f);
    EXPECT_NEAR(probe.at(0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(probe.out[1], 0.5f * (1.0f - 0.8f), 1e-6f);
    // Darkening never decreases along rays from the centre (within one step of the 8-bit mask).
    const float step = 0.5f * 0.8f / 255.0f;
    for (const auto [du, dv] : {std::pair{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, -1.0f}, {0.7f, -0.4f}}) {
        float last = 1.0f;
        for (float s = 0.0f; s <= 1.0f; s += 0.01f) {
            const float v = probe.at(s * du, s * dv);
            ASSERT_LE(v, last + step * 1.01f) << du << ", " << dv << " at " << s;
            last = v;
        }
    }
}

TEST(Vignette, AmountZeroCopiesTheColours) {
    const int w = 40, h = 30;
    const Image src = argb_images::randomImage(w, h, 0.0f, 1.0f, 9);
    Image dst(src.size());
    const float shape[4] = {0.3f, 0.6f, 0.9f, 0.1f};
    RDFX_VignetteF(dst.data(), src.data(), w, h, 0.0f, 0.7f, shape, 0.5f);
    for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], i % 4 ? src[i] : 1.0f);
}

// ---- Super shadows -----------------------------------------------------------------------

TEST(SuperShadows, FlatImagesAgainstTheExposureCurve) {
    // A flat image is its own blur and guided-filter base, so the detail boost does nothing: a
    // dark flat image becomes c + (E - c) M with E = apply_exposure(c, (1 - c) strength + 1,
    // 0.8, 0.5) limited to 1, and the shadow mask M = clamp((1 - c) 4 - 3, 0, 1); a bright one (M = 0) stays.
    // 600 wide also runs the superpixel mix, which keeps dark flat areas lifted.
    struct Case {
        int w;
        float c;
    };
    for (const Case& k : {Case{64, 0.1f}, Case{600, 0.1f}, Case{64, 0.2f}, Case{600, 0.9f}}) {
        const int h = 24;
        const Image src = grayImage(k.w, h, k.c);
        Image dst(src.size());
        const float amount = 0.5f, strength = 0.3f;
        RDFX_SuperShadows(src.data(), dst.data(), k.w, h, amount, strength);
        const float E = std::min(1.0f, apply_exposure(k.c, (1.0f - k.c) * strength + 1.0f, 0.8f, 0.5f));
        const float M = std::clamp((1.0f - k.c) * 4.0f - 3.0f, 0.0f, 1.0f);
        const float expected = k.c + (E - k.c) * M;
        if (M > 0) EXPECT_GT(expected, k.c + 0.01f) << "the shadows are lifted";
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_EQ(dst[i], 1.0f);
            for (int ch = 1; ch < 4; ++ch) ASSERT_NEAR(dst[i + ch], expected, 2e-4f) << k.w << " " << k.c;
        }
        EXPECT_EQ(src[0], 0.5f) << "the source is not changed";
    }
}

TEST(SuperShadows, BrightAreasKeepTheSourceAndInPlaceGivesTheSame) {
    // Left half dark texture, right half bright texture: far from the seam the bright side keeps
    // its pixels (no shadow mask there), the dark side is lifted on average.
    const int w = 160, h = 40;
    Image src = argb_images::randomImage(w, h, 0.0f, 1.0f, 21);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c) {
                float& v = src[(size_t(y) * w + x) * 4 + c];
                v = x < w / 2 ? 0.05f + 0.1f * v : 0.8f + 0.15f * v;
            }
    Image dst(src.size());
    RDFX_SuperShadows(src.data(), dst.data(), w, h, 0.2f, 1.0f);
    // The blurs' radii ((int)(10 and 30 * 0.2 * 160 / 2260)) are 0: the shadow mask is exact.
    double darkIn = 0, darkOut = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * w + x) * 4;
            if (x >= w / 2 + 4)
                for (int c = 1; c < 4; ++c) ASSERT_EQ(dst[i + c], src[i + c]) << x << ", " << y;
            if (x < w / 2 - 4)
                for (int c = 1; c < 4; ++c) darkIn += src[i + c], darkOut += dst[i + c];
        }
    EXPECT_GT(darkOut, darkIn * 1.1);
    Image inPlace = src;
    RDFX_SuperShadows(inPlace.data(), inPlace.data(), w, h, 0.2f, 1.0f);
    EXPECT_EQ(inPlace, dst);
}
