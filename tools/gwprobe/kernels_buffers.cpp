// gwprobe kernels: resampling, blurs, gray conversion, edge masks, exposure, polygon fill.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "kernel_registry.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/exposure.h"
#include "kernels/fill_polygon.h"
#include "kernels/resample.h"
#include "platform/filterworks/filterworks.h"

namespace gwprobe {
namespace {

using Resampler = float* (*)(const float*, int, int, int, int);

template <int Channels>
void resample(const KernelArgs& in, KernelResult& out, Resampler fn) {
    const KernelImage& src = in.input(0, Channels);
    const int wd = in.integer("widthDst"), hd = in.integer("heightDst");
    float* result = fn(src.data(), src.w(), src.h(), wd, hd);
    if (!result) throw std::runtime_error("out of memory");
    const std::unique_ptr<float[], grfx::FreeDeleter> owner(result);  // mbc_free is free()
    KernelImage im = Channels == 1 ? KernelImage::gray(wd, hd) : KernelImage::argb(wd, hd);
    std::copy(result, result + im.pixels.size(), im.pixels.begin());
    out.image = std::move(im);
}

#define GW_RESAMPLER(NAME, CH)                                                              \
    KernelRegistration NAME##_r(#NAME, (CH == 1 ? "gray; widthDst, heightDst" : "argb; widthDst, heightDst"), \
                                [](const KernelArgs& in, KernelResult& out) { resample<CH>(in, out, NAME); });
GW_RESAMPLER(downsample_gray, 1)
GW_RESAMPLER(downsample_argb, 4)
GW_RESAMPLER(upsample_near_gray, 1)
GW_RESAMPLER(upsample_near_argb, 4)
GW_RESAMPLER(upsample_bilinear_gray, 1)
GW_RESAMPLER(upsample_bilinear_argb, 4)
#undef GW_RESAMPLER

// Kernels of the form (dst, src, width, height, radius) on one layout.
template <int Channels, class Radius>
void blur(const KernelArgs& in, KernelResult& out, void (*fn)(float*, const float*, int, int, Radius)) {
    const KernelImage& src = in.input(0, Channels);
    KernelImage dst = src;
    const Radius radius = std::is_integral_v<Radius> ? static_cast<Radius>(in.integer("radius"))
                                                     : static_cast<Radius>(in.number("radius"));
    fn(dst.data(), src.data(), src.w(), src.h(), radius);
    out.image = std::move(dst);
}

KernelRegistration fastBlurArgb("RDFX_FastBlurARGBFFFF", "argb; radius", [](const KernelArgs& in, KernelResult& out) {
    blur<4, int>(in, out, RDFX_FastBlurARGBFFFF);
});
KernelRegistration fastBlurPlanar("RDFX_FastBlurPlanarF", "gray; radius", [](const KernelArgs& in, KernelResult& out) {
    blur<1, int>(in, out, RDFX_FastBlurPlanarF);
});

KernelRegistration gaussianArgb("RDFX_GaussianBlurARGBFFFF", "argb; radius (float)",
                                [](const KernelArgs& in, KernelResult& out) {
                                    blur<4, float>(in, out, RDFX_GaussianBlurARGBFFFF);
                                });
KernelRegistration gaussianGray("RDFX_GaussianBlurF", "gray; radius (float)", [](const KernelArgs& in, KernelResult& out) {
    blur<1, float>(in, out, RDFX_GaussianBlurF);
});

KernelRegistration fastBlur8("fast_blur", "gray (scaled to 0..255 bytes); verticalRadius, horizontalRadius",
                             [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 1);
    std::vector<uint8_t> a(src.pixels.size()), b(src.pixels.size());
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(std::clamp(src.pixels[i] * 255.0f + 0.5f, 0.0f, 255.0f));
    std::vector<int> scratch(static_cast<size_t>(src.width));
    fast_blur(a.data(), b.data(), src.w(), src.h(), src.w(), src.w(), 1, 1, in.integer("verticalRadius"),
              in.integer("horizontalRadius"), scratch.data());
    KernelImage dst = KernelImage::gray(src.width, src.height);
    for (size_t i = 0; i < b.size(); ++i) dst.pixels[i] = static_cast<float>(b[i]) / 255.0f;
    out.image = std::move(dst);
});

KernelRegistration argbToGray("RDFX_ARGBtoGrayF", "argb", [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    KernelImage dst = KernelImage::gray(src.width, src.height);
    RDFX_ARGBtoGrayF(src.data(), dst.data(), static_cast<unsigned>(src.width), static_cast<unsigned>(src.height));
    out.image = std::move(dst);
});

KernelRegistration edgesGray("RDFX_MakeEdgesMaskPlanarF", "gray; strength", [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 1);
    KernelImage dst = KernelImage::gray(src.width, src.height);
    RDFX_MakeEdgesMaskPlanarF(src.data(), dst.data(), static_cast<uint64_t>(src.width), static_cast<uint64_t>(src.height),
                              static_cast<float>(in.number("strength")));
    out.image = std::move(dst);
});

KernelRegistration edgesArgb("RDFX_MakeEdgesMaskARGBFFFF", "argb; strength, gain", [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    KernelImage dst = KernelImage::argb(src.width, src.height);
    RDFX_MakeEdgesMaskARGBFFFF(src.data(), dst.data(), static_cast<uint64_t>(src.width), static_cast<uint64_t>(src.height),
                               static_cast<float>(in.number("strength")), static_cast<float>(in.number("gain")));
    out.image = std::move(dst);
});

KernelRegistration gradientMap("filterworks_gradientMap", "gray; radius", [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0, 1);
    filterworks::gradientMap(dst.data(), dst.data(), dst.w(), dst.h(), in.integer("radius"));
    out.image = std::move(dst);
});

// Applies the exposure curve to the colour channels (or the plane) of --in.
KernelRegistration applyExposure("apply_exposure", "gray or argb; exposureV, exposureR (0.9), exposureM (0.5)",
                                 [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0);
    const auto v = static_cast<float>(in.number("exposureV")), r = static_cast<float>(in.number("exposureR", 0.9)),
               m = static_cast<float>(in.number("exposureM", 0.5));
    for (size_t i = 0; i < dst.pixels.size(); ++i)
        if (dst.channels == 1 || i % 4 != 0) dst.pixels[i] = apply_exposure(dst.pixels[i], v, r, m);
    out.image = std::move(dst);
});

KernelRegistration autoScale("autoScaleEstimate", "argb reference (--in), argb image (--in2); writes the scaled image",
                             [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& ref = in.input(0, 4);
    KernelImage img = in.input(1, 4);
    if (img.width != ref.width || img.height != ref.height) throw std::runtime_error("--in and --in2 differ in size");
    auto_exposure_data_t d{};
    autoScaleEstimate(ref.data(), img.data(), img.w(), img.h(), &d);
    autoScaleApply(img.data(), img.data(), img.w(), img.h(), &d);
    out.scalars.emplace_back("exposureM", d.exposureM);
    out.image = std::move(img);
});

KernelRegistration autoExposure("autoExposureEstimate", "argb reference (--in), argb image (--in2); writes the adjusted image",
                                [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& ref = in.input(0, 4);
    KernelImage img = in.input(1, 4);
    if (img.width != ref.width || img.height != ref.height) throw std::runtime_error("--in and --in2 differ in size");
    auto_exposure_data_t d{};
    autoExposureEstimate(ref.data(), img.data(), img.w(), img.h(), &d);
    autoExposureApply(img.data(), img.data(), img.w(), img.h(), &d);
    out.scalars = {{"exposureV", d.exposureV}, {"exposureR", d.exposureR}, {"exposureM", d.exposureM}, {"exposureC", d.exposureC}};
    out.image = std::move(img);
});

// points: "x0,y0,x1,y1,..."; fills into a copy of --in (gray: value; argb: a, r, g, b).
KernelRegistration polygon("fillPolygon", "gray or argb; points=x0,y0,x1,y1,..., value | a, r, g, b",
                           [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0);
    std::vector<int32_t> pts;
    const auto it = in.params.find("points");
    if (it == in.params.end()) throw std::runtime_error("missing --param points=x0,y0,...");
    size_t pos = 0;
    while (pos < it->second.size()) {
        const size_t comma = std::min(it->second.find(',', pos), it->second.size());
        pts.push_back(static_cast<int32_t>(std::stol(it->second.substr(pos, comma - pos))));
        pos = comma + 1;
    }
    if (pts.size() % 2) throw std::runtime_error("points needs pairs x,y");
    const int count = static_cast<int>(pts.size() / 2);
    if (dst.channels == 1)
        fillPolygonGray(dst.data(), dst.w(), dst.h(), pts.data(), count, static_cast<float>(in.number("value")));
    else
        fillPolygon(dst.data(), dst.w(), dst.h(), pts.data(), count, static_cast<float>(in.number("a")),
                    static_cast<float>(in.number("r")), static_cast<float>(in.number("g")), static_cast<float>(in.number("b")));
    out.image = std::move(dst);
});

}  // namespace
}  // namespace gwprobe
