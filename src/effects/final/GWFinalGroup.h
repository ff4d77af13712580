/*
 * Groups the final blend and opacity effect under one heading, shown to the user as the localized
 * "Overall Opacity".
 */
#pragma once
#include "effects/effect_common.h"
#include "effects/final/GWFinalEffect.h"
#include "platform/localization.h"

namespace gw {

class GWFinalGroup : public effects::GWGroupOf<GWFinalEffect> {
    GW_ENGINE_CLASS(GWFinalGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Overall Opacity"); }
};

}  // namespace gw
