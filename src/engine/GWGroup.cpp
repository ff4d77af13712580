/*
 * Holds an ordered list of effects and a flat list of their parameters, both built on first use,
 * and treats them as one unit. The effects come from the subclass's defaults unless copy() or
 * initWithCoder() supplies them, and adoptEffects() makes the group their parent. Change reports
 * from a child arrive here and go on to the group's own parent when that is a GWGroupDelegate.
 * Resetting, hashing and the tab test walk the flat list, while the decision to process asks the
 * effects themselves.
 */
#include "engine/GWGroup.h"

#include <functional>

#include "engine/GWUndoManager.h"


namespace gw {

// Effects held elsewhere can outlive the group; one that now has another parent keeps it.
GWGroup::~GWGroup() {
    for (auto& e : effects_)
        if (e->parent() == this) e->setParent(nullptr);
}

const GWEffectArray& GWGroup::effects() const {
    if (!effectsMade_) {
        effectsMade_ = true;
        adoptEffects(const_cast<GWGroup*>(this)->defaultEffects());
    }
    return effects_;
}

// Leaves parameters_ untouched, so a list has to be adopted before parameters() is first called.
void GWGroup::adoptEffects(GWEffectArray effects) const {
    effects_ = std::move(effects);
    for (auto& e : effects_) e->setParent(const_cast<GWGroup*>(this));
}

const GWParameterArray& GWGroup::parameters() {
    if (!parametersMade_) {
        parametersMade_ = true;
        for (auto& e : effects())
            for (auto& p : e->parameters()) parameters_.push_back(p);
    }
    return parameters_;
}

void GWGroup::setEnabled(bool enabled, bool prepareUndo) {
    if (enabled == enabled_) return;
    if (prepareUndo) {
        std::weak_ptr<GWGroup> weak = weak_from_this();
        // A group that no shared_ptr owns has an expired weak pointer and gets no undo step.
        if (!weak.expired())
            GWUndoManager::registerWithCurrent([weak, old = enabled_] {
                if (auto self = weak.lock()) self->setEnabled(old, true);
            });
    }
    // Set before the delegate is told, so a delegate that reads enabled() sees the new value.
    enabled_ = enabled;
    if (auto* delegate = dynamic_cast<GWGroupDelegate*>(parent())) delegate->groupDidToggleEnabled(*this, enabled);
    for (auto& e : effects()) e->updateParameterState();
}

bool GWGroup::hasTabs() {
    for (auto& p : parameters()) {
        auto* separator = dynamic_cast<const GWSepparatorParameter*>(p.get());
        if (separator && separator->representsTab()) return true;
    }
    return false;
}

// An effect that refuses bypass makes the group run even when it is disabled; changed values count
// only while it is enabled. With enabled_ false, a changed effect that accepts bypass gives false,
// and one that refuses gives true.
bool GWGroup::needsProcessingForData(const cam_data_t& camData) {
    bool anyRefusesBypass = false;
    bool anyChanged = false;
    // Every effect is asked both questions, without stopping early.
    for (auto& e : effects()) {
        const bool changed = e->hasChangedValues();
        const bool bypass = e->bypassOnDefaultParametersForCamData(camData);
        anyChanged = anyChanged || changed;
        anyRefusesBypass = anyRefusesBypass || !bypass;
    }
    if (anyRefusesBypass) return true;
    if (anyChanged) return enabled_;
    return false;
}

// True when at least one parameter that was actually reset can belong to a preset.
bool GWGroup::resetParametersToDefault() {
    bool presettable = false;
    for (auto& p : parameters()) {
        if (!p->isModified()) continue;
        p->reset();
        presettable = presettable || p->canBeAddedToPreset();
    }
    return presettable;
}

void GWGroup::applyPresetParameter(const GWParameter& preset, GWParameter& target, bool prepareUndo) {
    auto* cellTarget = dynamic_cast<GWCustomCellParameter*>(&target);
    if (cellTarget) {
        auto* cellPreset = dynamic_cast<const GWCustomCellParameter*>(&preset);
        // A preset of another kind clears the cell's values by passing an empty array.
        cellTarget->updateValues(cellPreset ? cellPreset->values() : ValueArray{}, prepareUndo);
        return;
    }
    if (prepareUndo)
        target.setUndoableValue(preset.value());
    else
        target.setValue(preset.value());
}

// XOR makes the result independent of parameter order. std::hash is only stable within one run, so
// the value is not fit for storage.
uint64_t GWGroup::hash() {
    uint64_t h = std::hash<std::string>{}(name());
    for (auto& p : parameters()) h ^= p->valueHash();
    return h;
}

int64_t GWGroup::indexOfEffect(const GWChild& effect) {
    const auto& list = effects();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == &effect) return static_cast<int64_t>(i);
    return -1;
}

void GWGroup::childDidChangeState(GWChild& child, const ValueDictionary*) {
    auto* delegate = dynamic_cast<GWGroupDelegate*>(parent());
    // Matched by address; a child outside the list gives -1 and is not reported.
    const int64_t index = indexOfEffect(child);
    if (delegate && index >= 0) delegate->groupDidChangeEffectAtIndex(*this, index);
}

void GWGroup::childDidToggleModifying(GWChild& child) {
    auto* delegate = dynamic_cast<GWGroupDelegate*>(parent());
    auto* effect = dynamic_cast<GWEffect*>(&child);
    if (delegate && effect) delegate->groupEffectDidChangeModifyingState(*this, *effect);
}

GWGroupPtr GWGroup::copy() {
    auto group = makeInstance();
    group->enabled_ = enabled_;
    GWEffectArray copies;
    for (auto& e : effects()) copies.push_back(e->copy());
    // Keeps effects() from replacing the copies with defaults.
    group->effectsMade_ = true;
    group->adoptEffects(std::move(copies));
    return group;
}

void GWGroup::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeBool("_enabled", enabled_);
    coder.encodeObject("_effects", ArchiveItem::arrayOf(effects()));
}

bool GWGroup::initWithCoder(KeyedUnarchiver& coder) {
    enabled_ = coder.decodeBool("_enabled");
    if (coder.containsValueForKey("_effects")) {
        auto decoded = coder.decodeArrayOfObjectsOfClass<GWEffect>("_effects");
        // Checked before adopting, so a failed decode leaves the effects as they were.
        if (coder.error()) return false;
        effectsMade_ = true;
        adoptEffects(std::move(decoded));
    }
    for (auto& e : effects()) e->updateParameterState();
    return !coder.error();
}

}  // namespace gw
