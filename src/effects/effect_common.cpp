#include "effects/effect_common.h"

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

bool parentGroupEnabled(const GWEffect& effect) {
    const auto* group = dynamic_cast<const GWGroup*>(effect.parent());
    return group && group->enabled();
}

}  // namespace gw::effects
