#include "effects/colortemperature/GWColorTemperatureEffect.h"

#include <algorithm>
#include <climits>
#include <new>

#include "effects/effect_common.h"
#include "image/GWImage.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace gw {

namespace {

// Each pixel half-way to its corrected colour in one pass, rows in parallel; in and out may
// be one buffer. The alpha of out is in's.
void correctHalfWay(const CTcorrectionGains& gains, const float* in, float* out, size_t width, size_t height) {
    parallelFor(height, [&](size_t y) {
        const size_t first = y * width * 4;
        CTcorrectionRowMixed(gains, in + first, out + first, width, 0.5f);
        if (in != out)
            for (size_t i = first; i < first + width * 4; i += 4) out[i] = in[i];
    });
}

}  // namespace

void GWColorTemperatureEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                            const GWImagePtr& thumbnail, GWPreprocessor&) {
    GWImage& I = *input;
    GWImage& O = *output;
    const size_t N = effects::pixelCount(I);
    GW_REQUIRE(N <= size_t(INT_MAX), "pixel count fits the correction kernel");
    const size_t width = size_t(O.imageWidth()), height = size_t(O.imageHeight());

    if (I.rawPixels == nullptr) {
        // The estimate comes from the thumbnail; inside the comfortable band (or with nothing
        // to estimate from) the image stays as it is and no full-size pixel is touched.
        if (!thumbnail || !thumbnail->data()) return effects::copyWhenDistinct(input, output);
        const size_t analysisCount = effects::pixelCount(*thumbnail);
        GW_REQUIRE(analysisCount <= size_t(INT_MAX), "pixel count fits the correction kernel");
        const CTcorrectionGains gains = CTcorrectionEstimate(thumbnail->data(), int(analysisCount));
        if (!gains.correct) return effects::copyWhenDistinct(input, output);
        correctHalfWay(gains, I.data(), O.data(), width, height);
        return;
    }

    // The estimate reads the decoder's uncorrected pixels, widened a piece at a time.
    const uint16_t* samples = I.rawPixels.get();
    const CTcorrectionGains gains = CTcorrectionEstimateOf(N, [samples](size_t first, size_t n, float* argb) {
        widenRawSamples(samples + first * kRawSamplesPerPixel, argb, n);
    });
    if (!gains.correct && I.pixelsAreRawDecode) {
        // The decoder's finishing steps repeated on the uncorrected pixels give the decoded
        // pixels again, and the half-and-half mix of those with themselves leaves them.
        effects::copyWhenDistinct(input, output);
        O.rawPixels.reset();
        O.pixelsAreRawDecode = false;
        return;
    }

    // The work pixels are the decoder's uncorrected pixels; s keeps the pixels as they came
    // in, for the half-and-half mix.
    PixelBuffer kept;
    const float* s = I.data();
    if (&I == &O) {
        // In place the widened raw pixels take the image's place and its pixels are kept aside:
        // two full-size float buffers, as in the other case.
        PixelBuffer work = allocatePixels(N * 16);
        if (!work) throw std::bad_alloc();
        O.widenRawPixels(work.get());
        kept = O.exchangePixels(std::move(work));
        s = kept.get();
    } else {
        // The input may be a shared original: it is only read.
        I.widenRawPixels(O.data());
    }
    O.rawPixels.reset();
    O.pixelsAreRawDecode = false;

    if (gains.correct)
        parallelForRange(
            N, [&](size_t begin, size_t end) {
                CTcorrectionRow(gains, O.data() + 4 * begin, O.data() + 4 * begin, end - begin);
            },
            4096);

    // The decoder's finishing steps, repeated on the corrected pixels.
    O.reapplyRawCorrections(I.exposure);

    float* o = O.data();
    parallelFor(height, [&](size_t y) {
        for (size_t i = y * width * 4, end = i + width * 4; i < end; i += 4)
            for (size_t c = 1; c < 4; ++c) o[i + c] = s[i + c] + (o[i + c] - s[i + c]) * 0.5f;
    });
}

}  // namespace gw
