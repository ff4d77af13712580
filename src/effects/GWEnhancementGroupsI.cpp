/*
 * Passes the group types of the automatic chain to the registry one by one, through the group form
 * of the registration helper.
 */
#include "effects/GWEnhancementGroupsI.h"

#include "effects/autocorrect/GWAutoCorrectGroup.h"
#include "effects/autodenoise/GWAutoDenoiseGroup.h"
#include "effects/colortemperature/GWColorTemperatureGroup.h"
#include "effects/dejpeg/GWDeJPEGGroup.h"
#include "effects/final/GWFinalGroup.h"
#include "effects/tone/GWToneGroup.h"

namespace gw {

void GWRegisterEnhancementGroupsI() {
    // The lambda runs while the static is initialised, so the first call registers and later calls
    // find it done.
    static const bool registered = [] {
        effects::registerGroupClass<GWColorTemperatureGroup>();
        effects::registerGroupClass<GWAutoDenoiseGroup>();
        effects::registerGroupClass<GWDeJPEGGroup>();
        effects::registerGroupClass<GWAutoCorrectGroup>();
        effects::registerGroupClass<GWToneGroup>();
        effects::registerGroupClass<GWFinalGroup>();
        return true;
    }();
    (void)registered;
}

}  // namespace gw
