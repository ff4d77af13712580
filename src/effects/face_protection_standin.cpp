// Weak stand-in for the preprocessor's face protection while the face masks are not in the
// engine yet: without masks there is nothing to hand back. The engine's own definition
// replaces this one at link time; delete this file once it is there.
#include "engine/GWPreprocessor.h"

namespace gw {

__attribute__((weak)) void GWPreprocessor::excludeFaces(const float*, float*, int, int, float) const {}

}  // namespace gw
