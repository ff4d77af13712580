/*
 * Fills the group with one newly made detail effect.
 */
#include "effects/details/GWDetailsGroup.h"

#include "effects/details/GWDetailsEffect.h"

namespace gw {

GWEffectArray GWDetailsGroup::defaultEffects() { return {std::make_shared<GWDetailsEffect>()}; }

}  // namespace gw
