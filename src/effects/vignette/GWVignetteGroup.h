/*
 * Declares the group that holds the vignette effect and looks up its translated name on request.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWVignetteGroup : public GWGroup {
    GW_ENGINE_CLASS(GWVignetteGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Vignette"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
