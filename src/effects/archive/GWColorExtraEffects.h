#pragma once
// Colour effects no built group lists except the basic tune group's colour contrast.
#include "effects/archive/GWBasicTuneGroup.h"

namespace gw {

// Contrast in three tonal zones, keeping the input's hue and value.
GW_ARCHIVE_EFFECT(GWColorContrastEffect)
};
// Scales every channel's distance from the pixel's luma (0 .. 2).
GW_ARCHIVE_EFFECT(GWSaturationEffect)
};
// Raises the saturation of muted colours, sparing skin-red hues.
GW_ARCHIVE_EFFECT(GWVibranceEffect)
};

class GWSharpenGroup : public GWGroup {
    GW_ENGINE_CLASS(GWSharpenGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
