#pragma once
// The engine's object tree: a layer owns groups, a group owns effects. Changes travel
// upwards through these delegate interfaces; a child's parent is a non-owning pointer
// that the owner clears before it goes away.
#include <cstdint>

#include "platform/value.h"

namespace gw {

class GWChild;
class GWEffect;
class GWGroup;

class GWChildDelegate {
public:
    // A child changed something that affects rendering (info may be null).
    virtual void childDidChangeState(GWChild& child, const ValueDictionary* info) = 0;
    // A child's modifying state changed (a slider is being dragged).
    virtual void childDidToggleModifying(GWChild& child) = 0;

protected:
    ~GWChildDelegate() = default;
};

class GWGroupDelegate : public GWChildDelegate {
public:
    virtual void groupDidToggleEnabled(GWGroup& group, bool enabled) = 0;
    virtual void groupDidChangeEffectAtIndex(GWGroup& group, int64_t index) = 0;
    virtual void groupEffectDidChangeModifyingState(GWGroup& group, GWEffect& effect) = 0;

protected:
    ~GWGroupDelegate() = default;
};

class GWChild {
public:
    virtual ~GWChild() = default;
    GWChildDelegate* parent() const { return parent_; }
    void setParent(GWChildDelegate* parent) { parent_ = parent; }

private:
    GWChildDelegate* parent_ = nullptr;
};

}  // namespace gw
