/*
 * Declares a group with a localized name whose member effects come from its defaultEffects
 * override.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWColorGroup : public GWGroup {
    GW_ENGINE_CLASS(GWColorGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Color"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
