// gwprobe kernels: colour-temperature correction, line segments, superpixels and the
// smart-tone estimates.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "kernel_registry.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "kernels/SLIC.h"
#include "kernels/grfx/line_segment_detection.h"
#include "kernels/smooth_groups.h"

namespace gwprobe {
namespace {

KernelRegistration ctCorrection(
    "CTcorrectionApply", "argb target; optional --in2 argb sample (default: the target)",
    [](const KernelArgs& in, KernelResult& out) {
        // The target is copied because the correction writes into it.
        KernelImage target = in.input(0, 4);
        // Without a second image the sample comes from the input again, not from target, so the
        // sampled pixels are not the buffer being changed.
        const KernelImage& sample = in.inputs.size() > 1 ? in.input(1, 4) : in.input(0, 4);
        // Both images are described by pixel count alone, so the sample may differ from the target
        // in size and shape and needs no size check.
        const bool balanced = CTcorrectionApply(target.data(), target.w() * target.h(), sample.data(),
                                                sample.w() * sample.h());
        out.scalars.emplace_back("balanced", balanced ? 1.0 : 0.0);
        out.image = std::move(target);
    });

// Segment count and total length and width, for either layout.
void segments(const KernelArgs& in, KernelResult& out, int channels) {
    const KernelImage& src = in.input(0, channels);
    const float factor = static_cast<float>(in.number("angleFactor", 1.0));
    double* raw = nullptr;
    const int n = channels == 1 ? line_segment_detection_gray(src.data(), src.w(), src.h(), &raw, factor)
                                : line_segment_detection_argb(src.data(), src.w(), src.h(), &raw, factor);
    // The detector hands back its array through raw, and this owner releases it with free on every
    // way out. A null raw is fine, as unique_ptr then skips the deleter.
    const std::unique_ptr<double, decltype(&std::free)> owner(raw, &std::free);
    double length = 0.0, width = 0.0;
    for (int i = 0; i < n; ++i) {
        // Each segment takes five doubles: x and y of one end, x and y of the other, then the
        // width. Segment 2 starts at raw[10]; ends at (0, 0) and (3, 4) add 5 to the length. With
        // n at 0 both totals stay 0.
        const double* s = raw + 5 * i;
        length += std::hypot(s[2] - s[0], s[3] - s[1]);
        width += s[4];
    }
    out.scalars = {{"segments", n}, {"totalLength", length}, {"totalWidth", width}};
}

KernelRegistration lsdGray("line_segment_detection_gray", "gray; angleFactor (1)",
                           [](const KernelArgs& in, KernelResult& out) { segments(in, out, 1); });
KernelRegistration lsdArgb("line_segment_detection_argb", "argb; angleFactor (1)",
                           [](const KernelArgs& in, KernelResult& out) { segments(in, out, 4); });

KernelRegistration labels("getLabels", "argb; the region count, and a gray image of the labels",
                          [](const KernelArgs& in, KernelResult& out) {
                              const KernelImage& src = in.input(0, 4);
                              // The labels arrive as one int per pixel in a block that must be
                              // released with free, hence the custom deleter.
                              const std::unique_ptr<int, decltype(&std::free)> raw(
                                  getLabels(src.data(), src.w(), src.h(), 0.0f), &std::free);
                              KernelImage im = KernelImage::gray(src.width, src.height);
                              const int* v = raw.get();
                              // Labels are taken to count from 0, so the region count is the
                              // largest label plus one. Dividing by it keeps the gray values below
                              // 1: four regions become 0, 0.25, 0.5 and 0.75, and multiplying by
                              // the count recovers the label.
                              const int count = *std::max_element(v, v + im.pixels.size()) + 1;
                              for (size_t i = 0; i < im.pixels.size(); ++i)
                                  im.pixels[i] = static_cast<float>(v[i]) / static_cast<float>(count);
                              out.scalars = {{"regions", count}};
                              out.image = std::move(im);
                          });

KernelRegistration smartToneEstimates(
    "smartToneEstimates", "argb (at most 512x512); scale (1), maxAmount (1)",
    [](const KernelArgs& in, KernelResult& out) {
        const KernelImage& src = in.input(0, 4);
        const auto scale = static_cast<float>(in.number("scale", 1.0));
        const auto maxAmount = static_cast<float>(in.number("maxAmount", 1.0));
        // Both estimators get the same pixels, scale and maxAmount, so their two results can be
        // compared directly.
        out.scalars = {{"estimateSmartToneLSD", estimateSmartToneLSD(src.data(), src.w(), src.h(), scale, maxAmount)},
                       {"estimateSmartToneHist", estimateSmartToneHist(src.data(), src.w(), src.h(), scale, maxAmount)}};
    });

}  // namespace
}  // namespace gwprobe
