/*
 * Registers the look stages in one list that names groups and effects alike, unlike
 * GWRegisterEnhancementGroupsI, which passes group types alone.
 */
#include "effects/GWEnhancementGroupsII.h"

#include "effects/color/GWColorEffect.h"
#include "effects/color/GWColorGroup.h"
#include "effects/color/GWFoilageEnhanceEffect.h"
#include "effects/color/GWPolarizeEffect.h"
#include "effects/depth/GWDepthEffect.h"
#include "effects/depth/GWDepthGroup.h"
#include "effects/details/GWDetailsEffect.h"
#include "effects/details/GWDetailsGroup.h"
#include "effects/filter/GWHMSFilterEffect.h"
#include "effects/filter/GWHMSFilterGroup.h"
#include "effects/structure/GWClarityEffect.h"
#include "effects/structure/GWSharpenEffect.h"
#include "effects/structure/GWStructureAndDetailsGroup.h"
#include "effects/structure/GWStructureEffect.h"
#include "effects/vignette/GWVignetteEffect.h"
#include "effects/vignette/GWVignetteGroup.h"
#include "effects/effect_common.h"

namespace gw {

void GWRegisterEnhancementGroupsIIClasses() {
    // The static's initialiser does the work once, and C++ makes other threads wait until it has
    // finished, so no caller returns before the classes are registered. The bool exists to trigger
    // that initialiser; its value is not used.
    static const bool registered = [] {
        // A new effect of these stages has to be added to this list, next to its group, to be
        // registered here.
        effects::registerClasses<GWColorGroup, GWColorEffect, GWFoilageEnhanceEffect, GWPolarizeEffect,
                        GWStructureAndDetailsGroup, GWStructureEffect, GWClarityEffect, GWSharpenEffect,
                        GWDetailsGroup, GWDetailsEffect, GWDepthGroup, GWDepthEffect, GWVignetteGroup,
                        GWVignetteEffect, GWHMSFilterGroup, GWHMSFilterEffect>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
