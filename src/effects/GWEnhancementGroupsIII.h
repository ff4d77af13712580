#pragma once

namespace gw {

// Registers the skin and faces groups and their effects with the archive class registry
// under their class names, so that layers can build them by name. Idempotent.
void GWRegisterEnhancementGroupsIII();

}  // namespace gw
