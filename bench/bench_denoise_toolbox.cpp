// The denoising toolbox beside its nearest OpenCV peers on one noisy image: a real photo
// mirrored out to the given megapixels (default 12), Gaussian noise sigma 0.03 at a fixed seed
// (gray filters: the channel mean with its own noise). Every case runs in a process of its own,
// which holds only the case's input and output while it runs, so its peak RSS is the filter's
// memory plus those two buffers (printed beside it as "held").
// Usage: bench_denoise_toolbox [megapixels] [--no-peers] [--only NAME] [--skip-slow]
// (--skip-slow leaves out the per-pixel patch denoisers fbm3d, fpbd and nlmp).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "bench_noisy_photo.h"
#include "denoise/dt_bilateral.h"
#include "denoise/fbm3d.h"
#include "denoise/fdct.h"
#include "denoise/fpbd.h"
#include "denoise/further_filters.h"
#include "denoise/noise_estimation.h"
#include "denoise/opencl/bilateral_filter_cl.h"
#include "denoise/tv_denoise.h"

namespace {

// Times image filters on one noisy image and prints a line per case with its time, its memory and,
// for the cases that are scored, its PSNR. main sizes the image, then walks the table from cases()
// and forks a child for each chosen entry; the child runs the entry's lambda and exits. A lambda
// either hands a filter to one of the runner functions, which build the input, measure the call
// and score the output, or does its own measuring. W and H are shared by the image builders, the
// runners and the lambdas, so they must be final before a case runs.
int W = 4000, H = 3000;
constexpr float kSigma = 0.03f;

// Linux reports ru_maxrss in kilobytes, hence one division by 1024. The value is a high-water
// mark: it does not fall when buffers are freed, so callers must read it before they allocate
// anything that should not count.
double rssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Resident memory at this moment, unlike the high-water mark of rssMB(). The second number in
// statm counts resident pages, so 256 pages of 4096 bytes give 1 MB. If the file cannot be opened
// or parsed the result is 0.
double currentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The generator is seeded afresh on each call, so every case gets the same noise. Index i % 4 == 0
// is alpha and stays as loaded. Values are not clamped, so the filters may see samples slightly
// below 0 or above 1.
std::vector<float> noisyColour() {
    std::vector<float> v = bench::mirroredPhotoARGB(W, H);
    std::mt19937 random(1234);
    std::normal_distribution<float> gauss(0.0f, kSigma);
    for (size_t i = 0; i < v.size(); ++i)
        if (i % 4) v[i] += gauss(random);
    return v;
}

// The ARGB source is local and is released on return, so a caller keeps one float per pixel
// instead of four.
std::vector<float> cleanGray() {
    const std::vector<float> argb = bench::mirroredPhotoARGB(W, H);
    std::vector<float> g(size_t(W) * size_t(H));
    for (size_t p = 0; p < g.size(); ++p) g[p] = (argb[p * 4 + 1] + argb[p * 4 + 2] + argb[p * 4 + 3]) / 3.0f;
    return g;
}

// Noise is added after the channels are averaged. Averaging three channels with independent noise
// of 0.03 would leave only about 0.017 (0.03 / sqrt 3), and the gray cases would then face a
// weaker noise than the colour ones.
std::vector<float> noisyGray() {
    std::vector<float> g = cleanGray();
    std::mt19937 random(4321);
    std::normal_distribution<float> gauss(0.0f, kSigma);
    for (float& v : g) v += gauss(random);
    return g;
}

double psnrGray(const std::vector<float>& clean, const std::vector<float>& other) {
    double sum = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        const double d = double(clean[i]) - double(std::clamp(other[i], 0.0f, 1.0f));
        sum += d * d;
    }
    return 10.0 * std::log10(double(clean.size()) / sum);
}

// Wall time of a single call with no warm-up run, so one-time setup inside a filter is part of its
// figure. The steady clock keeps changes of the system time out of it.
double ms(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One line: time, PSNR (NAN: none) with its gain over the noisy input, peak RSS and the input
// and output buffers the case held.
void report(const char* name, double time, double peak, double held, double quality, double noisy) {
    // NAN marks a case without a score; the noisy figure is then ignored, so callers may pass NAN
    // for it as well.
    if (std::isnan(quality))
        std::printf("%-44s %9.0f ms                         peak RSS %6.0f MB (held %5.0f)\n", name, time, peak, held);
    else
        std::printf("%-44s %9.0f ms  PSNR %6.2f dB (%+6.2f)  peak RSS %6.0f MB (held %5.0f)\n", name, time, quality,
                    quality - noisy, peak, held);
    std::fflush(stdout);
}

// A colour filter from a noisy ARGB source into an ARGB destination.
void colourCase(const char* name, const std::function<void(const float*, float*)>& filter, bool quality = true) {
    std::vector<float> noisy = noisyColour(), out(noisy.size());
    std::fill(out.begin(), out.end(), 0.0f);  // touched, so that "held" counts it
    // The order of these steps matters: held is read once both buffers exist, and the peak is read
    // straight after the filter. The clean image is built after that, since its buffer would
    // otherwise be able to raise the peak.
    const double held = currentMB();
    const double time = ms([&] { filter(noisy.data(), out.data()); });
    const double peak = rssMB();
    const std::vector<float> clean = bench::mirroredPhotoARGB(W, H);
    report(name, time, peak, held, quality ? bench::psnr(clean, out) : NAN, bench::psnr(clean, noisy));
}

// Works as colourCase does, with one float per pixel in each buffer. The zero fill writes every
// page of the output, so it is resident before held is read.
void grayCase(const char* name, const std::function<void(const float*, float*)>& filter, bool quality = true) {
    std::vector<float> noisy = noisyGray(), out(noisy.size(), 0.0f);
    const double held = currentMB();
    const double time = ms([&] { filter(noisy.data(), out.data()); });
    const double peak = rssMB();
    const std::vector<float> clean = cleanGray();
    report(name, time, peak, held, quality ? psnrGray(clean, out) : NAN, psnrGray(clean, noisy));
}

// An OpenCV peer on the 8-bit BGR form of the noisy image.
void opencvColourCase(const char* name, const std::function<void(const cv::Mat&, cv::Mat&)>& filter) {
    // The float image lives only in the inner block, so it is gone before held is read and just
    // the 8-bit input remains. The result is still empty at that point: the filter allocates it
    // during the timed call, so it shows in the peak and not in held.
    cv::Mat noisy8, result;
    {
        const std::vector<float> noisy = noisyColour();
        noisy8 = bench::toBGR8(noisy, W, H);
    }
    const double held = currentMB();
    const double time = ms([&] { filter(noisy8, result); });
    const double peak = rssMB();
    const std::vector<float> clean = bench::mirroredPhotoARGB(W, H);
    // Both scores go through the 8-bit form, so the gain is measured against what the filter
    // really received, with rounding and clipping already in the baseline.
    report(name, time, peak, held, bench::psnr(clean, bench::fromBGR8(result)),
           bench::psnr(clean, bench::fromBGR8(noisy8)));
}

void opencvGrayCase(const char* name, const std::function<void(const cv::Mat&, cv::Mat&)>& filter) {
    std::vector<float> noisy = noisyGray();
    // This Mat is only a view of the vector's memory and copies nothing, so the vector must
    // neither be resized nor destroyed while it is in use.
    const cv::Mat in(H, W, CV_32FC1, noisy.data());
    cv::Mat result;
    const double held = currentMB();
    const double time = ms([&] { filter(in, result); });
    const double peak = rssMB();
    const std::vector<float> clean = cleanGray();
    // Copies the result into a plain vector for scoring. The iterators require a single-channel
    // float result, which limits this runner to filters that keep the input's type.
    std::vector<float> out(result.begin<float>(), result.end<float>());
    report(name, time, peak, held, psnrGray(clean, out), psnrGray(clean, noisy));
}

// OpenCV's total-variation denoise (30 iterations), one channel at a time; a larger lambda
// keeps more detail.
void tvl1Case(double lambda) {
    // The label shows the integer part of lambda, so 1.0 prints as 1, and a value such as 1.5
    // would print as 1 too.
    const std::string name = "cv::denoise_TVL1 per channel lambda " + std::to_string(int(lambda));
    opencvColourCase(name.c_str(), [lambda](const cv::Mat& in, cv::Mat& out) {
        std::vector<cv::Mat> channels, denoised(3);
        cv::split(in, channels);
        // denoise_TVL1 takes a list of observations of one image and merges them into one result.
        // Passing the three channels together would blend them, so each call gets a list with one
        // channel.
        for (size_t k = 0; k < 3; ++k) cv::denoise_TVL1({channels[k]}, denoised[k], lambda, 30);
        cv::merge(denoised, out);
    });
}

// 12-bit gray levels of the noisy gray image, cropped to a multiple of 8 a side.
std::vector<uint16_t> levels(int& cw, int& ch) {
    const std::vector<float> g = noisyGray();
    // Integer division drops the remainder: a width of 1154 becomes 1152. The 8 x 8 regions used
    // by the callers then divide both sides evenly. Rows are read with stride W and written with
    // stride cw, so the two must not be swapped. The clamp comes before the conversion because a
    // negative float has no defined uint16_t value; 0.5 becomes 2047, as the fraction is cut off.
    cw = W / 8 * 8, ch = H / 8 * 8;
    std::vector<uint16_t> v(size_t(cw) * size_t(ch));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) v[size_t(y) * cw + x] = uint16_t(std::clamp(g[size_t(y) * W + x], 0.0f, 1.0f) * 4095.0f);
    return v;
}

// nlmp itself with patch radius 2 (what nlmp_denoise takes above sigma 46) at this noise: flag 0
// filters the patch distances separably, flag 1 sums every patch product.
void nlmpPatchRadius2(const float* src, float* dst, int flag) {
    // The noise on the 0..255 scale is 0.03 x 255 = 7.65. The value a is derived from it first
    // because the other two parameter calls need it.
    const float sigma = kSigma * 255.0f, a = SetParam_a(3, sigma);
    const size_t plane = size_t(W) * size_t(H);
    std::vector<float> planes(plane * 3);
    // Turns interleaved ARGB into three consecutive planes without alpha: green of pixel p lands
    // at plane + p. The loop after the call reverses this and leaves the alpha of dst untouched.
    for (size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c) planes[size_t(c) * plane + p] = src[p * 4 + 1 + size_t(c)] * 255.0f;
    float* out = nlmp(planes.data(), 2, SetParam_Ds(3, sigma, a), W, H, 3, a, SetParam_h(3, sigma, a), flag);
    for (size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c) dst[p * 4 + 1 + size_t(c)] = out ? out[size_t(c) * plane + p] / 255.0f : 0.0f;
    // The returned buffer belongs to this function and is released with free, which accepts null.
    // A null result was turned into zero colour values above.
    std::free(out);
}

// One row of the table. The name is what --only searches and what a failure line prints, while the
// runner may print a different label. The flags peer and slow are what --no-peers and --skip-slow
// test.
struct Case {
    const char* name;
    bool peer, slow;
    std::function<void()> run;
};

std::vector<Case> cases() {
    using F = const float*;
    // The lambdas capture nothing and read W and H when they run, so the sizes set by main apply.
    // A new entry needs its flags set correctly, or the command-line switches will not leave it
    // out.
    return {
        {"fdct_denoise amount 0.08", false, false,
         [] { colourCase("fdct_denoise amount 0.08", [](F s, float* d) { fdct_denoise(s, d, W, H, 0.08f); }); }},
        {"fdct_denoise_gray amount 0.08", false, false,
         [] { grayCase("fdct_denoise_gray amount 0.08", [](F s, float* d) { fdct_denoise_gray(s, d, W, H, 0.08f); }); }},
        {"fbm3d_denoise amount 0.3", false, true,
         [] { colourCase("fbm3d_denoise amount 0.3", [](F s, float* d) { fbm3d_denoise(s, d, W, H, 0.3f); }); }},
        {"fpbd_denoise scale 0.7 amount 0.3", false, true,
         [] {
             colourCase("fpbd_denoise scale 0.7 amount 0.3",
                        [](F s, float* d) { fpbd_denoise(s, s, d, W, H, 0.7f, 0.0f, 0.3f); });
         }},
        {"fpbd_denoise_color_only", false, true,
         [] {
             colourCase("fpbd_denoise_color_only 0.75/0.5/0.3/0.3", [](F s, float* d) {
                 fpbd_denoise_color_only(s, s, d, W, H, 0.75f, 0.5f, 0.0f, 0.01f, 0.28f, 0.3f, 0.3f);
             });
         }},
        {"nlmp_denoise sigma 7.65", false, true,
         [] { colourCase("nlmp_denoise sigma 7.65", [](F s, float* d) { nlmp_denoise(s, d, W, H, 0.2766f); }); }},
        {"nlmp ds 2 separable patches", false, true,
         [] { colourCase("nlmp ds 2 separable patches", [](F s, float* d) { nlmpPatchRadius2(s, d, 0); }); }},
        {"nlmp ds 2 full patches", false, true,
         [] { colourCase("nlmp ds 2 full patches", [](F s, float* d) { nlmpPatchRadius2(s, d, 1); }); }},
        {"cv::fastNlMeansDenoisingColored h=10", true, false,
         [] {
             // The strength is 10 for luminance and for colour, with 7 px patches compared inside
             // a 21 px search window.
             opencvColourCase("cv::fastNlMeansDenoisingColored h=10", [](const cv::Mat& in, cv::Mat& out) {
                 cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, 7, 21);
             });
         }},
        {"cv::fastNlMeansDenoisingColored h=sigma", true, false,
         [] {
             // h at the noise's sigma on the 0..255 scale, as nlmp_denoise above is set.
             opencvColourCase("cv::fastNlMeansDenoisingColored h=7.65", [](const cv::Mat& in, cv::Mat& out) {
                 cv::fastNlMeansDenoisingColored(in, out, 7.65f, 7.65f, 7, 21);
             });
         }},
        {"tv_denoise amount 0.6 factor 0.04", false, false,
         [] {
             colourCase("tv_denoise amount 0.6 factor 0.04", [](F s, float* d) { tv_denoise(s, d, W, H, 0.6f, 0.04f); });
         }},
        {"cv::denoise_TVL1 per channel lambda 1", true, false, [] { tvl1Case(1.0); }},
        {"cv::denoise_TVL1 per channel lambda 2", true, false, [] { tvl1Case(2.0); }},
        {"denoiseF step 0.5 scale 0.02", false, false,
         [] { colourCase("denoiseF step 0.5 scale 0.02", [](F s, float* d) { denoiseF(s, d, W, H, 0.5f, 0.02f); }); }},
        {"cv::bilateralFilter colour", true, false,
         [] {
             // The intensity sigma of 20 is on the 0..255 scale of the 8-bit input, about 0.08 on
             // the 0..1 scale that the float gray case below uses.
             opencvColourCase("cv::bilateralFilter d=9 (colour)",
                              [](const cv::Mat& in, cv::Mat& out) { cv::bilateralFilter(in, out, 9, 20.0, 3.0); });
         }},
        {"bilateral_filter_gray_cl", false, false,
         [] {
             grayCase("bilateral_filter_gray_cl (OpenCL, PoCL)",
                      [](F s, float* d) { bilateral_filter_gray_cl(s, d, W, H, nullptr); });
         }},
        {"cv::bilateralFilter gray", true, false,
         [] {
             // The same filter as the OpenCL kernel: radius 5, sigma 2 px, intensity sigma 0.1.
             opencvGrayCase("cv::bilateralFilter gray float d=11",
                            [](const cv::Mat& in, cv::Mat& out) { cv::bilateralFilter(in, out, 11, 0.1, 2.0); });
         }},
        {"dt_bilateral_gray", false, false,
         [] {
             grayCase("dt_bilateral_gray sigma 16 / 0.1",
                      [](F s, float* d) { dt_bilateral_gray(s, d, W, H, 16.0f, 0.1f); });
         }},
        {"fsmooth_mask", false, false,
         [] {
             // The output is a mask and not a restored photo, so comparing it with the clean image
             // would mean nothing; false suppresses the score.
             colourCase("fsmooth_mask length 0.1 (a mask)", [](F s, float* d) { fsmooth_mask(s, d, W, H, 0.1f); },
                        false);
         }},
        {"noise_estimation", false, false,
         [] {
             std::vector<float> noisy = noisyColour();
             const double held = currentMB();
             float out[3];
             const double time = ms([&] { noise_estimation(noisy.data(), W, H, out); });
             report("noise_estimation (sigma of R G B below)", time, rssMB(), held, NAN, NAN);
             std::printf("    estimates on the tone-curved 0..255 scale: %.2f %.2f %.2f\n", out[0], out[1], out[2]);
         }},
        {"CLAHE", false, false,
         [] {
             int cw, ch;
             std::vector<uint16_t> v = levels(cw, ch);
             const double held = currentMB();
             const double time = ms([&] { CLAHE(v.data(), unsigned(cw), unsigned(ch), 0, 4095, 8, 8, 256, 3.0f); });
             report("CLAHE 8 x 8 regions (12-bit gray)", time, rssMB(), held, NAN, NAN);
         }},
        {"cv::CLAHE", true, false,
         [] {
             int cw, ch;
             std::vector<uint16_t> v = levels(cw, ch);
             // A view of the cropped levels. Its row length is cw, matching how levels() packed
             // them, so no step has to be given.
             const cv::Mat in(ch, cw, CV_16UC1, v.data());
             cv::Mat out;
             const double held = currentMB();
             const double time = ms([&] { cv::createCLAHE(3.0, cv::Size(8, 8))->apply(in, out); });
             report("cv::CLAHE 8 x 8 tiles (12-bit gray)", time, rssMB(), held, NAN, NAN);
         }},
        {"hough", false, false,
         [] {
             colourCase("hough (pixels of gray >= 0.75)", [](F s, float* d) { hough(s, d, W, H); }, false);
         }},
        {"cv::HoughLines", true, false,
         [] {
             std::vector<float> noisy = noisyColour();
             cv::Mat bright(H, W, CV_8UC1);
             // A newly created Mat is continuous, so one running index covers all rows.
             for (size_t p = 0; p < size_t(W) * size_t(H); ++p)
                 bright.data[p] = (noisy[p * 4 + 1] + noisy[p * 4 + 2] + noisy[p * 4 + 3]) / 3.0f >= 0.75f ? 255 : 0;
             noisy = {};
             std::vector<cv::Vec2f> lines;
             const double held = currentMB();
             // The vote threshold is half the image width, 2000 at 4000 px, so only long runs of
             // bright pixels count as lines and the demand grows with the image size.
             const double time = ms([&] { cv::HoughLines(bright, lines, 1.0, CV_PI / 180.0, W / 2); });
             report("cv::HoughLines (same pixels, 1 px x 1 deg)", time, rssMB(), held, NAN, NAN);
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    double megapixels = 12.0;
    bool peers = true, skipSlow = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An argument that matches no option is read as the megapixel count. Text that is not a
        // number reads as 0 and is raised to 0.01, which gives a 115 x 86 image.
        if (a == "--no-peers") peers = false;
        else if (a == "--skip-slow") skipSlow = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else megapixels = std::max(0.01, std::atof(argv[i]));
    }
    // For a 4:3 image the area is W x W x 3 / 4, so W is the root of the area times 4 / 3: 12
    // megapixels give the root of 16 million, 4000, and H becomes 3000.
    W = int(std::sqrt(megapixels * 1e6 * 4.0 / 3.0));
    H = W * 3 / 4;
    // A tiny request proves that the photo can be read before any child is started; otherwise each
    // case would have to fail on its own.
    if (bench::mirroredPhotoARGB(8, 8).empty()) {
        std::fprintf(stderr, "cannot read %s\n", bench::kNoisyPhotoSource);
        return 1;
    }
    std::printf("%d x %d (%.1f MP), noise sigma %.2f; each case in a process of its own\n", W, H,
                double(W) * H / 1e6, double(kSigma));
    // A child inherits text still waiting in the output buffer and would print it again when it
    // flushes, so the heading must be written out before the first fork.
    std::fflush(stdout);
    int failures = 0;
    for (const Case& c : cases()) {
        if ((c.peer && !peers) || (c.slow && skipSlow)) continue;
        // A plain substring test that respects case: nlmp selects three entries, and CLAHE selects
        // both the toolbox case and its OpenCV peer.
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
        const pid_t child = fork();
        if (child == 0) {
            c.run();
            // _exit skips the exit handlers and static destructors inherited from the parent, and
            // with them the flushing of stdout, so the flush has to be done by hand.
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        // The test for a failed fork must come first, because waitpid with -1 would wait for any
        // child. A child killed by a signal, such as a crash or the abort after an uncaught
        // exception, counts as failed, and the loop goes on with the next case.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-44s failed\n", c.name);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
