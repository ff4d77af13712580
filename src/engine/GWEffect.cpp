/*
 * Holds an effect's parameters and carries their changes up the object tree. The list is made on
 * first use and observed; a value change runs the parameterChanged hook, refreshes which
 * parameters are enabled and then tells the parent, while a drag change just updates the modifying
 * flag and passes it on. Copying and unarchiving work on the same list, so both keep the observer
 * links intact.
 */
#include "engine/GWEffect.h"

#include <cstdio>

#include "engine/GWGroup.h"
#include "image/GWImage.h"
#include "platform/large_buffer.h"

namespace gw {

GWEffect::~GWEffect() {
    // Parameters are shared and may outlive the effect, so they must not keep a pointer to it.
    for (auto& p : parameters_) p->removeObserver(this);
}

void GWEffect::parameterChanged(GWParameter&, bool* notifyParent) {
    if (notifyParent) *notifyParent = true;
}

void GWEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                            GWPreprocessor&) {
    if (!input || !output || input == output) return;
    GW_REQUIRE(input->bytesPerRow() * input->imageHeight() <= output->bytesPerRow() * output->imageHeight(),
               "output image smaller than input image");
    copyLargeBuffer(output->data(), input->data(), input->bytesPerRow() * input->imageHeight());
}

const GWParameterArray& GWEffect::parameters() const {
    if (!parametersMade_) {
        // Set before the list is built, because updateParameterState calls parameters() again and
        // would otherwise recurse without end.
        parametersMade_ = true;
        auto* self = const_cast<GWEffect*>(this);
        adoptParameters(self->defaultParameters());
        self->updateParameterState();
    }
    return parameters_;
}

void GWEffect::adoptParameters(GWParameterArray parameters) const {
    auto* self = const_cast<GWEffect*>(this);
    // The old list is released from observation before it is replaced; otherwise a parameter still
    // held elsewhere would go on reporting here.
    for (auto& p : parameters_) p->removeObserver(self);
    parameters_ = std::move(parameters);
    for (auto& p : parameters_) p->addObserver(self);
}

void GWEffect::updateParameterState() {
    auto* group = dynamic_cast<GWGroup*>(parent());
    for (auto& p : parameters()) {
        bool matters = false;
        parameterChanged(*p, &matters);
        // Enabled needs both a parameter that matters and an enabled parent group; an effect
        // without a group gets all its parameters disabled.
        p->setEnabled(matters ? (group ? group->enabled() : false) : false);
    }
}

bool GWEffect::hasChangedValues() {
    for (auto& p : parameters()) {
        // A modified parameter that the hook says does not matter is no change, so it alone does
        // not make the effect count as changed.
        if (!p->isModified()) continue;
        bool matters = false;
        parameterChanged(*p, &matters);
        if (matters) return true;
    }
    return false;
}

GWParameterPtr GWEffect::parameterWithIdentifier(const std::string& identifier) {
    for (auto& p : parameters())
        if (p->identifier() == identifier) return p;
    return nullptr;
}

float GWEffect::parameterValueAtIndex(size_t index) {
    const auto& list = parameters();
    GW_REQUIRE(index < list.size(), "parameter index out of range");
    if (dynamic_cast<const GWSepparatorParameter*>(list[index].get())) throw GWUnsupportedParameterExtraction();
    return list[index]->value();
}

void GWEffect::observeValueForKeyPath(const std::string& keyPath, GWParameter& parameter) {
    if (keyPath == kGWParameterKeyValueValue) {
        // Starts as true, so a hook that leaves the flag alone still notifies the parent.
        bool notify = true;
        parameterChanged(parameter, &notify);
        // One value can decide whether other parameters matter, so all are refreshed, and before
        // the parent hears of the change.
        updateParameterState();
        if (notify && parent()) parent()->childDidChangeState(*this, nullptr);
    } else {
        isModifying_ = parameter.modifying();
        if (parent()) parent()->childDidToggleModifying(*this);
    }
}

std::string GWEffect::description() {
    std::string text = std::string(className()) + ":{";
    for (auto& p : parameters()) {
        if (p->name().empty()) continue;
        char value[64];
        std::snprintf(value, sizeof value, "%f", p->value());
        text += "\n\t" + p->name() + " = " + value;
    }
    return text + "\n}";
}

GWEffectPtr GWEffect::copy() {
    auto effect = makeInstance();
    GWParameterArray copies;
    for (auto& p : parameters()) copies.push_back(p->copy());
    // Marks the list as made, so that the first parameters() call on the copy does not replace the
    // copied values with defaults.
    effect->parametersMade_ = true;
    effect->adoptParameters(std::move(copies));
    return effect;
}

void GWEffect::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject("_parameters", ArchiveItem::arrayOf(parameters()));
}

bool GWEffect::initWithCoder(KeyedUnarchiver& coder) {
    const auto archived = coder.decodeArrayOfObjectsOfClass<GWParameter>("_parameters");
    // Leaves before any parameter is touched, so a failed decode keeps the current values.
    if (coder.error()) return false;
    for (auto& own : parameters()) {
        GWParameterPtr twin;
        for (auto& a : archived)
            if (a->identifier() == own->identifier()) twin = a;  // the last match wins
        if (!twin) continue;
        own->setValue(twin->value());
        own->setMinValue(twin->minValue());
        own->setMaxValue(twin->maxValue());
        own->setDefaultValue(twin->defaultValue());
        auto* ownCell = dynamic_cast<GWCustomCellParameter*>(own.get());
        auto* twinCell = dynamic_cast<GWCustomCellParameter*>(twin.get());
        if (ownCell && twinCell) ownCell->updateValues(twinCell->values(), false);
    }
    updateParameterState();
    return true;
}

}  // namespace gw
