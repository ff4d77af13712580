#pragma once
// Smoothing of large uniform areas (bokeh area, smooth area), the guided-filter soft contrast
// and the histogram auto exposure: effects that enter a layer only from an archive.
#include "effects/archive/GWBasicTuneGroup.h"

namespace gw {

GW_ARCHIVE_EFFECT(GWBokehAreaEffect)
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
};

GW_ARCHIVE_EFFECT(GWSmoothAreaEffect)
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
};

GW_ARCHIVE_EFFECT(GWSoftContrastNewEffect)
};

GW_ARCHIVE_EFFECT(GWAutoHistCorrectEffect)
};

class GWBokehAreaGroup : public GWGroup {
    GW_ENGINE_CLASS(GWBokehAreaGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

class GWSmoothAreaGroup : public GWGroup {
    GW_ENGINE_CLASS(GWSmoothAreaGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
};

}  // namespace gw
