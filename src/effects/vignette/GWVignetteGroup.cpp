/*
 * Supplies the vignette group with its one effect, a fresh GWVignetteEffect per call.
 */
#include "effects/vignette/GWVignetteGroup.h"

#include "effects/vignette/GWVignetteEffect.h"

namespace gw {

GWEffectArray GWVignetteGroup::defaultEffects() { return {std::make_shared<GWVignetteEffect>()}; }

}  // namespace gw
