/*
 * Fills the group with one newly made glow effect.
 */
#include "effects/depth/GWDepthGroup.h"

#include "effects/depth/GWDepthEffect.h"

namespace gw {

GWEffectArray GWDepthGroup::defaultEffects() { return {std::make_shared<GWDepthEffect>()}; }

}  // namespace gw
