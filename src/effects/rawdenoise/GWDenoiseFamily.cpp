// Processing of the denoise family and the RAW noise reductions: each drives one denoiser
// with its own preparation and mixes the result back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "denoise/fpbd.h"
#include "denoise/gw_denoise.h"
#include "denoise/opencl/box_blur_cl.h"
#include "effects/rawdenoise/GWCFAHelper.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"
#include "kernels/RD_Effects.h"
#include "kernels/RD_PixelOperators.h"
#include "kernels/guided_filter.h"
#include "platform/progress.h"

namespace gw {

namespace {

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
size_t floats(const GWImage& image) { return effects::pixelCount(image) * 4; }

// The length comes from the source, so the target must be at least as large. An effect may be
// given one image as both input and output, and memcpy must not run on overlapping memory.
void copyInto(const GWImage& from, GWImage& to) {
    if (&from != &to) std::memcpy(to.data(), from.data(), floats(from) * sizeof(float));
}

// A private copy of the input's pixels with every alpha set to 1.
std::vector<float> copyAlphaOne(const GWImage& image) {
    std::vector<float> c(image.data(), image.data() + floats(image));
    parallelForRange(effects::pixelCount(image), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) c[i * 4] = 1;
    }, 4096);
    return c;
}

// Luma with signed colour differences: cb and cr carry no offset and are 0 for gray.
struct YCC {
    float y, cb, cr;
};
YCC toYCC(const float* p) {
    return {0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3], -0.169f * p[1] - 0.331f * p[2] + 0.5f * p[3],
            0.5f * p[1] - 0.419f * p[2] - 0.081f * p[3]};
}
// Writes neither alpha nor clamped values. Luma and colour are separate arguments so that callers
// can join the luma of one picture with the colour of another.
void fromYCC(float y, float cb, float cr, float* p) {
    p[1] = y + 1.402f * cr;
    p[2] = y - 0.344f * cb - 0.714f * cr;
    p[3] = y + 1.772f * cb;
}

// Per pixel O's R, G, B = O + (C - O) x k(i).
template <class Weight>
void mixTowards(float* out, const float* c, size_t pixels, Weight&& k) {
    // Weight 0 keeps out and 1 gives c: 0.2 mixed towards 0.6 at 0.25 becomes 0.3. The weight
    // function is called from parallel ranges, so it must not change shared state.
    parallelForRange(pixels, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float t = k(i);
            for (int ch = 1; ch < 4; ++ch) out[i * 4 + ch] += (c[i * 4 + ch] - out[i * 4 + ch]) * t;
        }
    }, 1024);
}

// Renders well below the crop's full resolution mix the undenoised copy back in.
void resolutionFade(GWImage& out, const std::vector<float>& c, const GWPreprocessor& preprocessor) {
    const double cropWidth = preprocessor.cropRect().width();
    if (cropWidth <= 0) return;
    const double r = 100.0 * double(out.imageWidth()) / cropWidth;
    if (r > 90) return;
    // The smaller the render, the more of the source returns. At 1000 pixels for a crop of 4000, r
    // is 25 and b is 0.75 to the power 1.2, about 0.71; at the limit of 90 it is about 0.06.
    const float b = float(std::pow(1.0 - r / 100.0, 1.2));
    mixTowards(out.data(), c.data(), effects::pixelCount(out), [b](size_t) { return b; });
}

void storeCopy(GWPreprocessor& preprocessor, const char* key, const GWImage& out) {
    auto cached = preprocessor.cachedImageForKey(key, true);
    // An image of another size is left as it was, since copyInto would otherwise write by the
    // wrong length.
    if (cached && cached->imageWidth() == out.imageWidth() && cached->imageHeight() == out.imageHeight())
        copyInto(out, *cached);
}

// Flat areas take the denoised colour, strong edges (gradient above 1/30) keep the source.
float edgeKeep(float gradient) {
    // The result is the share of the denoised picture: a gradient of 0.01 gives 0.7. Callers pass
    // 1 minus it to mixTowards, which moves towards the source.
    const float g = 30 * gradient;
    return g < 0 ? 1.0f : 1.0f - std::min(g, 1.0f);
}

// The coarse denoise of one CFA plane with its guide, then the guided filter of the given
// radius (none at 0), back into the plane.
void denoisePlane(std::vector<float>& plane, const std::vector<float>& guide, std::vector<float>& scratch,
                  const GWCFAHelper& helper, float amount, float smoothRadius) {
    // The plane is not written until the coarse result is complete in scratch, so a plane may
    // serve as its own guide. Scratch must already have the plane's size.
    denoiseCoarseGray(plane.data(), guide.data(), scratch.data(), helper.channelWidth, helper.channelHeight, amount);
    if (smoothRadius > 0)
        guided_filter_gray(scratch.data(), plane.data(), uint64_t(helper.channelWidth), uint64_t(helper.channelHeight),
                           smoothRadius, 0.07f);
    else
        plane = scratch;
}

// The diagnostic views in place of a result: 1 the Bayer planes, 2 the decorrelated planes
// (made from the Bayer planes when missing). The rest of the output keeps what it held.
void showDebugChannels(GWCFAHelper& helper, int showChannels, GWImage& output) {
    if (showChannels == 1) return helper.debugChannelsToImage(output.data());
    // Existing C planes are shown as they stand, including any denoising done on them; otherwise
    // they are made from the Bayer planes, denoised or not.
    if (helper.C1Channel.empty()) helper.convertChannels();
    helper.debugConvChannelsToImage(output.data());
}

// Swapping after each pass leaves the newest result in plane for any count, so callers never look
// in scratch. Both vectors must have the same size.
void blurTimes(std::vector<float>& plane, std::vector<float>& scratch, int w, int h, bool argb, int times) {
    for (int i = 0; i < times; ++i) {
        if (argb)
            RDFX_FastBlurARGBFFFF(scratch.data(), plane.data(), w, h, 1);
        else
            RDFX_FastBlurPlanarF(scratch.data(), plane.data(), w, h, 1);
        plane.swap(scratch);
    }
}

// The colour denoise in the CFA domain shared by the Org and automatic RAW colour effects:
// luma from the untouched demosaic (or the input when the pattern is unknown), colour from
// the demosaic of the denoised planes. Returns C, the input copy, or an empty vector when
// the render is smaller than the crop and the work was skipped.
std::vector<float> cfaColorDenoise(const GWImage& input, GWImage& output, GWPreprocessor& preprocessor, float amountColor,
                                   float amountSmooth, int showChannels) {
    const int w = int(input.imageWidth()), h = int(input.imageHeight());
    std::vector<float> c(input.data(), input.data() + floats(input));
    // A render narrower than the crop is scaled, and its pixels no longer line up with the
    // sensor's mosaic. The input passes through, the full pixel count is reported as progress, and
    // the empty return tells the caller that nothing was denoised.
    if (double(w) < preprocessor.cropRect().width()) {
        std::memcpy(output.data(), c.data(), c.size() * sizeof(float));
        GWProgressUpdate(int64_t(w) * h);
        return {};
    }
    GWCFAHelper helper(input, &preprocessor);
    std::vector<float> r0 = c;
    // Taken before the planes are denoised, because r0 supplies the final luma. The luma guides
    // below depend on the same order.
    if (helper.knownCFA()) helper.demosaicToImage(r0.data());
    // Together with the factor 20 below, an amountSmooth of 0.4 becomes a filter radius of 4; an
    // amount of 0 or less turns the smoothing off.
    const float smooth = amountSmooth * 0.5f, a = amountColor * 0.6f;
    helper.makeLumaChannels();
    std::vector<float> scratch(helper.RChannel.size());
    const std::pair<std::vector<float>*, std::vector<float>*> pairs[] = {{&helper.RChannel, &helper.Y1Channel},
                                                                          {&helper.G1Channel, &helper.Y2Channel},
                                                                          {&helper.G2Channel, &helper.Y3Channel},
                                                                          {&helper.BChannel, &helper.Y4Channel}};
    for (const auto& [plane, guide] : pairs)
        denoisePlane(*plane, *guide, scratch, helper, a, amountSmooth > 0 ? 20 * smooth : 0);
    if (showChannels != 0) {
        showDebugChannels(helper, showChannels, output);
        return c;
    }
    std::vector<float> r1 = c;
    // The planes are denoised by now, so this second demosaic supplies the colour. Alpha in r1 is
    // not used.
    helper.demosaicToImage(r1.data());
    float* out = output.data();
    parallelForRange(effects::pixelCount(input), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // Sharpness stays with the undenoised luma while cb and cr come from the denoised
            // planes, so colour noise goes and fine detail remains.
            const YCC luma = toYCC(&r0[i * 4]), colour = toYCC(&r1[i * 4]);
            out[i * 4] = 1;
            fromYCC(luma.y, colour.cb, colour.cr, out + i * 4);
        }
    }, 1024);
    return c;
}

}  // namespace

// Denoises only the fine detail: a guided filter and four blurs make a smooth base, the denoiser
// works on source minus base, and the base is added back. The 0.5 shift keeps signed detail within
// 0..1: source 0.7 over base 0.6 gives 0.6, and unchanged detail returns 0.6 - 0.5 + 0.6 = 0.7.
// The destination must not be the guide, as it is filled before the guide is read.
void denoiseCoarseGray(const float* source, const float* guide, float* destination, int w, int h, float amount) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<float> base(n), scratch(n), detail(n);
    guided_filter_gray(source, base.data(), uint64_t(w), uint64_t(h), 10, 0.14f);
    blurTimes(base, scratch, w, h, false, 4);
    for (size_t i = 0; i < n; ++i) detail[i] = clamp01(source[i] - base[i] + 0.5f);
    std::memcpy(destination, detail.data(), n * sizeof(float));  // kept when the denoiser cannot run
    gw_denoise_gray(detail.data(), guide, destination, w, h, amount);
    for (size_t i = 0; i < n; ++i) destination[i] = clamp01(destination[i] - 0.5f + base[i]);
}

void GWDenoiseEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                   GWPreprocessor& preprocessor) {
    // The same object as input and thumbnail means the thumbnail itself is being processed; it
    // passes through undenoised.
    if (input == thumbnail) return copyInto(*input, *output);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    std::vector<float> c = copyAlphaOne(*input);
    std::vector<float> g(c.size()), guide(effects::pixelCount(*input));
    guided_filter_argb(c.data(), g.data(), uint64_t(w), uint64_t(h), 10, 0.14f);
    // The denoiser wants one gray guide: the luma of the guided-filtered copy.
    for (size_t i = 0; i < guide.size(); ++i) guide[i] = toYCC(&g[i * 4]).y;
    // Fills the output first, so whatever the denoiser does not write shows the source, alpha
    // included.
    copyInto(*input, *output);
    gw_denoise(c.data(), guide.data(), output->data(), w, h, amount());
    resolutionFade(*output, c, preprocessor);
}

// The base and detail split of denoiseCoarseGray carried out on ARGB pixels, with the detail going
// to the luma denoiser and no separate guide.
void GWDenoiseCoarseEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                         const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    std::vector<float> c = copyAlphaOne(*input);
    std::vector<float> base(c.size()), scratch(c.size()), detail(c.size());
    guided_filter_argb(c.data(), base.data(), uint64_t(w), uint64_t(h), 10, 0.14f);
    blurTimes(base, scratch, w, h, true, 4);
    // Alpha takes no part in the split. It is set to 1 here and again after the base is added
    // back, where the sum would otherwise change it.
    for (size_t i = 0; i < c.size(); ++i) detail[i] = (i % 4 == 0) ? 1.0f : clamp01(c[i] - base[i] + 0.5f);
    float* out = output->data();
    // The detail is the starting content, so if the denoiser writes nothing, adding the base below
    // gives back the source.
    std::memcpy(out, detail.data(), detail.size() * sizeof(float));
    gw_denoise_luma(detail.data(), out, w, h, amount());
    for (size_t i = 0; i < c.size(); ++i) out[i] = (i % 4 == 0) ? 1.0f : clamp01(out[i] - 0.5f + base[i]);
    resolutionFade(*output, c, preprocessor);
}

void GWDenoiseColorEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                        const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    std::vector<float> c = copyAlphaOne(*input);
    std::vector<float> e(c.size());
    // The output serves as scratch space for the gradients. Their average has to reach e before
    // copyInto below overwrites them.
    RDFX_GradientAGGxGyFromARGBF(c.data(), output->data(), w, h, 0, 0, 0);
    RDFX_AverageGradientAGGxGy(output->data(), e.data(), w, h, 8);
    copyInto(*input, *output);
    fpbd_denoise_color_only(c.data(), c.data(), output->data(), w, h, 0.75f, 0, 0, 0.01f, 0.28f, amount(), 0.3f);
    // The averaged gradient is read from channel 1 of each pixel. From 1/30 upwards the weight is
    // 1 and the source colour returns in full.
    mixTowards(output->data(), c.data(), effects::pixelCount(*input), [&](size_t i) { return 1 - edgeKeep(e[i * 4 + 1]); });
    storeCopy(preprocessor, GWDenoisedColorPixelsKey, *output);
}

void GWDenoiseFPDBEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                       GWPreprocessor&) {
    const float a = amount();
    // The blur reads this copy, so it never meets its own results when input and output are one
    // image.
    std::vector<float> c(input->data(), input->data() + floats(*input));
    if (input == thumbnail || a <= 0) return copyInto(*input, *output);
    // The added 1 keeps the radius at 1 or more for a tiny amount; 0.25 gives 26.
    const int w = int(input->imageWidth()), h = int(input->imageHeight()), radius = int(a * 100 + 1);
    // Without an OpenCL context the same blur runs on the CPU rather than leaving the input.
    if (!box_blur_argbf_cl(c.data(), output->data(), w, h, radius)) box_blur_argbf_cpu(c.data(), output->data(), w, h, radius);
}

// Smooths the colour planes under a guide that shows how colourful each pixel is, then keeps only
// the colour of the result. Luma comes from the source, so brightness detail is not softened.
void GWDenoiseColorPreprEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                             const GWImagePtr& thumbnail, GWPreprocessor&) {
    const float m = amount();
    if (input == thumbnail || m <= 0) return copyInto(*input, *output);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    const size_t n = effects::pixelCount(*input);
    std::vector<float> c(input->data(), input->data() + floats(*input));
    std::vector<float> planes[3], filtered[3];
    for (int k = 0; k < 3; ++k) {
        planes[k].resize(n);
        filtered[k].resize(n);
        for (size_t i = 0; i < n; ++i) planes[k][i] = c[i * 4 + size_t(k) + 1];
    }
    std::vector<uint8_t> q(n), q2(n);
    for (size_t i = 0; i < n; ++i) {
        const float r = planes[0][i], g = planes[1][i], b = planes[2][i];
        const float s = std::sqrt(((b - g) * (b - g) + (r - b) * (r - b) + (r - g) * (r - g)) / 3);
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        // Spread of the three channels relative to luma. For (0.6, 0.4, 0.4) the spread is 0.163
        // and the luma 0.460, so the ratio is 0.355 and q is 90. The small constants avoid a
        // division by zero at black, which therefore gets a ratio of 1 and q = 255.
        const float ratio = (s + 0.00001f) / (y + 0.00001f);
        // Negative input can make the luma, and with it the ratio, negative; converting that to
        // uint8_t would be undefined.
        q[i] = ratio < 0 ? 0 : uint8_t(std::min(ratio, 1.0f) * 255);
    }
    // Median passes remove single outliers from the guide. The swap leaves the latest pass in q.
    for (int pass = 0; pass < 3; ++pass) {
        RDFX_MedianFilter8(q2.data(), q.data(), w, h, 1);
        q.swap(q2);
    }
    std::vector<float> guide(n);
    for (size_t i = 0; i < n; ++i) guide[i] = float(q[i]) / 255.0f;
    // One guide serves the three planes, so they are smoothed across the same boundaries.
    for (int k = 0; k < 3; ++k)
        guided_filter_gray_guided(planes[k].data(), guide.data(), filtered[k].data(), uint64_t(w), uint64_t(h),
                                        m * 10, ramount());
    float* out = output->data();
    // fromYCC does not write alpha, so it has to come from this copy.
    copyInto(*input, *output);
    for (size_t i = 0; i < n; ++i) {
        const float src[4] = {0, planes[0][i], planes[1][i], planes[2][i]};
        const float den[4] = {0, filtered[0][i], filtered[1][i], filtered[2][i]};
        fromYCC(toYCC(src).y, toYCC(den).cb, toYCC(den).cr, out + i * 4);
    }
}

// The counterpart of cfaColorDenoise: the Bayer planes are denoised for their luma, and the colour
// stays that of the input. Each plane is its own guide.
void GWRawDenoiseEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                      GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    std::vector<float> c(input->data(), input->data() + floats(*input));
    GWCFAHelper helper(*input, &preprocessor);
    const float s = amountLuma() * 0.1f;
    std::vector<float> scratch(helper.RChannel.size());
    for (auto* plane : {&helper.RChannel, &helper.G1Channel, &helper.G2Channel, &helper.BChannel}) {
        // Starting from the plane's own values means that a denoiser that writes nothing leaves
        // the plane as it was.
        scratch = *plane;
        gw_denoise_gray(plane->data(), plane->data(), scratch.data(), helper.channelWidth, helper.channelHeight, s);
        *plane = scratch;
    }
    std::vector<float> d = c;
    helper.demosaicToImage(d.data());
    float* out = output->data();
    parallelForRange(effects::pixelCount(*input), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const YCC colour = toYCC(&c[i * 4]);
            out[i * 4] = c[i * 4];
            // Luma from the demosaic of the denoised planes, cb and cr from the input copy; alpha
            // was carried over just above.
            fromYCC(toYCC(&d[i * 4]).y, colour.cb, colour.cr, out + i * 4);
        }
    }, 1024);
}

// Works on the full-colour pixels and not on the Bayer planes: fpbd_denoise_color_only makes the
// result, then strong edges get their source colour back.
void GWRawDenoiseColorEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                           const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    const float a = amountColor(), s = amountSmooth();
    if (input == thumbnail) return copyInto(*input, *output);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    std::vector<float> c = copyAlphaOne(*input);
    // One gradient per pixel, unlike the four floats per pixel in GWDenoiseColorEffect, hence the
    // plain index e[i] below.
    std::vector<float> e(effects::pixelCount(*input));
    RDFX_GradientMapARGBtoF(c.data(), e.data(), w, h, 8);
    copyInto(*input, *output);
    fpbd_denoise_color_only(c.data(), c.data(), output->data(), w, h, 0.75f, s, 0, 0.01f, 0.28f, a, 0.3f);
    mixTowards(output->data(), c.data(), e.size(), [&](size_t i) { return 1 - edgeKeep(e[i]); });
    storeCopy(preprocessor, GWDenoisedColorPixelsKey, *output);
}

void GWRawDenoiseColorEffect::processImageORG(const GWImagePtr& input, const GWImagePtr& output,
                                              const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    // The returned copy is not needed, as nothing is mixed back here. When the work was skipped,
    // the output already holds the input, and that is what gets stored.
    cfaColorDenoise(*input, *output, preprocessor, amountColor(), amountSmooth(), showChannels());
    storeCopy(preprocessor, GWDenoisedColorPixelsKey, *output);
}

// Denoises the decorrelated C planes instead of the Bayer planes, each guided by itself, and
// converts them back before the demosaic. Luma is denoised along with colour, since the demosaiced
// result is used as it is.
void GWRawDenoiseColorEffect::_processImage(const GWImagePtr& input, const GWImagePtr& output,
                                            const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    const int w = int(input->imageWidth());
    // Serves as the result for a render narrower than the crop. Otherwise it supplies the alpha,
    // and the areas a diagnostic view does not cover.
    copyInto(*input, *output);
    if (double(w) >= preprocessor.cropRect().width()) {
        GWCFAHelper helper(*input, &preprocessor);
        const float smooth = amountSmooth() * 0.5f, a = amountColor() * 0.6f;
        // Must come before scratch is sized, because the C planes are empty until then.
        helper.convertChannels();
        std::vector<float> scratch(helper.C1Channel.size());
        for (auto* plane : {&helper.C1Channel, &helper.C2Channel, &helper.C3Channel, &helper.C4Channel})
            denoisePlane(*plane, *plane, scratch, helper, a, amountSmooth() > 0 ? 20 * smooth : 0);
        // Without this step the Bayer planes would still hold the undenoised samples, and the
        // demosaic would show no change.
        helper.convertChannelsInv();
        if (showChannels() != 0)
            showDebugChannels(helper, showChannels(), *output);
        else
            helper.demosaicToImage(output->data());
    }
    storeCopy(preprocessor, GWDenoisedColorPixelsKey, *output);
}

// Takes the Bayer plane route of processImageORG in place of the full-colour one of
// GWRawDenoiseColorEffect::processImage.
void GWRawDenoiseColorOrgEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                              const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    processImageORG(input, output, thumbnail, preprocessor);
}

void GWAutoDenoiseColorRawEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                               const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    if (input == thumbnail) return copyInto(*input, *output);
    const std::vector<float> c = cfaColorDenoise(*input, *output, preprocessor, amountColor(), amountSmooth(), showChannels());
    // Empty means the render was too small and the output is already the input, so there is
    // nothing to fade.
    if (!c.empty()) {
        // The colour denoise fades in as the measured noise rises past the start level.
        const float k = clamp01((preprocessor.noiseLevel - startNoiseLevelCol()) / deltaNoiseLevelCol());
        // The weight is 1 - k because the mix moves towards the source. With a start of 0.2, a
        // delta of 0.4 and a noise level of 0.3, k is 0.25 and three quarters of the source
        // return; at or below the start the source returns in full.
        mixTowards(output->data(), c.data(), effects::pixelCount(*input), [k](size_t) { return 1 - k; });
    }
    storeCopy(preprocessor, GWDenoisedColorPixelsKey, *output);
}

}  // namespace gw
