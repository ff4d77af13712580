// The skin and faces groups are built by name in every render of the probe.
#include "effects/GWEnhancementGroupsIII.h"

namespace {
const bool registered = (gw::GWRegisterEnhancementGroupsIII(), true);
}
