/*
 * Registers the skin and faces groups together with their effects in a single list, so that both
 * can be found by class name.
 */
#include "effects/GWEnhancementGroupsIII.h"

#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"
#include "effects/faces/GWFaceProcessingEyesEffect.h"
#include "effects/faces/GWFaceProcessingMouthEffect.h"
#include "effects/faces/GWFaceProcessingSHEffect.h"
#include "effects/faces/GWFaceProcessingShineEffect.h"
#include "effects/faces/GWFaceTestEffect.h"
#include "effects/faces/GWFaceTuneEffect.h"
#include "effects/faces/GWFacesGroup.h"
#include "effects/skin/GWSkinGroup.h"
#include "effects/effect_common.h"

namespace gw {

void GWRegisterEnhancementGroupsIII() {
    // Registration is tied to the initialisation of a local static, which happens on the first
    // call and is thread-safe; repeated calls therefore do not register the classes again.
    static const bool registered = [] {
        effects::registerClasses<GWSkinGroup, GWSkinDetectionEffect, GWFacesGroup, GWFaceTuneEffect, GWFaceTestEffect,
                        GWFaceProcessingSHEffect, GWFaceProcessingEyesEffect, GWFaceProcessingMouthEffect,
                        GWFaceProcessingCleanSkinEffect, GWFaceProcessingShineEffect>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
