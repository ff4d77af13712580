/*
 * Combines the processed picture with the preprocessor's blend image by blend mode, opacity and an
 * optional mask. processImage copies the input to the output, which from then on is the upper
 * layer s, while the blend image is the lower layer b. Without a mask, mode and opacity are
 * applied pixel by pixel; with one, blendPixel runs over the whole image first and
 * applyMaskOpacity then mixes the result back towards the blend image. That last step refills the
 * member table charToFloat_, so masked calls on one object must not overlap.
 */
#include "effects/final/GWFinalEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_common.h"
#include "engine/GWMask.h"
#include "engine/GWPreprocessor.h"
#include "image/GWCropDescription.h"
#include "kernels/vec8.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw {

GWParameterArray GWFinalEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                  display name     min    max  default
        {"GWFinalEffect_amount",       "Amount",          0,   100,   100},
    });
}

// Accepts any number: modes outside 1 to 20 mean no blend mode, only opacity. The parent, when
// there is one, is told even if the mode stays the same.
void GWFinalEffect::setBlendMode(int mode) {
    blendMode_ = mode;
    if (parent()) parent()->childDidChangeState(*this, nullptr);
}

namespace {

// Mode 19 below one half of s (t = 2 s), shared by mode 20.
float vividLow(float b, float t) { return t == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / t); }

// Luma of one pixel with the chroma of another (modes 6 and 7).
void lumaWithChroma(const float* lumaPixel, const float* chromaPixel, float* out) {
    // Y, Cb and Cr are complete before the first write, so out may be one of the two source
    // pixels, as in mode 6. out[0], the alpha, is not written.
    const float Y = 0.299f * lumaPixel[1] + 0.587f * lumaPixel[2] + 0.114f * lumaPixel[3];
    const float R = chromaPixel[1], G = chromaPixel[2], B = chromaPixel[3];
    const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
    const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
    out[1] = Y + 1.402f * Cr;
    out[2] = Y - 0.34414f * Cb - 0.71414f * Cr;
    out[3] = Y + 1.772f * Cb;
}

}  // namespace

// Combines one channel of the lower layer b with the upper layer s. Modes 6 and 7 need all
// channels of a pixel and are handled in blendPixel; here they would just return s.
float GWFinalEffect::blendChannel(int mode, float b, float s) {
    switch (mode) {
        case 1:
            // Both branches give b at s = 0.5, so the switch is seamless. At s = 1 the result is
            // the square root of b: 0.25 becomes 0.5.
            return s < 0.5f ? (1.0f - 2.0f * s) * b * b + 2.0f * b * s
                            : float(2.0f * b * (1.0f - s) + (2.0f * s - 1.0f) * std::sqrt(double(b)));
        // Modes 2 and 3 use the same two formulas but switch on s and on b respectively: b = 0.25
        // and s = 0.75 give 0.625 here and 0.375 in mode 3.
        case 2: return s < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - s) * (1.0f - b);
        case 3: return b < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
        case 4: return b * s;
        case 5:
        case 15: return b + s - b * s;
        // The test for s == 1 avoids a division by zero and yields 1 even for b = 0. Otherwise b =
        // 0.3 and s = 0.5 give 0.6.
        case 8: return s == 1.0f ? 1.0f : std::min(b / (1.0f - s), 1.0f);
        case 9: return s == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / s);
        case 10: return std::min(b + s, 1.0f);
        case 11: return std::max(b + s - 1.0f, 0.0f);
        case 12: return std::min(b, s);
        case 13: return std::max(b, s);
        case 14: return std::fabs(b - s);
        case 16: return s == 1.0f ? 1.0f : std::min(b * b / (1.0f - s), 1.0f);
        case 17: return s < 0.5f ? std::max(0.0f, b + 2.0f * s - 1.0f) : std::min(1.0f, b + 2.0f * (s - 0.5f));
        case 18: return s < 0.5f ? std::min(b, 2.0f * s) : std::max(2.0f * (s - 0.5f), b);
        case 19: {
            if (s < 0.5f) return vividLow(b, 2.0f * s);
            // The upper half of s is stretched to 0..1 and brightens: s = 0.75 gives t = 0.5,
            // which turns b = 0.4 into 0.8.
            const float t = 2.0f * (s - 0.5f);
            return t == 1.0f ? 1.0f : std::min(b / (1.0f - t), 1.0f);
        }
        case 20: {
            float v;
            if (s < 0.5f) {
                v = vividLow(b, 2.0f * s);
            } else {
                const float t = 2.0f * (s - 0.5f);
                v = (t == 1.0f || std::min(b / (1.0f - t), 1.0f) < 0.5f) ? 1.0f : 0.0f;
            }
            return v == 0.0f ? 1.0f : 0.0f;
        }
        default: return s;
    }
}

void GWFinalEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                 GWPreprocessor& preprocessor) {
    const float value = parameterValueAtIndex(0);
    // With the parent group switched off the slider is ignored and the opacity counts as full.
    const float o = effects::parentGroupEnabled(*this) ? value * 0.01f : 1.0f;
    effects::copyWhenDistinct(input, output);

    const auto& blend = preprocessor.blendImage();
    if (!blend) {
        // Nothing to blend against: the output is only clamped.
        effects::forEachPixel(*output, *output, [](const float*, float* out) {
            for (int c = 0; c < 4; ++c) out[c] = effects::clamp01(out[c]);
        });
        return;
    }
    // All the loops below use one pixel index for both images.
    GW_REQUIRE(blend->imageWidth() == output->imageWidth() && blend->imageHeight() == output->imageHeight(),
               "blend image of the work image's size");

    const int mode = blendMode_;
    const auto& mask = preprocessor.mask();
    if (!mask && (mode < 1 || mode > 20)) {
        // No blend mode: every float, alpha too, is the opacity mix, clamped; eight at a time
        // with the same operations, so the same bits.
        const size_t floats = effects::pixelCount(*output) * 4;
        const float* b = blend->data();
        float* out = output->data();
        parallelForRange(
            floats / 8,
            [&](size_t begin, size_t end) GW_HOT {
                for (size_t i = begin * 8; i < end * 8; i += 8) {
                    const grfx::v8::Vec s = grfx::v8::load(b + i);
                    grfx::v8::store(out + i, grfx::v8::clamp(s + (grfx::v8::load(out + i) - s) * o, 0.0f, 1.0f));
                }
            },
            4096);
        // Handles the floats left over from the groups of eight: three pixels are 12 floats, one
        // group and a rest of four.
        for (size_t i = floats / 8 * 8; i < floats; ++i) out[i] = effects::clamp01(b[i] + (out[i] - b[i]) * o);
        return;
    }
    if (!mask) {
        // blendPixel leaves alpha alone, so alpha receives just the opacity mix.
        effects::forEachPixel(*blend, *output, [mode, o](const float* b, float* out) {
            blendPixel(mode, b, out);
            for (int c = 0; c < 4; ++c) out[c] = effects::clamp01(b[c] + (out[c] - b[c]) * o);
        });
        return;
    }
    // Opacity is left out here because applyMaskOpacity multiplies it into the mask weights;
    // applying it twice would weaken the effect.
    effects::forEachPixel(*blend, *output, [mode](const float* b, float* out) { blendPixel(mode, b, out); });
    applyMaskOpacity(*mask, thumbnail ? mask->data() : mask->nonGradientData(), *blend, *output, o, preprocessor);
}

void GWFinalEffect::blendPixel(int mode, const float* b, float* out) {
    if (mode == 6) {
        lumaWithChroma(out, b, out);
    } else if (mode == 7) {
        // In mode 7 the lower layer gives the luma and the upper one the chroma. mixed[0] is never
        // set, so the copy starts at 1.
        float mixed[4];
        lumaWithChroma(b, out, mixed);
        for (int c = 1; c < 4; ++c) out[c] = mixed[c];
    } else if (mode >= 1 && mode <= 20) {
        for (int c = 1; c < 4; ++c) out[c] = blendChannel(mode, b[c], out[c]);
    }
}

void GWFinalEffect::applyMaskOpacity(const GWMask& mask, const uint8_t* bytes, const GWImage& blend, GWImage& output,
                                     float o, const GWPreprocessor& p) {
    // One weight per mask byte, with the opacity included: at o = 1, byte 128 gives 0.5 and byte
    // 255 gives 0.996.
    for (int i = 0; i < 256; ++i) charToFloat_[i] = float(i) / 256.0f * o;
    const int64_t mw = mask.width(), mh = mask.height();
    const int64_t bw = int64_t(blend.imageWidth()), bh = int64_t(blend.imageHeight());
    int64_t cx = int64_t(p.cropRect().origin.x), cy = int64_t(p.cropRect().origin.y);
    int64_t cw = int64_t(p.cropRect().size.width), ch = int64_t(p.cropRect().size.height);
    const int64_t ow = int64_t(p.originalSize().width), oh = int64_t(p.originalSize().height);
    if (cw > ow) {
        GWLOG(kGWLogLevelDebug, "!!! cropWidth > originalWidth: %lld > %lld", (long long)cw, (long long)ow);
        cw = ow;
    }
    if (ch > oh) {
        GWLOG(kGWLogLevelDebug, "!!! cropHeight > originalHeight: %lld > %lld", (long long)ch, (long long)oh);
        ch = oh;
    }
    const float* table = charToFloat_;
    const float* B = blend.data();
    float* S = output.data();
    auto mix = [&](size_t px, uint8_t value) {
        const float t = table[value];
        for (int c = 0; c < 4; ++c) S[px * 4 + c] = effects::clamp01(B[px * 4 + c] + (S[px * 4 + c] - B[px * 4 + c]) * t);
    };
    // Reads outside the mask are clamped to its edge.
    auto at = [&](int64_t x, int64_t y) {
        return bytes[size_t(std::clamp<int64_t>(y, 0, mh - 1)) * size_t(mw) + size_t(std::clamp<int64_t>(x, 0, mw - 1))];
    };
    // The code below divides by several of these sizes. When one is empty the output stays as
    // blendPixel left it, with no opacity applied.
    if (ow <= 0 || oh <= 0 || bw <= 0 || bh <= 0 || mw <= 0 || mh <= 0) return;
    const auto& d = p.cropDescription();
    if (!d || d->isIdentity()) {
        parallelFor(size_t(bh), [&](size_t a) GW_HOT {
            // Y counts from the bottom of the photo, and the next line turns it back into a mask
            // row counted from the top. For a full crop with bh = oh = 100 and mh = 50, row 0 has
            // Y = 99 and reads mask row 0; row 99 has Y = 0 and reads row 49.
            const int64_t Y = cy + ch * (bh - 1 - int64_t(a)) / bh;
            const int64_t my = mh - 1 - Y * mh / oh;
            for (int64_t i = 0; i < bw; ++i) {
                const int64_t X = cx + cw * i / bw;
                mix(a * size_t(bw) + size_t(i), at(X * mw / ow, my));
            }
        });
        return;
    }
    const Rect dr = d->cropRect();
    const double Hi = d->imageSize().height, r = d->rotation();
    const double X0 = std::round(double(cx) / double(ow) * dr.size.width);
    const double Y0 = std::round(double(cy) / double(oh) * dr.size.height);
    const double W1 = std::round(double(cw) / double(ow) * dr.size.width);
    const double H1 = std::round(double(ch) / double(oh) * dr.size.height);
    // Start of the visible part in mask pixels, with y turned to count from the top: mh = 1000, Y0
    // = 50, H1 = 400 and an origin of 100 give 450. mh is combined directly with the crop
    // rectangle, so both must be in the same units.
    const float xs = float(int64_t(X0 + dr.origin.x)), ys = float(int64_t(double(mh) - Y0 - H1 - dr.origin.y));
    // Steps span first to last pixel, so W1 = 401 over bw = 201 gives 2. A single column or row
    // would divide by zero and gets step 0.
    const float sx = bw > 1 ? float((W1 - 1) / double(bw - 1)) : 0.0f;
    const float sy = bh > 1 ? float((H1 - 1) / double(bh - 1)) : 0.0f;
    const float xc = float(dr.origin.x + dr.size.width / 2), yc = float(Hi - dr.origin.y - dr.size.height / 2);
    const float sn = std::sin(float(-r)), cs = std::cos(float(r));
    parallelFor(size_t(bh), [&](size_t a) GW_HOT {
        for (int64_t i = 0; i < bw; ++i) {
            // Takes the position relative to the crop rectangle's centre, rotates it by -r, and
            // moves it back.
            const float u = xs + float(i) * sx - xc, v = ys + float(a) * sy - yc;
            const float X = u * cs - v * sn + xc, Y = v * cs + u * sn + yc;
            // Stopping at mw - 2 keeps the right neighbour inside the mask. The finite test comes
            // first because converting NaN or infinity to an integer is undefined.
            const int64_t ix = std::max<int64_t>(0, std::min<int64_t>(std::isfinite(X) ? int64_t(X) : 0, mw - 2));
            const int64_t iy = std::max<int64_t>(0, std::min<int64_t>(std::isfinite(Y) ? int64_t(Y) : 0, mh - 2));
            const int fx = std::clamp(int((X - float(ix)) * 255), 0, 255), fy = std::clamp(int((Y - float(iy)) * 255), 0, 255);
            const int e = (fx * fy) >> 8;
            // The four integer weights add up to between 254 and 256, so value always fits a byte.
            // Exactly on a mask pixel the weight is 254, and a byte of 255 comes out as 253.
            const int value = (at(ix, iy) * (((255 - fy) * (255 - fx)) >> 8) + at(ix + 1, iy) * (fx - e) +
                               at(ix, iy + 1) * (fy - e) + at(ix + 1, iy + 1) * e) >> 8;
            mix(a * size_t(bw) + size_t(i), uint8_t(value));
        }
    });
}
}  // namespace gw
