/*
 * Declares the group for the glow effect, with a title looked up by key.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWDepthGroup : public GWGroup {
    GW_ENGINE_CLASS(GWDepthGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Image Radiance"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
