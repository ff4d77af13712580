/*
 * Implements observable effect parameters and the variants that hold value arrays, colours, value
 * lists and super-preset data. A numeric edit passes through setUndoableValue, which registers the
 * old value, then setValue, which stores the new one and tells observers through didChange.
 * Copying is split in two: makeEmpty picks the concrete class and the copyInto chain fills it from
 * the base class downward. The classes with a mutex guard their own containers with it, and it is
 * not recursive, so methods here finish one locked getter before calling the next locking method.
 */
#include "engine/GWParameter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/GWUndoManager.h"

namespace gw {

// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const would be private to this translation unit. Observers receive the key path
// as a std::string, so they compare its text, not the pointer.
const char* const kGWParameterKeyValueValue = "value";
const char* const kGWParameterKeyValueModifying = "modifying";

namespace {

// Dark to lighter gray, about 0.106 to 0.294 on the 0..1 scale.
GWGradientColors defaultGradientColors() {
    return {GWRGBColor::gray(27.0 / 255.0), GWRGBColor::gray(75.0 / 255.0)};
}

// Float-to-integer conversion that saturates instead of being undefined out of range.
int64_t saturatingInt64(double v) {
    if (std::isnan(v)) return 0;
    // The literal is 2^63. INT64_MAX itself has no exact double, so the test must be >=: a double
    // equal to 2^63 is already out of range for the cast.
    if (v >= 9.2233720368547758e18) return INT64_MAX;
    if (v <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

}  // namespace

// ---- GWParameter

GWParameter::GWParameter(const std::string& name, float minValue, float maxValue, float defaultValue,
                         const std::string& identifier) {
    initWithName(name, minValue, maxValue, defaultValue, identifier);
}

// Shared by the constructor and by factories that start from a default-constructed object. It sets
// fields directly, so no observer is told, and it leaves the pictogram name and enabled flag as
// they were.
void GWParameter::initWithName(const std::string& name, float minValue, float maxValue, float defaultValue,
                               const std::string& identifier) {
    name_ = name;
    identifier_ = identifier;
    minValue_ = minValue;
    maxValue_ = maxValue;
    defaultValue_ = defaultValue;
    value_ = defaultValue;
    gradientColors_ = defaultGradientColors();
}

GWParameterPtr GWParameter::parameterWithName(const std::string& name, float minValue, float maxValue,
                                              float defaultValue, const std::string& identifier) {
    return std::make_shared<GWParameter>(name, minValue, maxValue, defaultValue, identifier);
}

GWParameterPtr GWParameter::parameterWithName(const std::string& name, float minValue, float maxValue,
                                              float defaultValue, const std::string& identifier,
                                              std::optional<GWGradientColors> gradientColors) {
    auto p = parameterWithName(name, minValue, maxValue, defaultValue, identifier);
    // Replaces the gray pair set during construction; passing nullopt leaves the parameter with no
    // gradient at all.
    p->setGradientColors(std::move(gradientColors));
    return p;
}

GWParameterPtr GWParameter::parameterWithName(const std::string& name, float minValue, float maxValue,
                                              float defaultValue, const std::string& identifier,
                                              std::optional<GWGradientColors> gradientColors,
                                              const std::string& pictogramImageName) {
    auto p = parameterWithName(name, minValue, maxValue, defaultValue, identifier, std::move(gradientColors));
    p->setPictogramImageName(pictogramImageName);
    return p;
}

void GWParameter::setValue(float value) {
    if (value == value_) return;
    // The value and the modified flag are both updated before didChange, so an observer that reads
    // the parameter back sees the new state. With default 50, moving 50 to 70 sets the flag and
    // notifies; a second setValue(70) returns above.
    value_ = value;
    storedModified_ = value_ != defaultValue_;
    didChange(kGWParameterKeyValueValue);
}

// Undo works by re-entering this method. Going from 10 to 30 registers an action holding 10;
// running it calls setUndoableValue(10), which registers 30 in turn, so the reversal can itself be
// reversed.
void GWParameter::setUndoableValue(float value) {
    if (value == value_) return;
    // A weak pointer keeps the registered action from prolonging the parameter's life; if the
    // parameter is gone, the action does nothing. It is already expired for an object not owned by
    // a shared_ptr, and then the value changes without an undo step.
    std::weak_ptr<GWParameter> weak = weak_from_this();
    if (!weak.expired())
        GWUndoManager::registerWithCurrent([weak, old = value_] {
            if (auto self = weak.lock()) self->setUndoableValue(old);
        });
    // Must follow the registration, which captures the old value from value_.
    setValue(value);
}

void GWParameter::reset() { setUndoableValue(defaultValue_); }
void GWParameter::resetNoUndo() { setValue(defaultValue_); }

void GWParameter::setModifying(bool modifying) {
    if (modifying == modifying_) return;
    modifying_ = modifying;
    didChange(kGWParameterKeyValueModifying);
}

// Matches the two substrings anywhere in the identifier, case-sensitively. An empty identifier
// passes.
bool GWParameter::canBeAddedToPreset() const {
    return identifier_.find("GWFinalEffect") == std::string::npos &&
           identifier_.find("ColorFilterPreset") == std::string::npos;
}

bool GWParameter::isEqual(const GWParameter& other) const {
    return identifier_ == other.identifier_ && name_ == other.name_ && maxValue_ == other.maxValue_ &&
           minValue_ == other.minValue_;
}

uint64_t GWParameter::hash() const {
    // Only what isEqual compares, so that equal parameters hash alike.
    const float sum = minValue_ + maxValue_;
    // The identifier is left out, so parameters differing only there share a hash, which is
    // allowed because isEqual still separates them. For a range of 0 to 100 the number added is
    // 100 x 10^7 = 1000000000; unsigned addition wraps on overflow.
    return static_cast<uint64_t>(std::hash<std::string>{}(name_)) +
           static_cast<uint64_t>(saturatingInt64(static_cast<double>(sum) * 10000000.0));
}

uint64_t GWParameter::valueHash() const {
    // Keep this order of float additions: rounding depends on it, so regrouping could change the
    // hash for the same values.
    const float sum = ((minValue_ + maxValue_) + defaultValue_) + value_;
    return static_cast<uint64_t>(std::hash<std::string>{}(name_)) +
           static_cast<uint64_t>(saturatingInt64(static_cast<double>(sum) * 10000000.0));
}

std::string GWParameter::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%s: %p>", className().c_str(), static_cast<const void*>(this));
    // Large enough for any finite float: the biggest has 39 digits before the point, and sign,
    // point, six decimals and terminator bring it to 48 bytes.
    char value[64];
    std::snprintf(value, sizeof value, "%f", value_);
    return std::string(buf) + " :: " + name_ + " :: " + value;
}

// makeEmpty is virtual, so a copy made through a base pointer still has the concrete class. The
// copyInto overrides static_cast their target on that basis, so a subclass that adds its own
// copyInto must also override makeEmpty.
GWParameterPtr GWParameter::copy() const {
    auto p = makeEmpty();
    copyInto(*p);
    return p;
}

// Writes the fields directly instead of using setters, so nothing is notified and no undo step is
// registered. Overrides call this first and then add their own fields.
void GWParameter::copyInto(GWParameter& t) const {
    t.defaultValue_ = defaultValue_;
    t.minValue_ = minValue_;
    t.maxValue_ = maxValue_;
    t.value_ = value_;
    t.name_ = name_;
    t.identifier_ = identifier_;
    t.pictogramImageName_ = pictogramImageName_;
    t.enabled_ = enabled_;
}

// Adding the same observer twice keeps one entry, so it is told once per change. The pointers are
// not owned: an observer must be removed before it is destroyed.
void GWParameter::addObserver(GWParameterObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void GWParameter::removeObserver(GWParameterObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void GWParameter::didChange(const char* keyPath) {
    // A copy: an observer may stop observing while it is told.
    auto observers = observers_;
    for (auto* o : observers) o->observeValueForKeyPath(keyPath, *this);
}

// ---- GWAmountParameter

void GWAmountParameter::setFinalValue(float v) {
    if (v == finalValue_) return;
    // Only finalValue_ changes here, so isModified, which compares the float value with its
    // default, is unaffected.
    finalValue_ = v;
    didChange(kGWParameterKeyValueValue);
}

void GWAmountParameter::copyInto(GWParameter& target) const {
    GWParameter::copyInto(target);
    static_cast<GWAmountParameter&>(target).finalValue_ = finalValue_;
}

// ---- separators

GWSepparatorParameter::GWSepparatorParameter(const std::string& name, bool isTab)
    : GWParameter(name, 0, 0, 0, ""), representsTab_(isTab) {}

std::shared_ptr<GWSepparatorParameter> GWSepparatorParameter::parameterWithName(const std::string& name,
                                                                                bool isTab) {
    return std::make_shared<GWSepparatorParameter>(name, isTab);
}

void GWSepparatorParameter::copyInto(GWParameter& target) const {
    GWParameter::copyInto(target);
    static_cast<GWSepparatorParameter&>(target).representsTab_ = representsTab_;
}

std::shared_ptr<GWPicWithTitleSeparatorParameter> GWPicWithTitleSeparatorParameter::parameterWithName(
    const std::string& name, const std::string& pictogramImageName) {
    // Built with isTab false, so this kind of separator does not start out representing a tab.
    auto p = std::make_shared<GWPicWithTitleSeparatorParameter>(name, false);
    p->setPictogramImageName(pictogramImageName);
    return p;
}

// ---- GWCustomCellParameter

std::shared_ptr<GWCustomCellParameter> GWCustomCellParameter::parameterWithCellClass(
    const std::string& cellClass, const ValueArray& values, const std::string& identifier) {
    auto p = std::make_shared<GWCustomCellParameter>();
    // Range, default and value are all zero because the content lives in the arrays. Values and
    // defaults start as the same array, so the new parameter is unmodified.
    p->initWithName("", 0, 0, 0, identifier);
    p->cellClass_ = cellClass;
    p->values_ = values;
    p->defaultValues_ = values;
    return p;
}

// Returns a copy made under the lock, so the caller can iterate over it while another thread calls
// updateValues.
ValueArray GWCustomCellParameter::values() const {
    std::lock_guard lock(queue_);
    return values_;
}

ValueArray GWCustomCellParameter::defaultValues() const {
    std::lock_guard lock(queue_);
    return defaultValues_;
}

void GWCustomCellParameter::updateValues(const ValueArray& values, bool prepareUndo) {
    // A non-null flag pointer marks the parameter as virtual; the byte it points to is not read
    // here.
    if (virtualParameter_) return;
    {
        // One lock covers capturing the old array, replacing it and refreshing the modified flag,
        // so no other update can slip in between and be missing from the undo step.
        std::lock_guard lock(queue_);
        if (prepareUndo) {
            std::weak_ptr<GWParameter> weak = weak_from_this();
            if (!weak.expired())
                GWUndoManager::registerWithCurrent([weak, old = values_] {
                    // weak_from_this yields a base-class pointer, so it is cast back before
                    // calling updateValues. Passing true makes the undo register its own inverse.
                    if (auto self = std::dynamic_pointer_cast<GWCustomCellParameter>(weak.lock()))
                        self->updateValues(old, true);
                });
        }
        values_ = values;
        storedModified_ = values_ != defaultValues_;
    }
    // Called after the lock is released: an observer that calls values() or isModified() would
    // otherwise lock the same mutex again on the same thread. There is no equality test, so
    // setting identical values still notifies.
    didChange(kGWParameterKeyValueValue);
}

// defaultValues() returns its copy and releases the lock before updateValues takes it again.
void GWCustomCellParameter::reset() { updateValues(defaultValues(), true); }
void GWCustomCellParameter::resetNoUndo() { updateValues(defaultValues(), false); }

bool GWCustomCellParameter::isModified() const {
    std::lock_guard lock(queue_);
    return storedModified_;
}

uint64_t GWCustomCellParameter::valueHash() const {
    uint64_t h = GWParameter::valueHash();
    // values() is called once and its copy lives for the whole loop, so the JSON conversion and
    // hashing run without holding the lock.
    for (const auto& v : values()) h ^= static_cast<uint64_t>(std::hash<std::string>{}(v.toJSON()));
    return h;
}

void GWCustomCellParameter::copyInto(GWParameter& target) const {
    GWParameter::copyInto(target);
    auto& t = static_cast<GWCustomCellParameter&>(target);
    // Only the source is locked; the target comes fresh from makeEmpty and no other thread can
    // hold it yet.
    std::lock_guard lock(queue_);
    t.values_ = values_;
    t.defaultValues_ = defaultValues_;
    t.cellClass_ = cellClass_;
    t.storedModified_ = false;
}

// ---- GWColorParameter

GWRGBColor GWColorParameter::representedColor() const {
    std::lock_guard lock(colorLock_);
    return representedColor_;
}

// Stores the colour under its own lock; observers are not told.
void GWColorParameter::setRepresentedColor(const GWRGBColor& c) {
    std::lock_guard lock(colorLock_);
    representedColor_ = c;
}

// ---- timestamp identifiers

std::string uniqueIdentifierWithCurrentTimestamp() {
    constexpr double kReferenceDateUnixSeconds = 978307200.0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The system clock is read as time since the Unix epoch and shifted to the later reference
    // date. An instant 1.5 seconds after that date gives "1.500000".
    const double seconds = std::chrono::duration<double>(now).count() - kReferenceDateUnixSeconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", seconds);
    return buf;
}

// ---- GWParamsValuesListParameter

std::shared_ptr<GWParamsValuesListParameter> GWParamsValuesListParameter::parameterWithName(
    const std::string& name) {
    auto p = std::make_shared<GWParamsValuesListParameter>();
    // The identifier is taken from the clock at creation, not from the name, so lists with the
    // same name can still be told apart by when they were made.
    p->initWithName(name, 0, 0, 0, uniqueIdentifierWithCurrentTimestamp());
    return p;
}

std::shared_ptr<GWParamsValuesListParameter> GWParamsValuesListParameter::parameterWithName(
    const std::string& name, const GWParametersValues& values) {
    auto p = parameterWithName(name);
    p->setParametersValues(values);
    return p;
}

// Replaces the whole dictionary rather than merging: identifiers absent from the new values are
// dropped.
void GWParamsValuesListParameter::setParametersValues(const GWParametersValues& values) {
    std::lock_guard lock(queue_);
    parametersValuesDict_ = values;
}

GWParametersValues GWParamsValuesListParameter::parametersValues() const {
    std::lock_guard lock(queue_);
    return parametersValuesDict_;
}

std::optional<double> GWParamsValuesListParameter::parameterValueForParamID(const std::string& identifier) const {
    std::lock_guard lock(queue_);
    auto it = parametersValuesDict_.find(identifier);
    // An empty optional means the identifier is not in the list, which keeps it distinct from a
    // stored value of 0.
    if (it == parametersValuesDict_.end()) return std::nullopt;
    return it->second;
}

// Empties the dictionary instead of restoring the float default as the base version does. It
// registers no undo step and notifies no observer.
void GWParamsValuesListParameter::reset() {
    std::lock_guard lock(queue_);
    parametersValuesDict_.clear();
}

void GWParamsValuesListParameter::copyInto(GWParameter& target) const {
    GWParameter::copyInto(target);
    std::lock_guard lock(queue_);
    static_cast<GWParamsValuesListParameter&>(target).parametersValuesDict_ = parametersValuesDict_;
}

// ---- GWSuperParameter

std::shared_ptr<GWSuperParameter> GWSuperParameter::parameterWithName(const std::string& name) {
    return parameterWithName(name, 0, 0, 0, "");
}

std::shared_ptr<GWSuperParameter> GWSuperParameter::parameterWithName(const std::string& name, float minValue,
                                                                      float maxValue, float defaultValue,
                                                                      const std::string& pictogramImageName) {
    auto p = std::make_shared<GWSuperParameter>();
    p->initWithName(name, minValue, maxValue, defaultValue, uniqueIdentifierWithCurrentTimestamp());
    // Has to come after initWithName, which installs the default gray pair.
    p->setGradientColors(std::nullopt);
    p->setPictogramImageName(pictogramImageName);
    return p;
}

// Returns the stored list itself, not a copy, so edits made through the pointer are seen by the
// super parameter. An unknown key gives null.
GWParamsValuesListPtr GWSuperParameter::paramsValuesListForKey(const std::string& key) const {
    std::lock_guard lock(queue_);
    auto it = paramsValuesPrametersDic_.find(key);
    return it == paramsValuesPrametersDic_.end() ? nullptr : it->second;
}

// A null list removes the key. Unlike remParamsValuesListForKey, this leaves the active keys and
// the default key untouched.
void GWSuperParameter::setParamsValuesList(GWParamsValuesListPtr list, const std::string& key) {
    std::lock_guard lock(queue_);
    if (list)
        paramsValuesPrametersDic_[key] = std::move(list);
    else
        paramsValuesPrametersDic_.erase(key);
}

// Clears the key from all three places, so neither the active keys nor the default goes on naming
// a removed list.
void GWSuperParameter::remParamsValuesListForKey(const std::string& key) {
    std::lock_guard lock(queue_);
    paramsValuesPrametersDic_.erase(key);
    std::erase(activeParamsValuesIds_, key);
    if (defaultParamsValuesParameterIdentifier_ == key) defaultParamsValuesParameterIdentifier_.reset();
}

std::vector<GWParamsValuesListPtr> GWSuperParameter::paramsValuesParameters() const {
    std::vector<GWParamsValuesListPtr> lists;
    {
        std::lock_guard lock(queue_);
        for (const auto& [key, list] : paramsValuesPrametersDic_) lists.push_back(list);
    }
    // Runs on the gathered pointers after the lock is released. Identifiers compare as text, so
    // "10.000000" sorts before "9.000000"; lists with equal identifiers keep the map's key order.
    std::stable_sort(lists.begin(), lists.end(),
                     [](const auto& a, const auto& b) { return a->identifier() < b->identifier(); });
    return lists;
}

// Explicit active keys win; otherwise the default key stands in as the only one. With no active
// keys and default "a" the result is {"a"}; with active {"b"} it is {"b"}; with neither it is
// empty.
std::vector<std::string> GWSuperParameter::activeParamsValuesParametersIdentifiers() const {
    std::lock_guard lock(queue_);
    if (!activeParamsValuesIds_.empty()) return activeParamsValuesIds_;
    if (defaultParamsValuesParameterIdentifier_) return {*defaultParamsValuesParameterIdentifier_};
    return {};
}

void GWSuperParameter::setActiveParamsValuesParametersIdentifiers(const std::vector<std::string>& keys) {
    std::lock_guard lock(queue_);
    activeParamsValuesIds_ = keys;
}

// Takes the lock twice in turn through the two getters, so it must not hold the lock itself. The
// result is null when no default is set or when its key has no stored list.
GWParamsValuesListPtr GWSuperParameter::defaultParamsValuesParameter() const {
    auto key = defaultParamsValuesParameterIdentifier();
    return key ? paramsValuesListForKey(*key) : nullptr;
}

std::optional<std::string> GWSuperParameter::defaultParamsValuesParameterIdentifier() const {
    std::lock_guard lock(queue_);
    return defaultParamsValuesParameterIdentifier_;
}

void GWSuperParameter::setDefaultParamsValuesParameterIdentifier(std::optional<std::string> key) {
    std::lock_guard lock(queue_);
    defaultParamsValuesParameterIdentifier_ = std::move(key);
}

// Drops the lists, active keys and default key under one lock, so a locked reader never sees them
// half cleared. The float value stays as it is.
void GWSuperParameter::reset() {
    std::lock_guard lock(queue_);
    paramsValuesPrametersDic_.clear();
    activeParamsValuesIds_.clear();
    defaultParamsValuesParameterIdentifier_.reset();
}

void GWSuperParameter::copyInto(GWParameter& target) const {
    GWParameter::copyInto(target);
    auto& t = static_cast<GWSuperParameter&>(target);
    std::lock_guard lock(queue_);
    // Each list is duplicated through its own copy(), so editing a list in the copied super
    // parameter does not alter the original. The cast holds because the list class's makeEmpty
    // creates that same class. Null entries stay null under their key.
    for (const auto& [key, list] : paramsValuesPrametersDic_)
        t.paramsValuesPrametersDic_[key] =
            list ? std::static_pointer_cast<GWParamsValuesListParameter>(list->copy()) : nullptr;
    // Keys are copied unchanged, so they still refer to the matching duplicated lists in the
    // target.
    t.activeParamsValuesIds_ = activeParamsValuesIds_;
    t.defaultParamsValuesParameterIdentifier_ = defaultParamsValuesParameterIdentifier_;
}

}  // namespace gw
