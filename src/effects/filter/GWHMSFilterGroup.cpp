/*
 * Gives the filter group its single effect, newly created per call.
 */
#include "effects/filter/GWHMSFilterGroup.h"

#include "effects/filter/GWHMSFilterEffect.h"

namespace gw {

GWEffectArray GWHMSFilterGroup::defaultEffects() { return {std::make_shared<GWHMSFilterEffect>()}; }

}  // namespace gw
