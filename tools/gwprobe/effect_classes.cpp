// Makes every group of the chain known to the layers the probe builds.
#include "effects/GWEffectClasses.h"

namespace {
const bool registered = (gw::GWRegisterEffectClasses(), true);
}  // namespace
