#pragma once
// Small synthetic images and a configured preprocessor for running one effect or a layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/GWEnhancementGroupsI.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace fxtest {
using namespace gw;

// A width x height image whose pixel (x, y) is fill(x, y, argb).
inline GWImagePtr makeImage(int width, int height, const std::function<void(int, int, float*)>& fill) {
    auto* buffer = static_cast<float*>(std::malloc(size_t(width) * size_t(height) * 16));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fill(x, y, buffer + (size_t(y) * size_t(width) + size_t(x)) * 4);
    return GWImage::initWithBuffer(buffer, width, height);
}

inline GWImagePtr makeFlat(int width, int height, float a, float r, float g, float b) {
    return makeImage(width, height, [=](int, int, float* p) { p[0] = a, p[1] = r, p[2] = g, p[3] = b; });
}

inline size_t floatCount(const GWImage& image) { return size_t(image.imageWidth()) * size_t(image.imageHeight()) * 4; }

inline std::vector<float> pixels(const GWImage& image) {
    return std::vector<float>(image.data(), image.data() + floatCount(image));
}

// A preprocessor for an uncropped photo of the image's size, the image itself as blend image.
inline void configure(GWPreprocessor& preprocessor, const GWImagePtr& image, GWImagePtr blend = nullptr) {
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    preprocessor.setImage(image, blend ? blend : image, size, Rect{{0, 0}, size}, neutralCamData(), {});
}

// Finds the effect of a class in a group made by its class name.
template <class Effect>
std::shared_ptr<Effect> effectIn(const GWGroupPtr& group) {
    for (auto& e : group->effects())
        if (auto typed = std::dynamic_pointer_cast<Effect>(e)) return typed;
    return nullptr;
}

inline GWGroupPtr makeGroup(const std::string& className) {
    GWRegisterEnhancementGroupsI();
    auto groups = GWLayer::makeGroups({className});
    return groups.empty() ? nullptr : groups.front();
}

inline void setValue(const GWGroupPtr& group, const std::string& identifier, float value) {
    for (auto& p : group->parameters())
        if (p->identifier() == identifier) return p->setValue(value);
    ADD_FAILURE() << "no parameter " << identifier;
}

// Runs one effect in place on a copy of the image, as the layer does.
inline GWImagePtr runInPlace(GWEffect& effect, const GWImagePtr& image, GWPreprocessor& preprocessor,
                             const GWImagePtr& thumbnail = nullptr) {
    auto work = image->copy();
    effect.processImage(work, work, thumbnail, preprocessor);
    return work;
}

}  // namespace fxtest
