/*
 * Holds the white-balance effect as the only default member of its own group, with a title looked
 * up by key.
 */
#pragma once
#include "effects/colortemperature/GWColorTemperatureEffect.h"
#include "effects/effect_common.h"
#include "platform/localization.h"

namespace gw {

class GWColorTemperatureGroup : public effects::GWGroupOf<GWColorTemperatureEffect> {
    GW_ENGINE_CLASS(GWColorTemperatureGroup, GWGroup)
public:
    std::string name() const override { return localizedString("ColorTemperature"); }
};

}  // namespace gw
