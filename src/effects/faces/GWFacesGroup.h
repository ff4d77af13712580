#pragma once
// Face retouching of the recipe: seven effects that act only inside the detected faces.
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWFacesGroup : public GWGroup {
    GW_ENGINE_CLASS(GWFacesGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Faces"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
