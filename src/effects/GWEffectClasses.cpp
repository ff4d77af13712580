/*
 * Calls the registration functions of the separate effect families in turn, so that a program
 * needs a single call to make their classes known to the archive registry.
 */
#include "effects/GWEffectClasses.h"

#include "effects/GWEnhancementGroupsArchive.h"
#include "effects/GWEnhancementGroupsI.h"
#include "effects/GWEnhancementGroupsII.h"
#include "effects/GWEnhancementGroupsIII.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"

namespace gw {

void GWRegisterEffectClasses() {
    GWRegisterEnhancementGroupsI();
    GWRegisterEnhancementGroupsIIClasses();
    GWRegisterEnhancementGroupsIII();
    GWRegisterEnhancementGroupsArchive();
    GWRegisterRawDenoiseGroups();
}

}  // namespace gw
