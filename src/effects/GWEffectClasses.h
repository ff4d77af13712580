#pragma once

namespace gw {
// Registers every group and effect the program builds with the archive class registry, so a
// layer can create its whole chain by name. Call once before building layers; idempotent.
void GWRegisterEffectClasses();
}  // namespace gw
