#pragma once
// What the effects of every group share beside the pixel pieces of effect_pixels.h:
// parameter tables written row by row, per-pixel loops, and groups as lists of effects.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/GWEffect.h"
#include "engine/GWGroup.h"
#include "effects/effect_pixels.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"
#include "platform/error.h"
#include "platform/keyed_archive.h"
#include "platform/parallel.h"

namespace gw::effects {

// One row of an effect's parameter table. A value row's display name is looked up in the
// localisation tables unless it is marked literal; a separator row has no identifier.
struct ParameterRow {
    enum Kind { kLocalized, kLiteral, kSeparator, kLiteralSeparator };
    const char* identifier;
    const char* name;
    float minValue, maxValue, defaultValue;
    Kind kind = kLocalized;
    // Replaces the two grays of the slider's track when given.
    GWGradientColors (*gradient)() = nullptr;
};
constexpr ParameterRow literal(const char* identifier, const char* name, float lo, float hi, float def) {
    return {identifier, name, lo, hi, def, ParameterRow::kLiteral};
}
constexpr ParameterRow separator(const char* name) { return {"", name, 0, 0, 0, ParameterRow::kSeparator}; }
constexpr ParameterRow literalSeparator(const char* name) {
    return {"", name, 0, 0, 0, ParameterRow::kLiteralSeparator};
}
GWParameterArray makeParameters(std::initializer_list<ParameterRow> rows);
// The track of the saturation and vibrance sliders: six colours from dark gray to red.
GWGradientColors colorSliderGradient();

inline size_t pixelCount(const GWImage& image) { return size_t(image.imageWidth()) * size_t(image.imageHeight()); }
// Every pixel, rows in parallel; fn(src, dst) sees one
// ARGB pixel of the input and of the output (they may be the same memory).
template <class Fn>
void forEachPixel(const GWImage& input, GWImage& output, Fn&& fn) {
    GW_REQUIRE(input.imageWidth() == output.imageWidth() && input.imageHeight() == output.imageHeight(),
               "input and output of one size");
    const size_t width = size_t(input.imageWidth());
    const float* src = input.data();
    float* dst = output.data();
    parallelFor(size_t(input.imageHeight()), [&](size_t y) {
        for (size_t i = y * width, end = i + width; i < end; ++i) fn(src + i * 4, dst + i * 4);
    });
}

// The smart-tone estimates' inputs: the largest amount the untouched source (the blend image
// when it has the input's size, else source itself) allows, and the estimation image (the
// thumbnail when given, else the input) reduced to at most 512 x 512.
float smartToneMaxTrusted(const GWImage& input, const float* source, const GWPreprocessor& preprocessor);
grfx::AlignedImage smartToneEstimationImage(const GWImagePtr& input, const GWImagePtr& thumbnail);

// Whether the effect's group is switched on (an effect outside a group counts as off).
bool parentGroupEnabled(const GWEffect& effect);

// A group made of new instances of its effect classes, in order.
template <class... Effects>
class GWGroupOf : public GWGroup {
public:
    GWEffectArray defaultEffects() override { return {std::make_shared<Effects>()...}; }
};

// Registers a group class and every effect class it holds under their class names.
// Registers each class under its class name.
template <class... Classes>
void registerClasses() {
    auto& registry = ArchiveClassRegistry::shared();
    (registry.registerClass<Classes>(Classes::kClassName), ...);
}

template <class Group>
void registerGroupClass() {
    auto& registry = ArchiveClassRegistry::shared();
    registry.registerClass<Group>(Group::kClassName);
    Group prototype;
    for (const auto& effect : prototype.effects()) {
        std::shared_ptr<GWEffect> maker = effect;
        registry.registerClass(effect->className(), [maker] { return std::shared_ptr<Coding>(maker->makeInstance()); });
    }
}

}  // namespace gw::effects

