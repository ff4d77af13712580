/*
 * Gathers the seven tone effects into one group by handing their types to the effects::GWGroupOf
 * template, and gives that group a translated name. The smoothstep curve declared beside it is
 * defined in smoothstep.cpp, so code that needs the curve pulls in these effects' headers too.
 */
#pragma once
#include "effects/effect_common.h"
#include "effects/tone/GWContrastEffect.h"
#include "effects/tone/GWExposureEffect.h"
#include "effects/tone/GWHighlightsRecEffect.h"
#include "effects/tone/GWSmartToneEffect.h"
#include "effects/tone/GWSoftContrast1Effect.h"
#include "effects/tone/GWSoftContrastEffect.h"
#include "effects/tone/GWTonalMapEffect.h"
#include "platform/localization.h"

namespace gw {

class GWToneGroup : public effects::GWGroupOf<GWExposureEffect, GWContrastEffect, GWSmartToneEffect,
                                              GWSoftContrastEffect, GWTonalMapEffect, GWSoftContrast1Effect,
                                              GWHighlightsRecEffect> {
    GW_ENGINE_CLASS(GWToneGroup, GWGroup)
public:
    std::string name() const override { return localizedString("Tone"); }
};

// u * u * (3 - 2 u) with u = (x - edge0) / (edge1 - edge0) clamped to 0..1.
float smoothstep(float edge0, float edge1, float x);

}  // namespace gw
