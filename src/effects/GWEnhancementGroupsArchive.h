#pragma once

namespace gw {

// Registers the groups and effects that only archived layers name (basic tune, bokeh and
// smooth area, white balance, micro sharpness, the extra colour effects, the histogram auto
// exposure) with the archive class registry under their class names. Idempotent.
void GWRegisterEnhancementGroupsArchive();

}  // namespace gw
