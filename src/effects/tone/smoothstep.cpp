/*
 * Turns x into a smooth 0..1 ramp; halfway between the edges gives 0.5.
 */
#include <algorithm>

#include "effects/tone/GWToneGroup.h"

namespace gw {

float smoothstep(float edge0, float edge1, float x) {
    const float u = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

}  // namespace gw
