/*
 * Applies white balance to images of four floats per pixel, working on rows in parallel. Normal
 * images go to the colour-temperature kernel; RAW images first pass through gains and the camera
 * matrix in linear light, then through a gamma table in place on the output. That table is shared
 * by the RAW calls of one filter object and is built on first need, before the parallel rows read
 * it. The gray conversion uses the same row helper but no filter state.
 */
#include "engine/GWEVWBFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/RD_ColorTemperature.h"
#include "platform/parallel.h"

namespace gw {

namespace {

// Guards the pixel loops, which index both buffers with the input's dimensions; a null image or
// null data also counts as a mismatch.
bool sameSize(const GWImagePtr& a, const GWImagePtr& b) {
    return a && b && a->data() && b->data() && a->imageWidth() == b->imageWidth() &&
           a->imageHeight() == b->imageHeight();
}

// Hands fn the index of the row's first float, not a byte offset: row 2 of a 100-pixel-wide image
// starts at 800. Rows run concurrently, so fn may write just its own row.
template <class Fn>
void forEachRow(const GWImage& image, Fn&& fn) {
    const size_t w = image.imageWidth();
    parallelFor(image.imageHeight(), [&](size_t y) { fn(y * w * 4, w); });
}

}  // namespace

wb_camera_t wbCamera(const cam_data_t& record) {
    wb_camera_t camera{};
    for (int i = 0; i < 3; ++i) {
        camera.pre_mul[i] = record.pre_mul[i];
        for (int j = 0; j < 3; ++j) camera.cam_rgb[i][j] = record.cam_rgb[i][j];
    }
    return camera;
}

void GWEVWBFilter::setHistogramImage(const GWImagePtr&) { calculateRAWScale(); }

void GWEVWBFilter::calculateRAWScale() {
    // Entry i stands for the linear value i / 65535, so the table reaches about 2.0 and leaves
    // room for highlights above 1. The straight part and the power curve meet near 0.19 at
    // 0.04045.
    for (size_t i = 0; i < kGammaTableSize; ++i) {
        const float a = float(i) / 65535.0f;
        double c;
        if (a < 0.04045f)
            c = double(a) * 4.698321210196409 * 65535.0;
        else
            c = std::pow(double(a) * 1.0245905198345644 - 0.02459051983456436,
                         0.40666651537032183) *
                65536.0;
        gamma_[i] = int32_t(c);
    }
    scaleCalculated_ = true;
}

void GWEVWBFilter::filterNormalImage(const GWImagePtr& input, const GWImagePtr& output, float temperature,
                                     float tint, float) {
    if (!sameSize(input, output)) return;
    if (temperature == 6500.0f && tint == 1.0f) {
        // The output may be a spare image of the cached render: it must hold the input.
        if (input != output)
            std::memcpy(output->data(), input->data(), input->bytesPerRow() * input->imageHeight());
        return;
    }
    RDFX_ColorTemperatureF(output->data(), input->data(), int(input->imageWidth()), int(input->imageHeight()),
                           temperature, tint);
}

void GWEVWBFilter::filterRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                                  float exposure, bool highlightsRecovery) {
    filterRawImage(input, output, temperature, tint, exposure, false, highlightsRecovery);
}

// Exposure and the calculateScale flag have no effect here. highlightsRecovery arrives in
// processRawImage as keepHighlights, which turns off its clipping.
void GWEVWBFilter::filterRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                                  float, bool, bool highlightsRecovery) {
    processRawImage(input, output, temperature, tint, highlightsRecovery);
    applyRawGamma(output, output);
}

void GWEVWBFilter::processRawImage(const GWImagePtr& input, const GWImagePtr& output, float temperature, float tint,
                                   bool keepHighlights) {
    if (!sameSize(input, output)) return;
    const cam_data_t R = input->camData();
    float ref[3], mul[3], k = 1;
    const wb_camera_t camera = wbCamera(R);
    ::GetWBFromTemp(ref, nullptr, 6500, 1, float(R.rgbMax), camera);
    ::GetWBFromTemp(mul, &k, temperature, tint, float(R.rgbMax), camera);
    // Gains are relative to the balance at 6500 K and tint 1, so asking for exactly that leaves
    // the channels unscaled.
    const float gains[4] = {1, mul[0] / ref[0], mul[1] / ref[1], mul[2] / ref[2]};
    // Transposed matrix: rows[b] is what camera channel b adds to each output channel. The zero
    // first column makes output channel 0 come out as 0 instead of the input's value.
    float rows[3][4];
    for (int b = 0; b < 3; ++b) {
        rows[b][0] = 0;
        for (int i = 0; i < 3; ++i) rows[b][i + 1] = float(R.rgb_cam[i][b]);
    }
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(*input, [&](size_t offset, size_t w) {
        for (size_t x = 0; x < w; ++x) {
            const float* p = src + offset + x * 4;
            float e[4];
            for (int c = 0; c < 4; ++c) {
                e[c] = p[c] * gains[c];
                // Clipping at k before dividing by it brings all clipped channels to the same 1,
                // so blown areas start out even.
                if (!keepHighlights) e[c] = std::min(e[c], k);
                e[c] /= k;
            }
            float o[4];
            for (int c = 0; c < 4; ++c) o[c] = e[1] * rows[0][c] + e[2] * rows[1][c] + e[3] * rows[2][c];
            if (!keepHighlights) {
                const float mx = std::max({o[1], o[2], o[3]});
                if (mx > 1) {
                    // Keeps a quarter of the overshoot and scales the channels together, which
                    // preserves their ratios until the clamp: a peak of 1.4 becomes 1.1, then 1,
                    // while 1.2 beside it becomes about 0.94.
                    const float f = ((mx - 1) * 0.25f + 1) / mx;
                    for (float& v : o) v *= f;
                }
                for (float& v : o) v = std::clamp(v, 0.0f, 1.0f);
            }
            std::memcpy(dst + offset + x * 4, o, sizeof o);
        }
    });
}

void GWEVWBFilter::applyRawGamma(const GWImagePtr& input, const GWImagePtr& output) {
    if (!sameSize(input, output)) return;
    // Must happen before the rows start, because they read the table from several threads.
    if (!scaleCalculated_) calculateRAWScale();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(*input, [&](size_t offset, size_t w) {
        for (size_t x = 0; x < w; ++x) {
            const float* p = src + offset + x * 4;
            float* q = dst + offset + x * 4;
            q[0] = p[0];
            for (int c = 1; c < 4; ++c) {
                // Compared as a float first: a NaN or a huge value must not reach the conversion.
                const float v = std::isnan(p[c]) ? 0.0f : std::max(p[c], 0.0f) * 65535.0f;
                // A channel of 0.5 reads entry 32767; values from about 2.0 up, infinity included,
                // share the last entry.
                const size_t n = v >= float(kGammaTableSize - 1) ? kGammaTableSize - 1 : size_t(v);
                q[c] = float(gamma_[n]) / 65535.0f;
            }
        }
    });
}

void GWSaturationFilter::grayscaleImage(const GWImagePtr& input, const GWImagePtr& output) {
    if (!sameSize(input, output)) return;
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(*input, [&](size_t offset, size_t w) {
        for (size_t x = 0; x < w; ++x) {
            const float* p = src + offset + x * 4;
            // Rec. 601 luma weights for channels 1 to 3. Channel 0 has no weight, yet it is
            // overwritten with the gray value as well.
            const float g = (0.0f * p[0] + 0.299f * p[1]) + (0.587f * p[2] + 0.114f * p[3]);
            float* q = dst + offset + x * 4;
            q[0] = q[1] = q[2] = q[3] = g;
        }
    });
}

}  // namespace gw
