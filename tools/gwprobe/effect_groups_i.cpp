// Makes the global automatic chain's groups known to every layer the probe builds.
#include "effects/GWEnhancementGroupsI.h"

namespace {
const bool registered = (gw::GWRegisterEnhancementGroupsI(), true);
}  // namespace
