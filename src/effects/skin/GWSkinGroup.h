#pragma once
// Skin protection: skin areas return towards the source image.
#include "effects/skin/GWSkinDetectionEffect.h"
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWSkinGroup : public GWGroup {
    GW_ENGINE_CLASS(GWSkinGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Skin"); }
    GWEffectArray defaultEffects() override { return {std::make_shared<GWSkinDetectionEffect>()}; }
};

}  // namespace gw
