#pragma once
// A small real layer for stack tests: one group that adds amount / 100 to R, G and B, then the
// final group that blends the layer over the one below through its mask.
#include "effects_test_support.h"

#include "engine/GWLayerController.h"
#include "engine/GWMask.h"

namespace fxtest {

class StackAddEffect : public GWEffect {
    GW_ENGINE_CLASS(StackAddEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override {
        return {GWParameter::parameterWithName("Add", -100, 100, 0, "StackAddEffect_add")};
    }
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr&, GWPreprocessor&) override {
        const float add = parameterValueAtIndex(0) / 100.0f;
        const size_t n = floatCount(*in);
        for (size_t i = 0; i < n; ++i) out->data()[i] = in->data()[i] + (i % 4 == 0 ? 0.0f : add);
    }
};

class StackAddGroup : public GWGroup {
    GW_ENGINE_CLASS(StackAddGroup, GWGroup)
public:
    std::string name() const override { return className(); }
    GWEffectArray defaultEffects() override { return {std::make_shared<StackAddEffect>()}; }
};

// A controller whose new layers hold the given groups (by default the add group and the final group).
inline std::shared_ptr<GWLayerController> makeStackController(std::vector<std::string> groups = {"StackAddGroup",
                                                                                                 "GWFinalGroup"}) {
    GWRegisterEnhancementGroupsI();
    auto& r = ArchiveClassRegistry::shared();
    r.registerClass<StackAddEffect>(StackAddEffect::kClassName);
    r.registerClass<StackAddGroup>(StackAddGroup::kClassName);
    auto c = std::make_shared<GWLayerController>();
    c->setLayerFactory([groups](const cam_data_t&) { return GWLayer::initWithGroups(GWLayer::makeGroups(groups)); });
    return c;
}

inline void setAdd(const GWLayerPtr& layer, float v) { layer->groups()[0]->parameters()[0]->setValue(v); }

// A mask of the size that is full (255) on the left half and empty on the right.
inline GWMaskPtr leftHalfMask(Size size) {
    auto mask = GWMask::initWithSize(size);
    const int w = int(size.width), h = int(size.height);
    ValueData bytes(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[size_t(y) * size_t(w) + size_t(x)] = x < w / 2 ? 255 : 0;
    mask->setUndoData(bytes, GWMaskBounds{0, 0, w, h});
    return mask;
}

}  // namespace fxtest
