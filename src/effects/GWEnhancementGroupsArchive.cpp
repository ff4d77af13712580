/*
 * Hands the classes of archived layers to the registry in one list, groups next to the effects
 * they hold.
 */
#include "effects/GWEnhancementGroupsArchive.h"

#include "effects/archive/GWAreaEffects.h"
#include "effects/archive/GWBasicTuneGroup.h"
#include "effects/archive/GWColorExtraEffects.h"
#include "effects/archive/GWWhiteBalanceEffect.h"
#include "effects/effect_common.h"
#include "effects/structure/GWSharpenEffect.h"

namespace gw {

void GWRegisterEnhancementGroupsArchive() {
    // A local static is initialised on the first call and skipped afterwards, also when threads
    // race for that first call. GWSharpenEffect is listed in GWRegisterEnhancementGroupsIIClasses
    // too, so neither function depends on the other.
    static const bool registered = [] {
        effects::registerClasses<GWBasicTuneGroup, GWDynBrightnessEffect, GWHighlightsEffect, GWMidtonesEffect,
                                 GWShadowsEffect, GWColorContrastEffect, GWSaturationEffect, GWVibranceEffect,
                                 GWSharpenGroup, GWSharpenEffect, GWBokehAreaGroup, GWBokehAreaEffect, GWSmoothAreaGroup,
                                 GWSmoothAreaEffect, GWSoftContrastNewEffect, GWAutoHistCorrectEffect,
                                 GWWhiteBalanceGroup, GWWhiteBalanceEffect>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
