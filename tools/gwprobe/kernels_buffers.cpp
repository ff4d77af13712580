// gwprobe kernels: resampling and box blurs.
#include <memory>
#include <stdexcept>

#include "kernel_registry.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/resample.h"

namespace gwprobe {
namespace {

using Resampler = float* (*)(const float*, int, int, int, int);

// Channels fixes both the layout demanded of the input and the shape of the output, so it must
// match the layout fn works on. The target sizes have no fallback and are therefore required
// parameters.
template <int Channels>
void resample(const KernelArgs& in, KernelResult& out, Resampler fn) {
    const KernelImage& src = in.input(0, Channels);
    const int wd = in.integer("widthDst"), hd = in.integer("heightDst");
    float* result = fn(src.data(), src.w(), src.h(), wd, hd);
    if (!result) throw std::runtime_error("out of memory");
    // Takes ownership before the output image is allocated, so the kernel's buffer is freed even
    // if that allocation throws.
    const std::unique_ptr<float[], grfx::FreeDeleter> owner(result);  // mbc_free is free()
    KernelImage im = Channels == 1 ? KernelImage::gray(wd, hd) : KernelImage::argb(wd, hd);
    // The length comes from the output image: 100 x 50 ARGB copies 20000 floats, which fn must
    // have supplied.
    std::copy(result, result + im.pixels.size(), im.pixels.begin());
    out.image = std::move(im);
}

// NAME serves as the function to call, the registered string and the stem of the variable, so the
// command-line name cannot drift from the kernel's own. CH selects the help text and the resample
// instantiation.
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
    // Copying the source gives dst the right size and layout, and keeps the kernel's input and
    // output in separate buffers.
    KernelImage dst = src;
    // The kernel's radius type decides how the required parameter is read: integral types through
    // integer(), others through number().
    const Radius radius = std::is_integral_v<Radius> ? static_cast<Radius>(in.integer("radius"))
                                                     : static_cast<Radius>(in.number("radius"));
    fn(dst.data(), src.data(), src.w(), src.h(), radius);
    out.image = std::move(dst);
}

// The 4 must agree with the ARGB layout of the kernel, since a plain float pointer carries no
// channel count.
KernelRegistration fastBlurArgb("RDFX_FastBlurARGBFFFF", "argb; radius", [](const KernelArgs& in, KernelResult& out) {
    blur<4, int>(in, out, RDFX_FastBlurARGBFFFF);
});
KernelRegistration fastBlurPlanar("RDFX_FastBlurPlanarF", "gray; radius", [](const KernelArgs& in, KernelResult& out) {
    blur<1, int>(in, out, RDFX_FastBlurPlanarF);
});

}  // namespace
}  // namespace gwprobe
