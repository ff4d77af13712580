/*
 * Declares an effect group with the localized title "Structure" that supplies its own default
 * effects.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWStructureAndDetailsGroup : public GWGroup {
    GW_ENGINE_CLASS(GWStructureAndDetailsGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Structure"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
