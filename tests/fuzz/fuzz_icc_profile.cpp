// ICC profiles from untrusted bytes, as a decode takes a photo's embedded profile: the bounds
// checked before lcms reads a tag, lcms's open, the photo's trial of its colours, then the
// transforms a decode builds from it and a conversion of a few pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/imaging/color_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace gw;
    std::vector<uint8_t> bytes(data, data + size);
    auto opened = ColorProfile::fromICC(bytes);
    if (!opened) return 0;
    auto profile = codecs::embeddedProfile(std::move(bytes), opened->colorModel());
    if (!profile) return 0;
    const bool gray = profile->colorModel() == ColorModel::Monochrome;
    for (int bytesPerSample : {1, 2, 4}) {
        PixelLayout in, out;
        in.model = profile->colorModel();
        in.bytesPerSample = bytesPerSample;
        out.model = gray ? ColorModel::Monochrome : ColorModel::RGB;
        out.bytesPerSample = bytesPerSample == 4 ? 4 : 2;
        auto transform = ColorTransform::get(*profile, in, gray ? *ColorProfile::workingGray() : *ColorProfile::working(), out);
        if (!transform) continue;
        constexpr size_t kPixels = 16;
        std::vector<uint8_t> pixels(kPixels * in.bytesPerPixel()), converted(kPixels * out.bytesPerPixel());
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
        if (bytesPerSample == 4) {
            auto* samples = reinterpret_cast<float*>(pixels.data());
            for (size_t i = 0; i < pixels.size() / 4; ++i) samples[i] = float(i % 7) / 6.0f;
        }
        transform->convert(pixels.data(), converted.data(), kPixels);
    }
    return 0;
}
