/*
 * Groups the fast colour denoise effect and the JPEG effect, created in that order, under one
 * title looked up by key.
 */
#pragma once
#include "effects/dejpeg/GWDeJPEGEffect.h"
#include "effects/dejpeg/GWFastColorDenoiseEffect.h"
#include "effects/effect_common.h"
#include "platform/localization.h"

namespace gw {

class GWDeJPEGGroup : public effects::GWGroupOf<GWFastColorDenoiseEffect, GWDeJPEGEffect> {
    GW_ENGINE_CLASS(GWDeJPEGGroup, GWGroup)
public:
    std::string name() const override { return localizedString("DeJPEG"); }
};

}  // namespace gw
