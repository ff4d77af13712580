#pragma once
// The tone group of monochrome editing: exposure, adaptive brightness, contrasts, and the
// highlights, midtones and shadows bands. Layers hold it only when an archive names it.
#include "engine/GWEffect.h"
#include "engine/GWGroup.h"

namespace gw {

#define GW_ARCHIVE_EFFECT(Name)                                                                           \
    class Name : public GWEffect {                                                                        \
        GW_ENGINE_CLASS(Name, GWEffect)                                                                   \
    public:                                                                                               \
        GWParameterArray defaultParameters() override;                                                    \
        void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail, \
                          GWPreprocessor& preprocessor) override;

// Brightens (or, mirrored, darkens) by the local mean of a guided-filtered luma.
GW_ARCHIVE_EFFECT(GWDynBrightnessEffect)
};

// Curves the tones under a mask of the bright (highlights) or middle (midtones) band.
GW_ARCHIVE_EFFECT(GWHighlightsEffect)
    int alternateEffect() const override { return 2; }
};
GW_ARCHIVE_EFFECT(GWMidtonesEffect)
    int alternateEffect() const override { return 2; }
};

// Lifts or deepens the shadows, changing only luma.
GW_ARCHIVE_EFFECT(GWShadowsEffect)
    int alternateEffect() const override { return 1; }
};

class GWBasicTuneGroup : public GWGroup {
    GW_ENGINE_CLASS(GWBasicTuneGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
