#pragma once
#include "engine/GWGroup.h"

namespace gw {

class GWStructureAndDetailsGroup : public GWGroup {
    GW_ENGINE_CLASS(GWStructureAndDetailsGroup, GWGroup)
public:
    std::string name() const override { return "Structure"; }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
