// denoise FILE --amount A [--device cpu|opencl] [--entry rgb|luma] [--noise SIGMA] --out OUT.png:
// runs the tiled block-matching denoiser on the photo (the guide is its luma) and writes the
// result. --device picks one back end (default: the contexts the program would use);
// --noise first adds Gaussian noise of that sigma (fixed seed), and the PSNR of the noisy
// and the denoised image against the photo are printed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "denoise/denoise_contexts_manager.h"
#include "denoise/denoise_driver.h"
#include "image/GWImage.h"
#include "look.h"
#include "probe.h"

namespace gwprobe {
namespace {

// Reads both buffers as ARGB floats and skips index 0 of each pixel, so alpha does not count. The
// mean squared error is sum / (3 * pixels) and the peak value is 1.0: a difference of 0.1 in every
// colour sample gives an error of 0.01, hence 20 dB. Equal images give INFINITY instead of a
// division by zero.
double psnrRGB(const float* a, const float* b, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 1; k < 4; ++k) sum += (double(a[i * 4 + k]) - b[i * 4 + k]) * (double(a[i * 4 + k]) - b[i * 4 + k]);
    return sum > 0 ? 10.0 * std::log10(3.0 * double(pixels) / sum) : INFINITY;
}

int denoise(const std::vector<std::string>& args) {
    std::string input, out, device, entry = "rgb";
    // The negative amount marks an option that was not given; the check after the loop refuses it,
    // while an amount of 0 passes.
    float amount = -1, noise = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == "--amount" && value) amount = float(std::atof(args[++i].c_str()));
        else if (args[i] == "--device" && value) device = args[++i];
        else if (args[i] == "--entry" && value) entry = args[++i];
        else if (args[i] == "--noise" && value) noise = float(std::atof(args[++i].c_str()));
        else if (args[i] == "--out" && value) out = args[++i];
        else if (input.empty()) input = args[i];
        else return 2;
    }
    if (input.empty() || out.empty() || amount < 0 || (entry != "rgb" && entry != "luma")) return 2;
    std::vector<DenoiseContextPtr> contexts;
    // Making a context may throw, for instance when a back end cannot start; the reason is then
    // printed as JSON and the status is 1, whereas an unknown device name counts as wrong usage,
    // status 2.
    try {
        if (device == "cpu") contexts = {newDenoiseContextCPU()};
        else if (device == "opencl") contexts = {newDenoiseContextWHTOCL()};
        else if (device.empty()) contexts = DenoiseContextsManager::instance().contexts;
        else return 2;
    } catch (const std::exception& e) {
        std::printf("{\"error\": \"%s\"}\n", jsonEscape(e.what()).c_str());
        return 1;
    }
    auto photo = gw::GWImage::imageWithPath(input);
    if (!photo) {
        std::printf("{\"error\": \"cannot open %s\"}\n", jsonEscape(input).c_str());
        return 1;
    }
    const int w = int(photo->imageWidth()), h = int(photo->imageHeight());
    const size_t pixels = size_t(w) * size_t(h);
    // The noise goes into a copy because the untouched photo is the reference for both PSNR
    // figures at the end.
    auto noisy = photo->copy();
    if (noise > 0) {
        // The constant seed repeats the same noise on each run, so results for different amounts
        // or devices can be compared. Samples are not clamped and may leave 0..1.
        std::mt19937 random(1234);
        std::normal_distribution<float> gauss(0.0f, noise);
        float* p = noisy->data();
        for (size_t i = 0; i < pixels * 4; ++i)
            if (i % 4) p[i] += gauss(random);
    }
    // The guide comes from the noisy pixels, not from the clean photo, which would leak the answer
    // into the measurement. The weights add up to 1, so a grey pixel keeps its value. Only the rgb
    // entry takes it.
    std::vector<float> guide(pixels);
    const float* src = noisy->data();
    for (size_t i = 0; i < pixels; ++i)
        guide[i] = 0.299f * src[i * 4 + 1] + 0.587f * src[i * 4 + 2] + 0.114f * src[i * 4 + 3];
    // The copy supplies an output buffer of the right size, separate from the source that the
    // denoiser reads.
    auto result = noisy->copy();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = entry == "rgb" ? denoiseARGB(contexts, src, guide.data(), result->data(), w, h, amount)
                                   : denoiseLuma(contexts, src, result->data(), w, h, amount);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::printf("{\"error\": \"denoise failed\"}\n");
        return 1;
    }
    if (!writePNG(out, toSRGB(*result))) {
        std::printf("{\"error\": \"cannot write %s\"}\n", jsonEscape(out).c_str());
        return 1;
    }
    std::printf("{\"size\": [%d, %d], \"amount\": %g, \"entry\": \"%s\", \"contexts\": [", w, h, double(amount),
                entry.c_str());
    for (size_t i = 0; i < contexts.size(); ++i)
        std::printf("%s\"%s\"", i ? ", " : "", jsonEscape(contexts[i]->get_name()).c_str());
    std::printf("], \"ms\": %.1f", ms);
    // Without added noise there is no cleaner reference to compare with, so the PSNR fields are
    // left out.
    if (noise > 0)
        std::printf(", \"noise\": %g, \"psnr_noisy\": %.3f, \"psnr_denoised\": %.3f", double(noise),
                    psnrRGB(photo->data(), noisy->data(), pixels), psnrRGB(photo->data(), result->data(), pixels));
    std::printf("}\n");
    return 0;
}

Registration r("denoise", "denoise FILE --amount A [--device cpu|opencl] [--entry rgb|luma] [--noise SIGMA] --out OUT.png",
               denoise);

}  // namespace
}  // namespace gwprobe
