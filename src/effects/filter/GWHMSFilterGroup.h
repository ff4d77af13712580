/*
 * Declares an effect group with a localized display name and its own default effect list.
 */
#pragma once
#include "engine/GWGroup.h"
#include "platform/localization.h"

namespace gw {

class GWHMSFilterGroup : public GWGroup {
    GW_ENGINE_CLASS(GWHMSFilterGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Filter"); }
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
