// gwprobe kernels: guided filters, colour conversions, the 8-bit median and the edge-aware
// tone and detail operators.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "kernel_registry.h"
#include "kernels/colorspace.h"
#include "kernels/ctmf.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"
#include "kernels/tone_operators.h"

namespace gwprobe {
namespace {

using SelfGuided = void (*)(const float*, float*, uint64_t, uint64_t, float, float);
using Guided = void (*)(const float*, const float*, float*, uint64_t, uint64_t, float, float);

// Shared body for the filters in which the image is its own guide. Channels must agree with the
// layout fn expects: fn is handed only pointers, a width and a height, so it cannot tell one float
// per pixel from four.
template <int Channels>
void selfGuided(const KernelArgs& in, KernelResult& out, SelfGuided fn) {
    const KernelImage& src = in.input(0, Channels);
    // Copying src gives the destination the right size and channel count, and leaves src
    // unmodified as the filter's input.
    KernelImage dst = src;
    fn(src.data(), dst.data(), uint64_t(src.width), uint64_t(src.height), float(in.number("radius")),
       float(in.number("eps")));
    out.image = std::move(dst);
}

template <int Channels>
void guided(const KernelArgs& in, KernelResult& out, Guided fn) {
    const KernelImage& src = in.input(0, Channels);
    const KernelImage& guide = in.input(1, Channels);
    // The filter takes a single width and height for both images, so a guide of another size would
    // be read with the wrong row length or past its end.
    if (guide.width != src.width || guide.height != src.height) throw std::runtime_error("--in2 must match --in");
    KernelImage dst = src;
    fn(src.data(), guide.data(), dst.data(), uint64_t(src.width), uint64_t(src.height), float(in.number("radius")),
       float(in.number("eps")));
    out.image = std::move(dst);
}

// NAME is used three ways: pasted into the variable's name, turned into the registered string, and
// passed as the function to run. CH picks the usage text and the template argument.
// GW_SELF_GUIDED(guided_filter_gray, 1) therefore defines guided_filter_gray_r, registers
// "guided_filter_gray" and runs selfGuided<1>.
#define GW_SELF_GUIDED(NAME, CH)                                                                   \
    KernelRegistration NAME##_r(#NAME, CH == 1 ? "gray; radius, eps" : "argb; radius, eps",       \
                                [](const KernelArgs& in, KernelResult& out) { selfGuided<CH>(in, out, NAME); });
#define GW_GUIDED(NAME, CH)                                                                               \
    KernelRegistration NAME##_r(#NAME, CH == 1 ? "gray input (--in), gray guide (--in2); radius, eps"      \
                                               : "argb input (--in), argb guide (--in2); radius, eps",     \
                                [](const KernelArgs& in, KernelResult& out) { guided<CH>(in, out, NAME); });
// The number has to be 1 for a gray function and 4 for an argb one. Both kinds share one function
// pointer type, so the compiler accepts a wrong number without complaint.
GW_SELF_GUIDED(guided_filter_gray, 1)
GW_SELF_GUIDED(guided_filter_argb, 4)
GW_SELF_GUIDED(guided_filter_gray_fast, 1)
GW_SELF_GUIDED(guided_filter_argb_fast, 4)
GW_GUIDED(guided_filter_gray_guided, 1)
GW_GUIDED(guided_filter_argb_guided, 4)
GW_GUIDED(guided_filter_gray_guided_fast, 1)
GW_GUIDED(guided_filter_argb_guided_fast, 4)
GW_GUIDED(__guided_filter_gray_guided, 1)
#undef GW_SELF_GUIDED
#undef GW_GUIDED

// Converts R, G, B of every pixel through a named transform ("rgb -> lab", "hsv" ...); A stays.
KernelRegistration colorTransform("ApplyColorTransform", "argb; transform=TEXT (e.g. rgb->lab)",
                                  [](const KernelArgs& in, KernelResult& out) {
    // The transform is text, so it is looked up in params directly instead of through number(),
    // and its absence has to be reported here.
    auto it = in.params.find("transform");
    if (it == in.params.end()) throw std::runtime_error("missing --param transform=...");
    colortransform t;
    // The name is resolved once, before the pixel loop, so an unknown one fails before any work is
    // done and t is reused for each pixel.
    if (!GetColorTransform(&t, it->second.c_str())) throw std::runtime_error("unknown transform: " + it->second);
    KernelImage dst = in.input(0, 4);
    // Pixels are interleaved with alpha first: the pixel at i = 8 has alpha at 8 and its colour at
    // 9, 10 and 11. Results overwrite the colour in place and are not clamped here, so a
    // transform's own value range reaches the output image.
    for (size_t i = 0; i < dst.pixels.size(); i += 4) {
        float* p = &dst.pixels[i];
        ApplyColorTransform(t, &p[1], &p[2], &p[3], p[1], p[2], p[3]);
    }
    out.image = std::move(dst);
    out.scalars.emplace_back("stages", t.NumStages);
});

// The 8-bit medians run on the image scaled to 0..255 bytes and scaled back.
std::vector<unsigned char> toBytes(const KernelImage& im) {
    // Clamping comes before scaling because a value such as 1.2 would give 306, which does not fit
    // a byte; it becomes 255 instead. lround rounds to nearest, so 0.5 gives 127.5 and then 128.
    std::vector<unsigned char> bytes(im.pixels.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(im.pixels[i], 0.0f, 1.0f) * 255.0f));
    return bytes;
}
// im must already hold at least as many values as bytes; the callers ensure this by sizing the
// bytes from the same image. The round trip is lossy: 0.5 becomes 128 and returns as about 0.502,
// and alpha is quantized as well.
void fromBytes(const std::vector<unsigned char>& bytes, KernelImage& im) {
    for (size_t i = 0; i < bytes.size(); ++i) im.pixels[i] = float(bytes[i]) / 255.0f;
}

KernelRegistration medianArgb8("RDFX_MedianFilterARGB8", "argb (as 0..255 bytes); radius",
                               [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0, 4);
    // The declaration order matters: src is filled first, and only then can its size set the
    // length of result.
    std::vector<unsigned char> src = toBytes(dst), result(src.size());
    // The destination comes first here, while ctmf below takes the source first. Both are byte
    // pointers, so a swap would still compile where constness allows it.
    RDFX_MedianFilterARGB8(result.data(), src.data(), dst.w(), dst.h(), in.integer("radius"));
    fromBytes(result, dst);
    out.image = std::move(dst);
});

KernelRegistration median8("ctmf", "gray or argb (as 0..255 bytes); radius, memsize (524288)",
                           [](const KernelArgs& in, KernelResult& out) {
    // No channel count is requested, so the image keeps its own layout, and the code below takes
    // the count from dst.channels.
    KernelImage dst = in.input(0);
    std::vector<unsigned char> src = toBytes(dst), result(src.size());
    // The distance between rows in bytes, for rows packed without padding: 640 pixels give 640 for
    // gray and 2560 for argb. Source and result share the layout, so one step serves both.
    const int step = dst.w() * dst.channels;
    ctmf(src.data(), result.data(), dst.w(), dst.h(), step, step, in.integer("radius"), dst.channels,
         uint64_t(in.number("memsize", 524288)));
    fromBytes(result, dst);
    out.image = std::move(dst);
});

KernelRegistration smartContrast("RDFX_SmartContrast", "argb; amount, scale (1)", [](const KernelArgs& in, KernelResult& out) {
    // The kernel reads and writes the same buffer, so it works on a copy and the caller's input
    // stays intact.
    KernelImage dst = in.input(0, 4);
    RDFX_SmartContrast(dst.data(), dst.data(), dst.w(), dst.h(), float(in.number("amount")), float(in.number("scale", 1)));
    out.image = std::move(dst);
});

KernelRegistration smartContrastEstimate("RDFX_SmartContrastPositiveEstimate", "argb; limit, scale (1)",
                                         [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    // This kernel yields a number and no image. It is reported as "amount", the parameter name
    // that RDFX_SmartContrast reads.
    out.scalars.emplace_back("amount", RDFX_SmartContrastPositiveEstimate(src.data(), src.w(), src.h(),
                                                                         float(in.number("limit")),
                                                                         float(in.number("scale", 1))));
});

KernelRegistration tonalMap("RDFX_TonalMap", "argb; highlights, shadows, contrast, scale (1)",
                            [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    // Unlike the smart contrast and smart tone kernels, this one gets separate source and
    // destination buffers, so src can be read without a private copy.
    KernelImage dst = src;
    RDFX_TonalMap(src.data(), dst.data(), src.w(), src.h(), float(in.number("highlights")), float(in.number("shadows")),
                  float(in.number("contrast")), float(in.number("scale", 1)));
    out.image = std::move(dst);
});

KernelRegistration smartTone("RDFX_SmartTone", "argb; amount, scale (1)", [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0, 4);
    RDFX_SmartTone(dst.data(), dst.data(), dst.w(), dst.h(), float(in.number("amount")), float(in.number("scale", 1)));
    out.image = std::move(dst);
});

KernelRegistration smartToneTrusted("RDFX_SmartToneGetMaxTrusted",
                                    "argb image (--in), argb reference (--in2, default --in); scale (1), factor (3.5)",
                                    [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    // With one input the reference is the source itself, and the size test below then passes
    // trivially.
    const KernelImage& ref = in.inputs.size() > 1 ? in.input(1, 4) : src;
    if (ref.width != src.width || ref.height != src.height) throw std::runtime_error("--in2 must match --in");
    out.scalars.emplace_back("amount", RDFX_SmartToneGetMaxTrusted(src.data(), ref.data(), src.w(), src.h(),
                                                                  float(in.number("scale", 1)),
                                                                  float(in.number("factor", 3.5))));
});

// Runs the highlight recovery the way RAW decodes do: estimate, then apply at half size.
KernelRegistration highlights("RDFX_Highlights", "argb; amount (default: the estimate), scale (1), fast (1)",
                              [](const KernelArgs& in, KernelResult& out) {
    KernelImage dst = in.input(0, 4);
    const float scale = float(in.number("scale", 1));
    // The estimate runs only when no amount is given, and it must run before the kernel overwrites
    // dst. It sees the full-size pixels even when the correction is then applied in the fast way.
    const float amount = in.has("amount") ? float(in.number("amount"))
                                          : RDFX_HighlightsEstimate(dst.data(), dst.w(), dst.h(), scale);
    // Reporting the amount in both cases lets a run that used the estimate be repeated with an
    // explicit value.
    out.scalars.emplace_back("amount", amount);
    if (in.integer("fast", 1) != 0) {
        // The callback must use the pointers and size it receives, not those of dst, because the
        // buffers it is given need not have the full dimensions.
        RDFX_FastApplying(dst.data(), dst.data(), dst.w(), dst.h(), [&](float* s, float* d, int w, int h) {
            RDFX_Highlights(s, d, w, h, amount, scale);
        });
    } else {
        RDFX_Highlights(dst.data(), dst.data(), dst.w(), dst.h(), amount, scale);
    }
    out.image = std::move(dst);
});

KernelRegistration highlightsEstimate("RDFX_HighlightsEstimate", "argb; scale (1)", [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    out.scalars.emplace_back("amount", RDFX_HighlightsEstimate(src.data(), src.w(), src.h(), float(in.number("scale", 1))));
});

KernelRegistration detailsMask("RDFX_DetailsMaskARGBFFFF", "argb; radius (width x scale / 1024)",
                               [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    // The mask has one float per pixel while the source has four, so it is allocated separately
    // instead of being copied from src.
    KernelImage mask = KernelImage::gray(src.width, src.height);
    // The radius is passed on as given; the caller does the calculation in the usage text. A width
    // of 2048 at scale 1 gives 2.
    RDFX_DetailsMaskARGBFFFF(src.data(), mask.data(), src.w(), src.h(), on_progress_step, float(in.number("radius")));
    out.image = std::move(mask);
});

KernelRegistration clarity("RDFX_ClarityARGBFFFF", "argb; amount, scale (1)", [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    KernelImage dst = src;
    // The destination is the first argument here, the reverse of RDFX_TonalMap and
    // RDFX_MicroSharpness.
    RDFX_ClarityARGBFFFF(dst.data(), src.data(), src.w(), src.h(), float(in.number("amount")), float(in.number("scale", 1)));
    out.image = std::move(dst);
});

KernelRegistration microSharpness("RDFX_MicroSharpness", "argb; zoom (1), amount, radius, dehalo, edgeStrength",
                                  [](const KernelArgs& in, KernelResult& out) {
    const KernelImage& src = in.input(0, 4);
    KernelImage dst = src;
    // Only zoom has a default; the other four parameters are requested without one.
    RDFX_MicroSharpness(src.data(), dst.data(), uint64_t(src.width), uint64_t(src.height), float(in.number("zoom", 1)),
                        float(in.number("amount")), float(in.number("radius")), float(in.number("dehalo")),
                        float(in.number("edgeStrength")));
    out.image = std::move(dst);
});

}  // namespace
}  // namespace gwprobe
