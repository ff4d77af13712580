/*
 * Builds the group's three effects anew on each call, so no two callers share an instance: colour,
 * then foliage, then polarize.
 */
#include "effects/color/GWColorGroup.h"

#include "effects/color/GWColorEffect.h"
#include "effects/color/GWFoilageEnhanceEffect.h"
#include "effects/color/GWPolarizeEffect.h"

namespace gw {

GWEffectArray GWColorGroup::defaultEffects() {
    return {std::make_shared<GWColorEffect>(), std::make_shared<GWFoilageEnhanceEffect>(),
            std::make_shared<GWPolarizeEffect>()};
}

}  // namespace gw
