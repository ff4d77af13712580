#include "effects/faces/face_effect_support.h"

#include <algorithm>
#include <cstring>

#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw::faceeffects {

GWParameterArray makeParameters(std::initializer_list<Row> rows) {
    GWParameterArray parameters;
    for (const Row& row : rows) {
        if (!row.identifier) {
            parameters.push_back(GWSepparatorParameter::parameterWithName(row.key, false));
            continue;
        }
        const std::string name = row.literalName ? std::string(row.key) : localizedString(row.key);
        parameters.push_back(
            GWParameter::parameterWithName(name, row.minValue, row.maxValue, row.defaultValue, row.identifier));
    }
    return parameters;
}

Frame::Frame(const GWImage& image, const GWPreprocessor& preprocessor)
    : w(int(image.imageWidth())),
      h(int(image.imageHeight())),
      count(size_t(image.imageWidth()) * size_t(image.imageHeight())),
      crop(preprocessor.cropRect()),
      org(preprocessor.originalSize()),
      maskSize{double(image.imageWidth()), double(image.imageHeight())} {
    const double cropWidth = preprocessor.cropRect().size.width;
    s = cropWidth > 0 ? float(preprocessor.originalSize().width / cropWidth) : 1.0f;
}

bool beginRetouch(const GWImagePtr& input, const GWImagePtr& output, const GWPreprocessor& preprocessor) {
    if (input->data() != output->data())
        std::memcpy(output->data(), input->data(), size_t(input->imageWidth()) * size_t(input->imageHeight()) * 16);
    return !preprocessor.faces().empty();
}

grfx::Plane zeroPlane(const Frame& frame) {
    grfx::Plane plane(frame.w, frame.h);
    std::fill(plane.data(), plane.data() + frame.count, 0.0f);
    return plane;
}

grfx::AlignedImage copyOf(const GWImage& image) {
    grfx::AlignedImage copy(int64_t(image.imageWidth()), int64_t(image.imageHeight()));
    std::memcpy(copy.data(), image.data(), copy.floatCount() * sizeof(float));
    return copy;
}

void blendThroughMask(const float* base, const float* target, float* dst, const float* mask, float amount,
                      const Frame& frame) {
    const size_t w = size_t(frame.w);
    parallelFor(size_t(frame.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float m = amount * mask[i];
            if (m == 0.0f) {
                // Outside every mask the base stays bit for bit.
                std::memcpy(dst + i * 4 + 1, base + i * 4 + 1, 12);
                continue;
            }
            for (size_t c = 1; c < 4; ++c)
                dst[i * 4 + c] = base[i * 4 + c] + (target[i * 4 + c] - base[i * 4 + c]) * m;
        }
    });
}

float maskedMeanLuminance(const float* argb, const float* mask, const Frame& frame) {
    double sum = 0, weight = 0;
    for (size_t i = 0; i < frame.count; ++i) {
        if (mask[i] == 0.0f) continue;
        const float* p = argb + i * 4;
        sum += double((p[1] + p[2] + p[3]) / 3.0f * mask[i]);
        weight += double(mask[i]);
    }
    return float(weight != 0.0 ? sum / weight : sum);
}

YCbCrPlanes splitPlanes(const float* argb, const Frame& frame) {
    YCbCrPlanes planes{grfx::Plane(frame.w, frame.h), grfx::Plane(frame.w, frame.h), grfx::Plane(frame.w, frame.h)};
    const size_t w = size_t(frame.w);
    parallelFor(size_t(frame.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i)
            splitYCbCr(argb + i * 4, planes.Y.data()[i], planes.Cb.data()[i], planes.Cr.data()[i]);
    });
    return planes;
}

}  // namespace gw::faceeffects
