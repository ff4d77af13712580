/*
 * Supplies the face group with its default effects, the geometric warps first in the list.
 */
#include "effects/faces/GWFacesGroup.h"

#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"
#include "effects/faces/GWFaceProcessingEyesEffect.h"
#include "effects/faces/GWFaceProcessingMouthEffect.h"
#include "effects/faces/GWFaceProcessingSHEffect.h"
#include "effects/faces/GWFaceProcessingShineEffect.h"
#include "effects/faces/GWFaceTestEffect.h"
#include "effects/faces/GWFaceTuneEffect.h"

namespace gw {


// Every call builds new objects, so two callers never share an effect's parameter values. A
// further effect needs its include above and an entry here.
GWEffectArray GWFacesGroup::defaultEffects() {
    return {std::make_shared<GWFaceTuneEffect>(),
            std::make_shared<GWFaceTestEffect>(),
            std::make_shared<GWFaceProcessingSHEffect>(),
            std::make_shared<GWFaceProcessingEyesEffect>(),
            std::make_shared<GWFaceProcessingMouthEffect>(),
            std::make_shared<GWFaceProcessingCleanSkinEffect>(),
            std::make_shared<GWFaceProcessingShineEffect>()};
}

}  // namespace gw
