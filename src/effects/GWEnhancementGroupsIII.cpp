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
#include "platform/keyed_archive.h"

namespace gw {

namespace {
template <class... Classes>
void registerClasses() {
    auto& registry = ArchiveClassRegistry::shared();
    (registry.registerClass<Classes>(Classes::kClassName), ...);
}
}  // namespace

void GWRegisterEnhancementGroupsIII() {
    static const bool registered = [] {
        registerClasses<GWSkinGroup, GWSkinDetectionEffect, GWFacesGroup, GWFaceTuneEffect, GWFaceTestEffect,
                        GWFaceProcessingSHEffect, GWFaceProcessingEyesEffect, GWFaceProcessingMouthEffect,
                        GWFaceProcessingCleanSkinEffect, GWFaceProcessingShineEffect>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
