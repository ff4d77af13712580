// structure-scale FILE [--size N] [--amount V]: renders the structure effect on the photo at
// full size and at a preview of N px (2000) on the long side, and prints how strongly each
// changed the luma, both at preview resolution: the structure base radius is fixed in pixels,
// so the two differ.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/GWEnhancementGroupsII.h"
#include "effects/structure/GWStructureEffect.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "kernels/resample.h"
#include "probe.h"

namespace gwprobe {
namespace {

// The kernel's buffer is handed to initWithBuffer and not freed here; a null buffer becomes a null
// image.
gw::GWImagePtr resized(const gw::GWImage& image, int64_t w, int64_t h) {
    float* pixels = downsample_argb(image.data(), int(image.imageWidth()), int(image.imageHeight()), int(w), int(h));
    return pixels ? gw::GWImage::initWithBuffer(pixels, w, h) : nullptr;
}

// Renders the effect on a copy, so the caller's image stays unchanged and can serve as the
// "before" side of strength().
gw::GWImagePtr structure(const gw::GWImagePtr& image, float amount) {
    gw::GWStructureEffect effect;
    effect.parameterWithIdentifier("GWStructureEffect_LStructureAmountGlobal")->setValue(amount);
    effect.parameterWithIdentifier("GWStructureEffect_SmoothProt")->setValue(50);
    effect.parameterWithIdentifier("GWStructureEffect_LStructureHP")->setValue(30);
    // The size and the rectangle come from the image passed in, so the preview and the full-size
    // photo are each described to the preprocessor as a complete picture of their own.
    const gw::Size size{double(image->imageWidth()), double(image->imageHeight())};
    gw::GWPreprocessor pre;
    pre.setImage(image, image, size, gw::Rect{{0, 0}, size}, gw::neutralCamData(), {});
    auto work = image->copy();
    // work is passed for both image arguments, so the result lands in the copy that is returned.
    effect.processImage(work, work, nullptr, pre);
    return work;
}

// Mean absolute luma change, and the mean of the largest tenth of the changes (the edges).
void strength(const gw::GWImage& before, const gw::GWImage& after, double* mean, double* top) {
    // The count comes from before alone and indexes both buffers, so the two images must have the
    // same dimensions.
    const size_t n = size_t(before.imageWidth() * before.imageHeight());
    std::vector<float> d(n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* a = before.data() + 4 * i;
        const float* b = after.data() + 4 * i;
        // Index 0 is alpha and is skipped. The weights add up to 1, so a shift of 0.1 in all three
        // channels counts as 0.1. The absolute value is taken after the sum, so opposite channel
        // changes partly cancel.
        d[i] = std::fabs(0.299f * (b[1] - a[1]) + 0.587f * (b[2] - a[2]) + 0.114f * (b[3] - a[3]));
        sum += d[i];
    }
    // A full sort is not needed: nth_element only ensures that nothing from position n * 9 / 10
    // onward is smaller than what precedes it. With n = 25 the split is at 22, and the last 3
    // values are averaged. For n of at least 1 that tail holds at least one value.
    std::nth_element(d.begin(), d.begin() + long(n * 9 / 10), d.end());
    double topSum = 0;
    for (size_t i = n * 9 / 10; i < n; ++i) topSum += d[i];
    *mean = sum / double(n);
    *top = topSum / double(n - n * 9 / 10);
}

int structureScale(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    int64_t preview = 2000;
    float amount = 60;
    // Starts after the file name and reads name and value in pairs; a last option without a value
    // is ignored.
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size") preview = std::atoll(args[i + 1].c_str());
        if (args[i] == "--amount") amount = float(std::atof(args[i + 1].c_str()));
    }
    gw::GWRegisterEnhancementGroupsIIClasses();
    auto photo = gw::GWImage::imageWithPath(args[0]);
    if (!photo) {
        std::printf("{\"error\": \"cannot open %s\"}\n", jsonEscape(args[0]).c_str());
        return 1;
    }
    const int64_t w = int64_t(photo->imageWidth()), h = int64_t(photo->imageHeight());
    // One factor for both sides keeps the proportions. An 8000 x 6000 photo with a preview of 2000
    // gives k = 0.25 and 2000 x 1500. Fractions are cut off, and the lower bound of 1 keeps a very
    // narrow side from becoming 0.
    const double k = double(preview) / double(std::max(w, h));
    const int64_t pw = std::max<int64_t>(1, int64_t(double(w) * k)), ph = std::max<int64_t>(1, int64_t(double(h) * k));
    auto small = resized(*photo, pw, ph);
    auto smallOut = structure(small, amount);
    auto fullOut = structure(photo, amount);
    // Reduced only after the effect ran at full size, and to the same pw x ph as small, which
    // strength() needs to compare pixel by pixel.
    auto fullOutSmall = resized(*fullOut, pw, ph);
    double pm, pt, fm, ft;
    // Both measurements use the untouched small image as their baseline, so the figures can be
    // divided by each other. Means of 0.03 for the preview and 0.02 for the full render print a
    // ratio of 1.5; a zero full-render mean prints 0 instead of dividing.
    strength(*small, *smallOut, &pm, &pt);
    strength(*small, *fullOutSmall, &fm, &ft);
    std::printf("{\"photo\": [%lld, %lld], \"preview\": [%lld, %lld], \"amount\": %g,\n"
                " \"preview_mean_change\": %.5f, \"export_mean_change_at_preview_size\": %.5f,\n"
                " \"preview_top10_change\": %.5f, \"export_top10_change_at_preview_size\": %.5f,\n"
                " \"preview_over_export\": %.3f}\n",
                (long long)w, (long long)h, (long long)pw, (long long)ph, double(amount), pm, fm, pt, ft,
                fm > 0 ? pm / fm : 0.0);
    return 0;
}

Registration r("structure-scale", "structure-scale FILE [--size 2000] [--amount 60]", structureScale);

}  // namespace
}  // namespace gwprobe
