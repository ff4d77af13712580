// Archive form of the parameter family: these keys are the super-preset file format.
#include "engine/GWParameter.h"

namespace gw {

namespace {
// The initWithCoder methods end on this check, after assigning their fields, so a false result
// does not mean that the object kept its former state.
bool ok(const KeyedUnarchiver& coder) { return !coder.error().has_value(); }

GWError wrongType(const std::string& key) {
    return GWError{kGWKeyedArchiveErrorDomain, kGWKeyedArchiveErrorWrongType, "wrong type for key " + key};
}

// An array value, or absent; anything else rejects the archive.
ValueArray decodeArrayValue(KeyedUnarchiver& coder, const std::string& key) {
    if (!coder.containsValueForKey(key)) return {};
    Value v = coder.decodeValue(key);
    if (!v.isArray()) {
        // An error that is already on record stays, so the first cause is reported and not the
        // wrong type that may follow from it.
        if (ok(coder)) coder.failWithError(wrongType(key));
        return {};
    }
    return *v.array();
}
}  // namespace

void GWParameter::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeString("_identifier", identifier_);
    coder.encodeString("_name", name_);
    coder.encodeFloat("_minValue", minValue_);
    coder.encodeFloat("_maxValue", maxValue_);
    coder.encodeFloat("_value", value_);
    coder.encodeFloat("_defaultValue", defaultValue_);
    if (!pictogramImageName_.empty()) coder.encodeString("_pictogramImageName", pictogramImageName_);
}

bool GWParameter::initWithCoder(KeyedUnarchiver& coder) {
    identifier_ = coder.decodeString("_identifier");
    name_ = coder.decodeString("_name");
    minValue_ = coder.decodeFloat("_minValue");
    maxValue_ = coder.decodeFloat("_maxValue");
    value_ = coder.decodeFloat("_value");
    defaultValue_ = coder.decodeFloat("_defaultValue");
    pictogramImageName_ = coder.decodeString("_pictogramImageName");
    return ok(coder);
}

void GWSepparatorParameter::encodeWithCoder(KeyedArchiver& coder) const {
    GWParameter::encodeWithCoder(coder);
    coder.encodeBool("_representsTab", representsTab_);
}

bool GWSepparatorParameter::initWithCoder(KeyedUnarchiver& coder) {
    GWParameter::initWithCoder(coder);
    representsTab_ = coder.decodeBool("_representsTab");
    return ok(coder);
}

void GWCustomCellParameter::encodeWithCoder(KeyedArchiver& coder) const {
    // A virtual parameter leaves no trace: not even the base keys are written, so this check has
    // to come before the base call.
    if (virtualParameter_) return;
    GWParameter::encodeWithCoder(coder);
    std::lock_guard lock(queue_);
    coder.encodeObject("_values", ArchiveItem(Value(values_)));
    coder.encodeObject("_defaultValues", ArchiveItem(Value(defaultValues_)));
    coder.encodeString("_cellClass", cellClass_);
}

bool GWCustomCellParameter::initWithCoder(KeyedUnarchiver& coder) {
    GWParameter::initWithCoder(coder);
    // Decoding goes into locals first, so the lock below is held just for the moves, and other
    // holders of it see values, defaults, class name and flag change together.
    ValueArray values = decodeArrayValue(coder, "_values");
    ValueArray defaults = decodeArrayValue(coder, "_defaultValues");
    // The cell class stays a name: the user interface resolves it, decoding never does.
    std::string cellClass = coder.decodeString("_cellClass");
    std::lock_guard lock(queue_);
    values_ = std::move(values);
    defaultValues_ = std::move(defaults);
    cellClass_ = std::move(cellClass);
    // Not archived but derived: values {1, 3} against defaults {1, 2} give true, equal arrays give
    // false, and so do two absent keys, as both arrays are then empty.
    storedModified_ = values_ != defaultValues_;
    return ok(coder);
}

void GWParamsValuesListParameter::encodeWithCoder(KeyedArchiver& coder) const {
    GWParameter::encodeWithCoder(coder);
    ValueDictionary dict;
    {
        // The copy is made under the lock and encoded after its release, so the coder works on a
        // snapshot.
        std::lock_guard lock(queue_);
        for (const auto& [id, v] : parametersValuesDict_) dict[id] = Value(v);
    }
    coder.encodeObject("_parametersValuesDict", ArchiveItem(Value(std::move(dict))));
}

bool GWParamsValuesListParameter::initWithCoder(KeyedUnarchiver& coder) {
    GWParameter::initWithCoder(coder);
    GWParametersValues values;
    // Without the key the local map stays empty and replaces the old values below. A wrong type
    // returns early instead and leaves parametersValuesDict_ as it was, although the base fields
    // are already new.
    if (coder.containsValueForKey("_parametersValuesDict")) {
        Value v = coder.decodeValue("_parametersValuesDict");
        if (!v.isDictionary()) {
            if (ok(coder)) coder.failWithError(wrongType("_parametersValuesDict"));
            return false;
        }
        for (const auto& [id, number] : *v.dictionary()) {
            // One entry that is no number rejects the whole dictionary; the entries before it are
            // dropped with the local map.
            if (!number.isNumber()) {
                coder.failWithError(wrongType("_parametersValuesDict"));
                return false;
            }
            values[id] = number.toDouble();
        }
    }
    std::lock_guard lock(queue_);
    parametersValuesDict_ = std::move(values);
    return ok(coder);
}

void GWSuperParameter::encodeWithCoder(KeyedArchiver& coder) const {
    GWParameter::encodeWithCoder(coder);
    std::lock_guard lock(queue_);
    // The spelling of this key is part of the format and has to match initWithCoder letter by
    // letter; tidying it would leave the lists in existing archives unread.
    coder.encodeObject("_paramsValuesPrametersDic", ArchiveItem::dictionaryOf(paramsValuesPrametersDic_));
    ValueArray ids(activeParamsValuesIds_.begin(), activeParamsValuesIds_.end());
    coder.encodeObject("_activeParamsValuesIds", ArchiveItem(Value(std::move(ids))));
    // The key is written just when the optional is set, so on reading its absence can be told
    // apart from an empty identifier.
    if (defaultParamsValuesParameterIdentifier_)
        coder.encodeString("_defaultParamsValuesParameterIdentifier", *defaultParamsValuesParameterIdentifier_);
}

bool GWSuperParameter::initWithCoder(KeyedUnarchiver& coder) {
    GWParameter::initWithCoder(coder);
    auto lists = coder.decodeDictionaryOfObjectsOfClass<GWParamsValuesListParameter>("_paramsValuesPrametersDic");
    std::vector<std::string> ids;
    // Order and duplicates of the ids are kept. A single entry that is no string returns before
    // any of the three members below is touched.
    for (const auto& id : decodeArrayValue(coder, "_activeParamsValuesIds")) {
        if (!id.isString()) {
            coder.failWithError(wrongType("_activeParamsValuesIds"));
            return false;
        }
        ids.push_back(id.toString());
    }
    std::optional<std::string> defaultKey;
    if (coder.containsValueForKey("_defaultParamsValuesParameterIdentifier"))
        defaultKey = coder.decodeString("_defaultParamsValuesParameterIdentifier");
    std::lock_guard lock(queue_);
    paramsValuesPrametersDic_ = std::move(lists);
    activeParamsValuesIds_ = std::move(ids);
    defaultParamsValuesParameterIdentifier_ = std::move(defaultKey);
    return ok(coder);
}

}  // namespace gw
