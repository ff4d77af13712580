/*
 * Declares the group for the detail effect, with a title looked up by key.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWDetailsGroup : public GWGroup {
    GW_ENGINE_CLASS(GWDetailsGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Details"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
