#pragma once
// An ordered list of effects with an enabled flag; the layer runs the groups in order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/GWEffect.h"

namespace gw {

class GWGroup;
using GWGroupPtr = std::shared_ptr<GWGroup>;
using GWEffectArray = std::vector<GWEffectPtr>;

class GWGroup : public GWChild, public GWChildDelegate, public Coding, public std::enable_shared_from_this<GWGroup> {
public:
    GWGroup() = default;
    ~GWGroup() override;
    GWGroup(const GWGroup&) = delete;
    GWGroup& operator=(const GWGroup&) = delete;

    virtual std::shared_ptr<GWGroup> makeInstance() const = 0;
    // The localisation key of the display name.
    virtual std::string name() const = 0;
    // New effects in processing order.
    virtual GWEffectArray defaultEffects() = 0;
    virtual GWParameterPtr presetParameterWithParameter(const GWParameterPtr& parameter) { return parameter; }

    std::string identifier() const { return className(); }
    const GWEffectArray& effects() const;
    // All effects' parameters in effect order, fixed at first use.
    const GWParameterArray& parameters();

    bool enabled() const { return enabled_; }
    // Registers the inverse on the current undo manager (when the group is shared).
    void setEnabled(bool enabled) { setEnabled(enabled, true); }
    // Without undo for the twins and copies that mirror a group the user toggled.
    void setEnabled(bool enabled, bool prepareUndo);
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }
    bool hasTabs();

    bool needsProcessingForData(const cam_data_t& camData);
    bool resetParametersToDefault();
    // Sets the target from a parameter in the form presetParameterWithParameter gives.
    virtual void applyPresetParameter(const GWParameter& preset, GWParameter& target, bool prepareUndo);
    uint64_t hash();

    void childDidChangeState(GWChild& child, const ValueDictionary* info) override;
    void childDidToggleModifying(GWChild& child) override;

    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;
    // Same class and enabled flag, deep copies of the effects; no parent.
    GWGroupPtr copy();

private:
    void adoptEffects(GWEffectArray effects) const;
    int64_t indexOfEffect(const GWChild& effect);

    mutable GWEffectArray effects_;
    mutable bool effectsMade_ = false;
    GWParameterArray parameters_;
    bool parametersMade_ = false;
    bool enabled_ = true;
    bool expanded_ = true;
};

}  // namespace gw
