#pragma once
// The look stages after the faces: colour, structure, details, depth, vignette and filter.

namespace gw {

// Registers these groups and their effects with the archive class registry under their
// class names (once; later calls do nothing). The layer builds groups by those names.
void GWRegisterEnhancementGroupsIIClasses();

}  // namespace gw
