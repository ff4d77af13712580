/*
 * Puts the levels effect and the exposure effect into one group, in that order in the template
 * arguments, under a localized name.
 */
#pragma once
#include "effects/autocorrect/GWAutoCorrectEffect.h"
#include "effects/autocorrect/GWAutoExposureCorrectEffect.h"
#include "effects/effect_common.h"
#include "platform/localization.h"

namespace gw {

class GWAutoCorrectGroup : public effects::GWGroupOf<GWAutoCorrectEffect, GWAutoExposureCorrectEffect> {
    GW_ENGINE_CLASS(GWAutoCorrectGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Auto Correct"); }
};

}  // namespace gw
