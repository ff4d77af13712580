/*
 * Groups the effect that records base ISO and noise level with the one that caches incoming
 * pixels, naming the recording one first.
 */
#pragma once
#include "effects/autodenoise/GWAutoDenoiseEffect.h"
#include "effects/autodenoise/GWAutoDenoiseParamsEffect.h"
#include "effects/effect_common.h"
#include "platform/localization.h"

namespace gw {

class GWAutoDenoiseGroup : public effects::GWGroupOf<GWAutoDenoiseParamsEffect, GWAutoDenoiseEffect> {
    GW_ENGINE_CLASS(GWAutoDenoiseGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Noise Reduction Auto"); }
};

}  // namespace gw
