#pragma once
// The parameter family: one adjustable float of an effect with its range, default, name
// and identifier, plus the separators, the custom-cell parameter, and the values-list and
// super parameters that super presets store. The identifiers are the keys of presets and
// of the layer's value dictionaries; the archive keys are the preset file format.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/keyed_archive.h"
#include "platform/value.h"

namespace gw {

class GWParameter;

using GWParameterPtr = std::shared_ptr<GWParameter>;
using GWParameterArray = std::vector<GWParameterPtr>;
// Parameter identifier -> value: what a layer takes and gives, and what a values list holds.
using GWParametersValues = std::map<std::string, double>;

// Key paths delivered to parameter observers.
extern const char* const kGWParameterKeyValueValue;      // "value"
extern const char* const kGWParameterKeyValueModifying;  // "modifying"

// Stands in for key-value observation: called after the observed property changed.
class GWParameterObserver {
public:
    virtual void observeValueForKeyPath(const std::string& keyPath, GWParameter& parameter) = 0;

protected:
    ~GWParameterObserver() = default;
};

// Raised by an effect that reads its parameters by position and meets a separator.
class GWUnsupportedParameterExtraction : public std::runtime_error {
public:
    GWUnsupportedParameterExtraction()
        : std::runtime_error("Separator parameter may not be extracted!") {}
    static const char* name() { return "Unsupported parameter extraction"; }
};

struct GWRGBColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const GWRGBColor&) const = default;
    static GWRGBColor gray(double white) { return {white, white, white, 1}; }
    // From 0..255 components, alpha 1.
    static GWRGBColor bytes(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }
    // The desktop's standard named colours.
    static GWRGBColor blueColor() { return {0, 0, 1, 1}; }
    static GWRGBColor orangeColor() { return {1, 0.5, 0, 1}; }
    static GWRGBColor greenColor() { return {0, 1, 0, 1}; }
    static GWRGBColor magentaColor() { return {1, 0, 1, 1}; }
};

// A slider track's colours, left to right.
using GWGradientColors = std::vector<GWRGBColor>;

class GWParameter : public Coding, public std::enable_shared_from_this<GWParameter> {
public:
    GWParameter() = default;
    GWParameter(const std::string& name, float minValue, float maxValue, float defaultValue,
                const std::string& identifier);
    ~GWParameter() override = default;
    GWParameter(const GWParameter&) = delete;
    GWParameter& operator=(const GWParameter&) = delete;

    static GWParameterPtr parameterWithName(const std::string& name, float minValue, float maxValue,
                                            float defaultValue, const std::string& identifier);
    static GWParameterPtr parameterWithName(const std::string& name, float minValue, float maxValue,
                                            float defaultValue, const std::string& identifier,
                                            std::optional<GWGradientColors> gradientColors);
    static GWParameterPtr parameterWithName(const std::string& name, float minValue, float maxValue,
                                            float defaultValue, const std::string& identifier,
                                            std::optional<GWGradientColors> gradientColors,
                                            const std::string& pictogramImageName);

    // The archived class name.
    std::string className() const override { return "GWParameter"; }

    const std::string& name() const { return name_; }
    void updateName(const std::string& name) { name_ = name; }
    const std::string& identifier() const { return identifier_; }

    float value() const { return value_; }
    // Notifies observers of "value" only when the value really changes; never clamps.
    void setValue(float value);
    // setValue, after registering the inverse on the current undo manager (when there is one
    // and the parameter is shared, so that the action can tell whether it still lives).
    void setUndoableValue(float value);
    virtual void reset();
    virtual void resetNoUndo();
    virtual bool isModified() const { return value_ != defaultValue_; }

    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    float defaultValue() const { return defaultValue_; }
    void setMinValue(float v) { minValue_ = v; }
    void setMaxValue(float v) { maxValue_ = v; }
    void setDefaultValue(float v) { defaultValue_ = v; }

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool modifying() const { return modifying_; }
    void setModifying(bool modifying);

    const std::string& pictogramImageName() const { return pictogramImageName_; }
    void setPictogramImageName(const std::string& n) { pictogramImageName_ = n; }
    const std::optional<GWGradientColors>& gradientColors() const { return gradientColors_; }
    void setGradientColors(std::optional<GWGradientColors> c) { gradientColors_ = std::move(c); }

    bool canBeAddedToPreset() const;

    // Equal when identifier, name, minimum and maximum are; the hash covers only those too,
    // so equal parameters hash alike.
    virtual bool isEqual(const GWParameter& other) const;
    virtual uint64_t hash() const;
    // The hash that groups and presets combine: the name's hash plus
    // trunc((((min + max) + default) + value) x 10^7), so that a moved slider changes it.
    virtual uint64_t valueHash() const;
    virtual std::string description() const;

    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;
    // A new instance of the same class; observers, modifying state and gradient colours
    // are not carried over.
    GWParameterPtr copy() const;

    void addObserver(GWParameterObserver* observer);
    void removeObserver(GWParameterObserver* observer);

protected:
    // The full initialiser: fields, value = default, the two gray gradient colours.
    void initWithName(const std::string& name, float minValue, float maxValue, float defaultValue,
                      const std::string& identifier);
    virtual GWParameterPtr makeEmpty() const { return std::make_shared<GWParameter>(); }
    virtual void copyInto(GWParameter& target) const;
    void didChange(const char* keyPath);
    bool storedModified_ = false;

private:
    std::string name_;
    std::string identifier_;
    float minValue_ = 0, maxValue_ = 0, defaultValue_ = 0, value_ = 0;
    bool enabled_ = false;
    bool modifying_ = false;
    std::string pictogramImageName_;
    std::optional<GWGradientColors> gradientColors_;
    std::vector<GWParameterObserver*> observers_;
};

class GWAmountParameter : public GWParameter {
public:
    using GWParameter::GWParameter;
    std::string className() const override { return "GWAmountParameter"; }
    float finalValue() const { return finalValue_; }
    // Reported as a value change: the float value itself stays.
    void setFinalValue(float v);

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWAmountParameter>(); }
    void copyInto(GWParameter& target) const override;

private:
    float finalValue_ = 100;
};

class GWSepparatorParameter : public GWParameter {
public:
    GWSepparatorParameter() = default;
    GWSepparatorParameter(const std::string& name, bool isTab);
    static std::shared_ptr<GWSepparatorParameter> parameterWithName(const std::string& name, bool isTab);
    std::string className() const override { return "GWSepparatorParameter"; }
    bool representsTab() const { return representsTab_; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWSepparatorParameter>(); }
    void copyInto(GWParameter& target) const override;
    bool representsTab_ = false;
};

class GWPicWithTitleSeparatorParameter : public GWSepparatorParameter {
public:
    using GWSepparatorParameter::GWSepparatorParameter;
    static std::shared_ptr<GWPicWithTitleSeparatorParameter> parameterWithName(
        const std::string& name, const std::string& pictogramImageName);
    std::string className() const override { return "GWPicWithTitleSeparatorParameter"; }

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWPicWithTitleSeparatorParameter>(); }
};

// An array of values edited by a user-interface cell; the cell class is kept as its name.
class GWCustomCellParameter : public GWParameter {
public:
    GWCustomCellParameter() = default;
    static std::shared_ptr<GWCustomCellParameter> parameterWithCellClass(const std::string& cellClass,
                                                                         const ValueArray& values,
                                                                         const std::string& identifier = "");
    std::string className() const override { return "GWCustomCellParameter"; }

    ValueArray values() const;
    ValueArray defaultValues() const;
    const std::string& cellClass() const { return cellClass_; }
    // Replaces the values and reports a "value" change; ignored for a virtual parameter. With
    // prepareUndo the inverse is registered on the current undo manager.
    void updateValues(const ValueArray& values, bool prepareUndo);
    void reset() override;
    void resetNoUndo() override;
    bool isModified() const override;
    // The parameter's value hash combined with the hash of every element of values.
    uint64_t valueHash() const override;
    uint8_t* virtualParameter() const { return virtualParameter_; }
    void setVirtualParameter(uint8_t* flag) { virtualParameter_ = flag; }

    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWCustomCellParameter>(); }
    void copyInto(GWParameter& target) const override;

private:
    mutable std::mutex queue_;
    ValueArray values_;
    ValueArray defaultValues_;
    std::string cellClass_;
    uint8_t* virtualParameter_ = nullptr;
};

class GWColorParameter : public GWParameter {
public:
    using GWParameter::GWParameter;
    std::string className() const override { return "GWColorParameter"; }
    GWRGBColor representedColor() const;
    void setRepresentedColor(const GWRGBColor& c);

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWColorParameter>(); }

private:
    mutable std::mutex colorLock_;
    GWRGBColor representedColor_;
};

// Seconds since 2001-01-01 00:00 UTC formatted with "%f".
std::string uniqueIdentifierWithCurrentTimestamp();

// One set of values: parameter identifier -> value.
class GWParamsValuesListParameter : public GWParameter {
public:
    GWParamsValuesListParameter() = default;
    static std::shared_ptr<GWParamsValuesListParameter> parameterWithName(const std::string& name);
    static std::shared_ptr<GWParamsValuesListParameter> parameterWithName(const std::string& name,
                                                                          const GWParametersValues& values);
    std::string className() const override { return "GWParamsValuesListParameter"; }

    void setParametersValues(const GWParametersValues& values);
    GWParametersValues parametersValues() const;
    std::optional<double> parameterValueForParamID(const std::string& identifier) const;
    void reset() override;
    // Plain accessors of the stored dictionary.
    const GWParametersValues& parametersValuesDict() const { return parametersValuesDict_; }
    void setParametersValuesDict(const GWParametersValues& values) { parametersValuesDict_ = values; }

    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWParamsValuesListParameter>(); }
    void copyInto(GWParameter& target) const override;

private:
    mutable std::mutex queue_;
    GWParametersValues parametersValuesDict_;
};

using GWParamsValuesListPtr = std::shared_ptr<GWParamsValuesListParameter>;

// One user-facing slider of a super preset: values lists by key, active keys, default key.
class GWSuperParameter : public GWParameter {
public:
    GWSuperParameter() = default;
    static std::shared_ptr<GWSuperParameter> parameterWithName(const std::string& name);
    static std::shared_ptr<GWSuperParameter> parameterWithName(const std::string& name, float minValue,
                                                               float maxValue, float defaultValue,
                                                               const std::string& pictogramImageName);
    std::string className() const override { return "GWSuperParameter"; }

    GWParamsValuesListPtr paramsValuesListForKey(const std::string& key) const;
    void setParamsValuesList(GWParamsValuesListPtr list, const std::string& key);
    void remParamsValuesListForKey(const std::string& key);
    // All stored lists sorted by identifier.
    std::vector<GWParamsValuesListPtr> paramsValuesParameters() const;
    std::vector<std::string> activeParamsValuesParametersIdentifiers() const;
    void setActiveParamsValuesParametersIdentifiers(const std::vector<std::string>& keys);
    GWParamsValuesListPtr defaultParamsValuesParameter() const;
    std::optional<std::string> defaultParamsValuesParameterIdentifier() const;
    void setDefaultParamsValuesParameterIdentifier(std::optional<std::string> key);
    void reset() override;

    // Plain accessors of the stored dictionary and array.
    const std::map<std::string, GWParamsValuesListPtr>& paramsValuesPrametersDic() const {
        return paramsValuesPrametersDic_;
    }
    void setParamsValuesPrametersDic(std::map<std::string, GWParamsValuesListPtr> d) {
        paramsValuesPrametersDic_ = std::move(d);
    }
    const std::vector<std::string>& activeParamsValuesIds() const { return activeParamsValuesIds_; }
    void setActiveParamsValuesIds(std::vector<std::string> ids) { activeParamsValuesIds_ = std::move(ids); }

    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

protected:
    GWParameterPtr makeEmpty() const override { return std::make_shared<GWSuperParameter>(); }
    void copyInto(GWParameter& target) const override;

private:
    mutable std::mutex queue_;
    std::map<std::string, GWParamsValuesListPtr> paramsValuesPrametersDic_;
    std::vector<std::string> activeParamsValuesIds_;
    std::optional<std::string> defaultParamsValuesParameterIdentifier_;
};

}  // namespace gw
