// gwprobe diff A B: decodes two files as the application does and prints how far apart their
// pixels are (mean and largest absolute difference of the colour channels, 0..1); when the
// sizes differ only the sizes. Answers 1 when a file cannot be decoded.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/GWImage.h"
#include "probe.h"

namespace {

int diff(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: gwprobe diff A B\n");
        return 2;
    }
    const auto a = gw::GWImage::imageWithPath(args[0]);
    const auto b = gw::GWImage::imageWithPath(args[1]);
    for (size_t i = 0; i < 2; ++i)
        if (!(i == 0 ? a : b)) {
            std::printf("{\"error\": \"cannot decode\", \"file\": \"%s\"}\n", gwprobe::jsonEscape(args[i]).c_str());
            return 1;
        }
    const size_t w = size_t(a->imageWidth()), h = size_t(a->imageHeight());
    std::printf("{\"width\": %zu, \"height\": %zu, \"otherWidth\": %llu, \"otherHeight\": %llu", w, h,
                (unsigned long long)b->imageWidth(), (unsigned long long)b->imageHeight());
    if (size_t(b->imageWidth()) == w && size_t(b->imageHeight()) == h) {
        double sum = 0, largest = 0;
        const float* pa = a->data();
        const float* pb = b->data();
        for (size_t i = 0; i < w * h; ++i)
            for (size_t c = 1; c < 4; ++c) {  // ARGB: the colour channels
                const double d = std::fabs(double(pa[i * 4 + c]) - double(pb[i * 4 + c]));
                sum += d;
                largest = std::max(largest, d);
            }
        const double samples = double(std::max<size_t>(1, w * h * 3));
        std::printf(", \"meanAbsDiff\": %.6f, \"maxAbsDiff\": %.6f", sum / samples, largest);
    }
    std::printf("}\n");
    return 0;
}

gwprobe::Registration registration("diff", "diff A B", diff);

}  // namespace
