#pragma once
// One processing step with its float parameters. Concrete effects override the hooks;
// the layer decides when an effect runs (changed values, or a refused bypass).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/GWChild.h"
#include "engine/GWParameter.h"
#include "engine/GWTypes.h"

namespace gw {

class GWPreprocessor;
class GWEffect;
using GWEffectPtr = std::shared_ptr<GWEffect>;

// Gives an engine class its archived name and a plain new instance of itself.
#define GW_ENGINE_CLASS(Name, Root)                                                    \
public:                                                                                \
    static constexpr const char* kClassName = #Name;                                   \
    std::string className() const override { return kClassName; }                      \
    std::shared_ptr<Root> makeInstance() const override { return std::make_shared<Name>(); }

class GWEffect : public GWChild, public Coding, private GWParameterObserver {
public:
    GWEffect() = default;
    ~GWEffect() override;
    GWEffect(const GWEffect&) = delete;
    GWEffect& operator=(const GWEffect&) = delete;

    std::string className() const override { return "GWEffect"; }
    virtual std::shared_ptr<GWEffect> makeInstance() const { return std::make_shared<GWEffect>(); }

    // ---- hooks for subclasses
    virtual int alternateEffect() const { return 0; }
    // The parameter being dragged, or null when no drag is on: the picture is then released.
    virtual void keepAlternateImageForParameter(GWParameter*) {}
    virtual void prepareForCamData(const cam_data_t&) {}
    virtual GWParameterArray defaultParameters() { return {}; }
    // Stores whether the parameter currently matters (YES: counts as a change).
    virtual void parameterChanged(GWParameter& parameter, bool* notifyParent);
    // In place when input and output are the same image; otherwise copies input to output.
    virtual void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                              GWPreprocessor& preprocessor);
    virtual bool hasChangedValues();
    virtual int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) { return 0; }
    // NO: the effect runs even when every parameter is at its default.
    virtual bool bypassOnDefaultParametersForCamData(const cam_data_t&) { return true; }
    // Keys of the preprocessor's image cache this effect reads; a render without a reader of
    // a key neither fills nor keeps that entry.
    virtual std::vector<std::string> cachedImageKeysRead() const { return {}; }

    // ---- the parameter list, made from defaultParameters on first use and observed
    const GWParameterArray& parameters() const;
    void updateParameterState();
    GWParameterPtr parameterWithIdentifier(const std::string& identifier);
    // The value at a position; a separator there raises GWUnsupportedParameterExtraction.
    float parameterValueAtIndex(size_t index);

    const GWImagePtr& cachedImage() const { return cachedImage_; }
    void setCachedImage(GWImagePtr image) { cachedImage_ = std::move(image); }
    const GWImagePtr& alternateImage() const { return alternateImage_; }
    bool isModifying() const { return isModifying_; }

    std::string description();

    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Takes value and range of the archived parameters that match its own by identifier;
    // missing ones keep their defaults, extra ones are dropped.
    bool initWithCoder(KeyedUnarchiver& coder) override;
    // A new instance of the same class with copies of the parameters, observed; no cached
    // or alternate image, no parent.
    GWEffectPtr copy();

protected:
    void setAlternateImage(GWImagePtr image) { alternateImage_ = std::move(image); }

private:
    friend class GWGroup;
    void observeValueForKeyPath(const std::string& keyPath, GWParameter& parameter) override;
    void adoptParameters(GWParameterArray parameters) const;

    // Made lazily, also from const members such as the archive.
    mutable GWParameterArray parameters_;
    mutable bool parametersMade_ = false;
    GWImagePtr cachedImage_;
    GWImagePtr alternateImage_;
    bool isModifying_ = false;
};

}  // namespace gw
