#pragma once
#include "engine/GWGroup.h"

namespace gw {

class GWDetailsGroup : public GWGroup {
    GW_ENGINE_CLASS(GWDetailsGroup, GWGroup)
public:
    std::string name() const override { return "Details"; }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
