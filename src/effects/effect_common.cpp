#include "effects/effect_common.h"

#include <cstring>

#include "platform/localization.h"

namespace gw::effects {

GWParameterArray makeParameters(std::initializer_list<ParameterRow> rows) {
    GWParameterArray list;
    for (const auto& row : rows) {
        switch (row.kind) {
            case ParameterRow::kSeparator:
                list.push_back(GWSepparatorParameter::parameterWithName(*row.name ? localizedString(row.name) : "", false));
                break;
            case ParameterRow::kLiteralSeparator:
                list.push_back(GWSepparatorParameter::parameterWithName(row.name, false));
                break;
            case ParameterRow::kLocalized:
                list.push_back(GWParameter::parameterWithName(localizedString(row.name), row.minValue, row.maxValue,
                                                              row.defaultValue, row.identifier));
                break;
            case ParameterRow::kLiteral:
                list.push_back(GWParameter::parameterWithName(row.name, row.minValue, row.maxValue, row.defaultValue,
                                                              row.identifier));
                break;
        }
    }
    return list;
}

float sizeScale(const GWPreprocessor& preprocessor) {
    const double cropWidth = preprocessor.cropRect().size.width;
    if (!(cropWidth > 0)) return 1.0f;
    return float(preprocessor.originalSize().width / cropWidth);
}

void copyPixels(const GWImage& from, GWImage& to) {
    if (&from == &to || from.data() == to.data()) return;
    GW_REQUIRE(from.imageWidth() == to.imageWidth() && from.imageHeight() == to.imageHeight(),
               "input and output of one size");
    std::memcpy(to.data(), from.data(), pixelCount(from) * 16);
}

bool parentGroupEnabled(const GWEffect& effect) {
    const auto* group = dynamic_cast<const GWGroup*>(effect.parent());
    return group && group->enabled();
}

}  // namespace gw::effects
