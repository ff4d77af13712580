#pragma once

namespace gw {

// Registers the groups of the global automatic chain (colour temperature, automatic
// denoise, DeJPEG, auto correct, tone, final) and their effects under their class names,
// so that layers can build them by name and archives can bring them back. Idempotent.
void GWRegisterEnhancementGroupsI();

}  // namespace gw
