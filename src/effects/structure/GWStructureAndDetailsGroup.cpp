/*
 * Builds the group's default effects anew on each call: structure, clarity and sharpen, in that
 * order.
 */
#include "effects/structure/GWStructureAndDetailsGroup.h"

#include "effects/structure/GWClarityEffect.h"
#include "effects/structure/GWSharpenEffect.h"
#include "effects/structure/GWStructureEffect.h"

namespace gw {

GWEffectArray GWStructureAndDetailsGroup::defaultEffects() {
    return {std::make_shared<GWStructureEffect>(), std::make_shared<GWClarityEffect>(),
            std::make_shared<GWSharpenEffect>()};
}

}  // namespace gw
