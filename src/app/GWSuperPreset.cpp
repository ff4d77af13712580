/*
 * Keeps a preset made of sliders, a default and a face state, and modifiers, and works out
 * parameter values from them. Loading reads a keyed archive and refuses it whole when a checked
 * entry has the wrong type; saving writes it back to the preset's path unless the preset is built
 * in. Many editing methods change a field under lock_, release it and then save, while moving the
 * sliders changes memory alone. properParametersValues() lays the state's values, the modifiers
 * and the forced values over one another, then applies the sliders. The getters hand out shared
 * pointers to the sliders, not copies.
 */
#include "app/GWSuperPreset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "engine/GWLayer.h"
#include "platform/bundle.h"
#include "platform/file_io.h"
#include "platform/keyed_archive.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace gw {

const char* const GWSuperPresetExtention = "gwsp";
const char* const kGWSuperPresetDidChangeImageExtention = "GWSuperPresetDidChangeImageExtention";
// The strings down to the main-bundle key are entries of the saved archive, so their spelling is
// part of the file format: under a changed key, an older file's entry would count as absent. This
// applies to the container key too, which also serves as the container's name.
const char* const kGWSuperPresetSuperParametersKey = "GWSuperPresetSuperParametersKey";
const char* const kGWSuperPresetDefaultSuperParameterKey = "GWSuperPresetDefaultSuperParameterKey";
const char* const kGWSuperPresetDefaultValuesModifiersKey = "GWSuperPresetDefaultValuesModifiersKey";
const char* const kGWSuperPresetImageExtentionKey = "GWSuperPresetImageExtentionKey";
const char* const kGWSuperPresetRevisionKey = "GWSuperPresetRevisionKey";
const char* const kGWSuperPresetDisplayNameKey = "GWSuperPresetDisplayNameKey";
const char* const kGWSuperPresetIsMainBundleKey = "GWSuperPresetIsMainBundleKey";
// These four name value lists inside a super parameter: the default and face lists sit in the
// container, the minimum and maximum lists in a slider. The face key is also appended to the
// minimum and maximum keys to form their face variants.
const char* const kGWSPresetDefParamsKey = "GWSPresetDefParamsKey";
const char* const kGWSPresetFaceParamsKey = "GWSPresetFaceParamsKey";
const char* const kGWSPresetMinParamsKey = "GWSPresetMinParamsKey";
const char* const kGWSPresetMaxParamsKey = "GWSPresetMaxParamsKey";

namespace {

namespace fs = std::filesystem;

// Preset files are small; anything larger is not one.
constexpr size_t kMaxPresetFileSize = size_t{64} << 20;

// The whole-number part of a value, without undefined behaviour for values from files.
int64_t integerValue(double v) {
    // NaN and values outside the 64-bit range must be caught before the cast, whose result would
    // be undefined. The limit 9.2e18 lies a little below 2^63 (about 9.223e18), so whatever passes
    // both tests fits.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The character goes through unsigned char because std::tolower is undefined for negative values,
// which a plain char may hold for bytes above 127.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

GWSuperParameterPtr copySlider(const GWSuperParameterPtr& s) {
    return s ? std::static_pointer_cast<GWSuperParameter>(s->copy()) : nullptr;
}

// Null entries stay in place as nulls, so the copy has the same length and order as the source.
GWSuperParameterArray copySliders(const GWSuperParameterArray& sliders) {
    GWSuperParameterArray out;
    for (const auto& s : sliders) out.push_back(copySlider(s));
    return out;
}

// An optional array of super parameters; false when the key holds anything else.
bool readSliders(const ArchiveItem::Dictionary& root, const char* key, GWSuperParameterArray& out) {
    // An absent or null entry counts as an empty list and succeeds. On failure out may already
    // hold the elements before the bad one, so the caller must drop it.
    auto it = root.find(key);
    if (it == root.end() || it->second.isNull()) return true;
    const auto* array = it->second.array();
    if (!array) return false;
    for (const auto& element : *array) {
        auto slider = element.objectAs<GWSuperParameter>();
        if (!slider) return false;
        out.push_back(std::move(slider));
    }
    return true;
}

// An optional number; false when the key holds anything else.
bool readNumber(const ArchiveItem::Dictionary& root, const char* key, std::optional<Value>& out) {
    // out stays unset for an absent entry, which lets the caller tell "not stored" from a stored
    // 0.
    auto it = root.find(key);
    if (it == root.end() || it->second.isNull()) return true;
    const Value* v = it->second.value();
    if (!v || !v->isNumber()) return false;
    out = *v;
    return true;
}

bool isInsideBundle(const std::string& path) {
    // The directory may match anywhere in the path, not just at its start. The answer matters only
    // when the archive holds no main-bundle flag of its own.
    for (const auto& dir : Bundle::resourceDirectories())
        if (!dir.empty() && path.find(dir.string()) != std::string::npos) return true;
    return false;
}

void mergeInto(GWParametersValues& into, const GWParametersValues& from) {
    // On a key present in both, the value of from wins; other keys of into stay. The order of
    // successive merges is therefore the order of precedence.
    for (const auto& [key, value] : from) into[key] = value;
}

// The active lists of every modifier, in order; later entries overwrite earlier ones.
GWParametersValues modifierValues(const GWSuperParameterArray& modifiers, const std::string* ignoredIdentifier) {
    GWParametersValues out;
    for (const auto& modifier : modifiers) {
        if (!modifier) continue;
        // Lists that a modifier holds but has not marked active add nothing. An active identifier
        // without a list is passed over.
        for (const auto& id : modifier->activeParamsValuesParametersIdentifiers()) {
            if (ignoredIdentifier && id == *ignoredIdentifier) continue;
            if (auto list = modifier->paramsValuesListForKey(id)) mergeInto(out, list->parametersValues());
        }
    }
    return out;
}

}  // namespace

// ---- loading and saving

GWSuperPresetPtr GWSuperPreset::initWithPath(const std::string& path) {
    // The new preset is not shared with any other thread until it is returned, so its fields are
    // filled below without taking lock_.
    auto preset = std::make_shared<GWSuperPreset>();
    std::error_code ec;
    const fs::path file(path);
    std::optional<bool> storedIsMainBundle;
    // A path with no file, or with a directory, is no error: reading is skipped and an empty
    // preset goes on to the common end.
    if (fs::exists(file, ec) && !fs::is_directory(file, ec)) {
        auto bytes = readFile(file, kMaxPresetFileSize);
        if (!bytes) {
            GWLOG(kGWLogLevelError, "super preset %s unreadable: %s", path.c_str(), bytes.error().description.c_str());
            return nullptr;
        }
        // Registration comes before decoding, since the entries are expected to come out as engine
        // objects such as GWSuperParameter.
        GWRegisterEngineClasses();
        auto root = KeyedUnarchiver::unarchivedObject(*bytes);
        if (!root) {
            GWLOG(kGWLogLevelError, "super preset %s skipped: %s", path.c_str(), root.error().description.c_str());
            return nullptr;
        }
        const auto* dict = root->dictionary();
        std::optional<Value> kind, revision, isMainBundle;
        GWSuperParameterArray sliders, modifiers;
        GWSuperParameterPtr container;
        // The chain stops at the first entry of the wrong type. Everything is read into locals
        // first, so a refused archive never reaches the preset's fields.
        bool ok = dict && readSliders(*dict, kGWSuperPresetSuperParametersKey, sliders) &&
                  readSliders(*dict, kGWSuperPresetDefaultValuesModifiersKey, modifiers) &&
                  readNumber(*dict, kGWSuperPresetImageExtentionKey, kind) &&
                  readNumber(*dict, kGWSuperPresetRevisionKey, revision) &&
                  readNumber(*dict, kGWSuperPresetIsMainBundleKey, isMainBundle);
        if (ok) {
            auto it = dict->find(kGWSuperPresetDefaultSuperParameterKey);
            // The container is optional, but an entry that is present and not a super parameter
            // refuses the archive. When it is absent, containerLocked() builds one on first use.
            if (it != dict->end() && !it->second.isNull()) {
                container = it->second.objectAs<GWSuperParameter>();
                ok = container != nullptr;
            }
        }
        if (!ok) {
            GWLOG(kGWLogLevelError, "super preset %s skipped: not a super preset archive", path.c_str());
            return nullptr;
        }
        preset->superParametersArray_ = std::move(sliders);
        preset->defaultValuesModifiersArray_ = std::move(modifiers);
        preset->defaultStateSuperParameter_ = std::move(container);
        // Files without these numbers load as kind 0 and revision 0.
        preset->imageExtention_ = kind ? kind->toUInt() : 0;
        preset->revision_ = revision ? revision->toInt() : 0;
        if (isMainBundle) storedIsMainBundle = isMainBundle->toBool();
    }
    // The file name is the display name, whatever the archive says.
    preset->displayName_ = file.stem().string();
    // The stored flag wins over the file's location. It has to be set before setPath(), which
    // saves at once: a built-in preset would otherwise be written back to its own file.
    preset->isMainBundlePreset_ = storedIsMainBundle ? *storedIsMainBundle : isInsideBundle(path);
    // This also writes the file: for a preset that is not built in, setPath() creates the parent
    // folders and saves. Opening a path where nothing exists thus leaves an empty preset there.
    preset->setPath(path);
    return preset;
}

Result<ValueData> GWSuperPreset::archivedData() const {
    // The lock is held until the archive is encoded, so that the fields in it belong to one
    // moment. Face mode, the path and the forced-values provider are not stored.
    std::lock_guard lock(lock_);
    ArchiveItem::Dictionary root;
    root[kGWSuperPresetSuperParametersKey] = ArchiveItem::arrayOf(superParametersArray_);
    if (defaultStateSuperParameter_)
        root[kGWSuperPresetDefaultSuperParameterKey] = ArchiveItem(defaultStateSuperParameter_);
    root[kGWSuperPresetDefaultValuesModifiersKey] = ArchiveItem::arrayOf(defaultValuesModifiersArray_);
    root[kGWSuperPresetImageExtentionKey] = ArchiveItem(Value(imageExtention_));
    root[kGWSuperPresetRevisionKey] = ArchiveItem(Value(revision_));
    // The name is written but not read back: loading takes it from the file name.
    if (!displayName_.empty()) root[kGWSuperPresetDisplayNameKey] = ArchiveItem(Value(displayName_));
    root[kGWSuperPresetIsMainBundleKey] = ArchiveItem(Value(isMainBundlePreset_));
    return KeyedArchiver::archivedDataOrError(ArchiveItem(std::move(root)));
}

bool GWSuperPreset::save() const {
    std::optional<std::string> target;
    {
        std::lock_guard lock(lock_);
        // Having nothing to write counts as success. setPath() takes false to mean that the new
        // file could not be written.
        if (!path_ || isMainBundlePreset_) return true;
        target = path_;
    }
    // The path was copied and the lock released above, because archivedData() takes the lock
    // itself and the file is then written without holding it.
    auto bytes = archivedData();
    std::optional<GWError> error = bytes ? writeFileAtomically(*target, *bytes) : bytes.error();
    if (error) {
        GWLOG(kGWLogLevelError, "super preset not saved to %s: %s", target->c_str(), error->description.c_str());
        return false;
    }
    return true;
}

// Sliders, container and modifiers are copied as objects, so moving a slider of the copy leaves
// this preset alone. The path is not taken over: save() on the copy writes nothing until setPath()
// gives it a file of its own. Face mode and the forced-values provider are not carried over
// either.
GWSuperPresetPtr GWSuperPreset::copy() const {
    auto preset = std::make_shared<GWSuperPreset>();
    std::lock_guard lock(lock_);
    preset->displayName_ = displayName_;
    preset->superParametersArray_ = copySliders(superParametersArray_);
    preset->defaultStateSuperParameter_ = copySlider(defaultStateSuperParameter_);
    preset->defaultValuesModifiersArray_ = copySliders(defaultValuesModifiersArray_);
    preset->imageExtention_ = imageExtention_;
    preset->revision_ = revision_;
    preset->isMainBundlePreset_ = isMainBundlePreset_;
    return preset;
}

// ---- kinds

std::string GWSuperPreset::imageExtentionStringForImageExtention(uint64_t kind) {
    switch (kind) {
        case GWSuperPresetImageExtentionJPG: return "jpg";
        case GWSuperPresetImageExtentionIPhoneJPG: return "iphone_jpg";
        case GWSuperPresetImageExtentionRAW: return "raw";
        case GWSuperPresetImageExtentionTIF: return "tif";
        default: return "";
    }
}

uint64_t GWSuperPreset::imageExtentionFromFileExtention(const std::string& extension, bool isRaw,
                                                        bool isAppleMobileImage) {
    // The flags are tested before the extension, and raw before the phone flag, so a raw photo
    // from a phone gets the raw kind. The extension is expected without its dot: "JPG" gives the
    // JPG kind, ".jpg" gives none.
    if (isRaw) return GWSuperPresetImageExtentionRAW;
    if (isAppleMobileImage) return GWSuperPresetImageExtentionIPhoneJPG;
    const std::string ext = lowercase(extension);
    if (ext == "tif" || ext == "tiff" || ext == "png") return GWSuperPresetImageExtentionTIF;
    // OpenEXR's kind is named "openEXR"; its files are named ".exr".
    for (const char* jpegLike : {"jpeg", "jpg", "jpeg-200", "psd", "openEXR", "exr"})
        if (ext == lowercase(jpegLike)) return GWSuperPresetImageExtentionJPG;
    return GWSuperPresetImageExtentionNone;
}

// ---- fields

bool GWSuperPreset::faceMode() const {
    std::lock_guard lock(lock_);
    return faceMode_;
}

void GWSuperPreset::setFaceMode(bool faceMode) {
    std::lock_guard lock(lock_);
    faceMode_ = faceMode;
}

bool GWSuperPreset::isMainBundlePreset() const {
    std::lock_guard lock(lock_);
    return isMainBundlePreset_;
}

void GWSuperPreset::setIsMainBundlePreset(bool isMainBundle) {
    std::lock_guard lock(lock_);
    isMainBundlePreset_ = isMainBundle;
}

std::string GWSuperPreset::displayName() const {
    std::lock_guard lock(lock_);
    return displayName_;
}

void GWSuperPreset::setDisplayName(const std::string& name) {
    {
        // The inner scope ends the lock before save(), which locks again. The other setters that
        // save follow the same pattern.
        std::lock_guard lock(lock_);
        displayName_ = name;
    }
    save();
}

std::optional<std::string> GWSuperPreset::path() const {
    std::lock_guard lock(lock_);
    return path_;
}

void GWSuperPreset::setPath(const std::optional<std::string>& path) {
    std::optional<std::string> old;
    bool builtIn = false;
    {
        std::lock_guard lock(lock_);
        // An unchanged path ends here, without a save and without touching the file.
        if (path_ == path) return;
        old = path_;
        path_ = path;
        builtIn = isMainBundlePreset_;
    }
    bool saved = true;
    // Without a new path nothing is written and saved stays true, so clearing the path of a preset
    // that is not built in removes its old file.
    if (path) {
        std::error_code ec;
        const fs::path parent = fs::path(*path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
        saved = save();
    }
    // The old file goes only once the new one is written; a built-in file is never deleted.
    if (old && saved && !builtIn) {
        std::error_code ec;
        // The normalised spellings are compared first: "a/./b.gwsp" and "a/b.gwsp" are one file.
        // fs::equivalent then catches links. Without these tests, a mere respelling of the path
        // would delete the file just saved.
        const bool sameFile = path && (fs::path(*old).lexically_normal() == fs::path(*path).lexically_normal() ||
                                       fs::equivalent(*old, *path, ec));
        // Passing the error code keeps a failed removal from throwing; the old file is then left
        // where it is.
        if (!sameFile) fs::remove(*old, ec);
    }
}

void GWSuperPreset::setForcedDefaultParametersValues(ForcedValuesProvider provider) {
    std::lock_guard lock(lock_);
    forcedValues_ = std::move(provider);
}

int64_t GWSuperPreset::revision() const {
    std::lock_guard lock(lock_);
    return revision_;
}

void GWSuperPreset::setRevision(int64_t revision) {
    {
        std::lock_guard lock(lock_);
        if (revision == revision_) return;
        // A preset without a kind is held at revision 0, matching presetNameSuffix(), which gives
        // it no suffix.
        revision_ = imageExtention_ == GWSuperPresetImageExtentionNone ? 0 : revision;
    }
    save();
}

uint64_t GWSuperPreset::imageExtention() const {
    std::lock_guard lock(lock_);
    return imageExtention_;
}

void GWSuperPreset::setImageExtention(uint64_t kind) {
    {
        std::lock_guard lock(lock_);
        // Setting the same kind again is ignored only at revision 0 or below. With a positive
        // revision the call still goes through, so the notification is posted and the preset
        // saved.
        if (kind == imageExtention_ && revision_ <= 0) return;
        imageExtention_ = kind;
    }
    // The manager re-types the other presets and moves this one's file before the save.
    NotificationCenter::defaultCenter().post(kGWSuperPresetDidChangeImageExtention, this);
    save();
}

std::string GWSuperPreset::presetNameSuffix() const {
    std::lock_guard lock(lock_);
    if (imageExtention_ == GWSuperPresetImageExtentionNone) return "";
    // Raw at revision 2 gives "-raw_2"; at revision 0 it gives "-raw".
    std::string suffix = "-" + imageExtentionStringForImageExtention(imageExtention_);
    if (revision_ > 0) suffix += "_" + std::to_string(revision_);
    return suffix;
}

GWSuperParameterPtr GWSuperPreset::containerLocked() {
    // The caller must hold lock_, so that two threads asking at once cannot build two containers.
    // A new one starts with an empty default list and an empty face list.
    if (!defaultStateSuperParameter_) {
        auto container = GWSuperParameter::parameterWithName(kGWSuperPresetDefaultSuperParameterKey);
        container->setParamsValuesList(GWParamsValuesListParameter::parameterWithName(""), kGWSPresetDefParamsKey);
        container->setParamsValuesList(GWParamsValuesListParameter::parameterWithName(""), kGWSPresetFaceParamsKey);
        defaultStateSuperParameter_ = std::move(container);
    }
    return defaultStateSuperParameter_;
}

GWSuperParameterPtr GWSuperPreset::defaultStateSuperParameter() {
    std::lock_guard lock(lock_);
    return containerLocked();
}

void GWSuperPreset::setDefaultStateSuperParameter(GWSuperParameterPtr container) {
    std::lock_guard lock(lock_);
    // Null is accepted: the next defaultStateSuperParameter() then builds an empty container.
    defaultStateSuperParameter_ = std::move(container);
}

GWSuperParameterArray GWSuperPreset::superParameters() const {
    std::lock_guard lock(lock_);
    // The array is a copy but its pointers are shared. Adding to the result leaves the preset
    // unchanged, whereas editing a slider in it changes the preset's own.
    return superParametersArray_;
}

void GWSuperPreset::setSuperParametersArray(GWSuperParameterArray sliders) {
    std::lock_guard lock(lock_);
    superParametersArray_ = std::move(sliders);
}

GWSuperParameterArray GWSuperPreset::defaultValuesModifiers() const {
    std::lock_guard lock(lock_);
    return defaultValuesModifiersArray_;
}

void GWSuperPreset::setDefaultValuesModifiersArray(GWSuperParameterArray modifiers) {
    std::lock_guard lock(lock_);
    defaultValuesModifiersArray_ = std::move(modifiers);
}

// ---- states

std::string GWSuperPreset::keyForCurrentStateWithMainKey(const std::string& key) const {
    // In face mode the minimum key becomes "GWSPresetMinParamsKeyGWSPresetFaceParamsKey".
    // faceMode() takes lock_, so this is called without holding it.
    return faceMode() ? key + kGWSPresetFaceParamsKey : key;
}

GWParamsValuesListPtr GWSuperPreset::defaultStateParameter() {
    auto container = defaultStateSuperParameter();
    auto list = container->paramsValuesListForKey(kGWSPresetDefParamsKey);
    if (!list) {
        // A container from a file may lack a state; an empty one stands in.
        list = GWParamsValuesListParameter::parameterWithName("");
        container->setParamsValuesList(list, kGWSPresetDefParamsKey);
    }
    return list;
}

GWParamsValuesListPtr GWSuperPreset::faceStateParameter() {
    auto container = defaultStateSuperParameter();
    auto list = container->paramsValuesListForKey(kGWSPresetFaceParamsKey);
    // As for the default state, a missing list is created and put into the container, so that
    // later edits of the returned list are kept with the preset.
    if (!list) {
        list = GWParamsValuesListParameter::parameterWithName("");
        container->setParamsValuesList(list, kGWSPresetFaceParamsKey);
    }
    return list;
}

GWParamsValuesListPtr GWSuperPreset::currentStateParameter() {
    if (faceMode()) {
        auto face = faceStateParameter();
        // An empty face list does not count as a state of its own: face mode then shows the
        // default values.
        if (!face->parametersValues().empty()) return face;
    }
    return defaultStateParameter();
}

// ---- values

GWParametersValues GWSuperPreset::properParametersValues() {
    GWParametersValues values = currentStateParameter()->parametersValues();
    GWSuperParameterArray sliders, modifiers;
    ForcedValuesProvider forced;
    {
        // Copies are taken so that the lock is free while the modifiers are merged and the
        // provider, which is outside code, runs.
        std::lock_guard lock(lock_);
        sliders = superParametersArray_;
        modifiers = defaultValuesModifiersArray_;
        forced = forcedValues_;
    }
    mergeInto(values, modifierValues(modifiers, nullptr));
    // Forced values are merged last and so win over both the state and the modifiers. The sliders
    // still act on them below.
    if (forced) mergeInto(values, forced());

    const std::string minKey = keyForCurrentStateWithMainKey(kGWSPresetMinParamsKey);
    const std::string maxKey = keyForCurrentStateWithMainKey(kGWSPresetMaxParamsKey);
    auto lookup = [](const GWSuperParameter& slider, const std::string& key,
                     const std::string& identifier) -> std::optional<double> {
        auto list = slider.paramsValuesListForKey(key);
        return list ? list->parameterValueForParamID(identifier) : std::nullopt;
    };
    GWParametersValues result;
    // The result holds just the identifiers found in the merged values. A slider with ends for
    // some other parameter does not add that parameter.
    for (const auto& [identifier, stored] : values) {
        // The value is rounded to float precision here, and the same d goes to the slider
        // function, so the exact test l == d below recognises a slider without effect.
        const double d = static_cast<double>(static_cast<float>(stored));
        double acc = d;
        for (const auto& slider : sliders) {
            if (!slider) continue;
            auto minEnd = lookup(*slider, minKey, identifier);
            auto maxEnd = lookup(*slider, maxKey, identifier);
            // In face mode a slider with neither face end uses its plain ends. If one face end
            // exists there is no fallback, and the missing end counts as the default value.
            if (!minEnd && !maxEnd) {
                minEnd = lookup(*slider, kGWSPresetMinParamsKey, identifier);
                maxEnd = lookup(*slider, kGWSPresetMaxParamsKey, identifier);
            }
            const double l = properValueForSuperParameter(*slider, minEnd, maxEnd, d);
            if (l == d) continue;
            // Sliders add up only once the value has left the default's whole number.
            acc = std::floor(acc) != std::floor(d) ? acc + l : l;
        }
        result[identifier] = acc;
    }
    return result;
}

double GWSuperPreset::properValueForSuperParameter(const GWSuperParameter& slider, std::optional<double> minEnd,
                                                   std::optional<double> maxEnd, double defValue) const {
    const double x1 = slider.minValue(), x3 = slider.maxValue();
    const float sum = slider.minValue() + slider.maxValue();
    const double xm = static_cast<double>(sum) * 0.5;
    // The curve runs through three points: the low end at x1, the default at the middle xm and the
    // high end at x3. A missing end takes the default value, which makes its side flat.
    const double y1 = minEnd.value_or(defValue), y2 = defValue, y3 = maxEnd.value_or(defValue);
    const double v = slider.value();
    // A slider without a range (possible in a damaged file) leaves the value alone.
    if (!(x1 != x3) || !std::isfinite(x1) || !std::isfinite(x3)) return defValue;
    // At rest the parabola passes through d; answer it exactly rather than up to rounding.
    if (v == xm) return defValue;
    // A flat side has to be answered here, since the parabola would dip on it. With range 0 to
    // 100, default 10 and high end 30, it would give 7.5 at position 25 instead of 10.
    if (y1 == y2 && v < xm) return defValue;
    if (y3 == y2 && v > xm) return defValue;
    // Solves a*v*v + b*v + c for the three points; the divisor is not zero as long as x1, xm and
    // x3 differ. For range 0 to 100, low end and default 10 and high end 30: a = 0.004, b = -0.2,
    // c = 10, so position 75 gives 22.5 - 15 + 10 = 17.5.
    const double a = ((xm - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) /
                     ((xm - x1) * (x3 * x3 - x1 * x1) - (x3 - x1) * (xm * xm - x1 * x1));
    const double b = ((y2 - y1) - a * (xm * xm - x1 * x1)) / (xm - x1);
    const double c = y1 - a * x1 * x1 - b * x1;
    const double result = a * v * v + b * v + c;
    // Extreme ends can overflow to infinity or NaN; the default then stands.
    return std::isfinite(result) ? result : defValue;
}

std::map<std::string, double> GWSuperPreset::superParametersValues() const {
    std::map<std::string, double> out;
    // Where two sliders share an identifier, the later one's value is kept.
    for (const auto& slider : superParameters())
        if (slider) out[slider->identifier()] = static_cast<double>(slider->value());
    return out;
}

void GWSuperPreset::updateSuperParametersValues(const std::map<std::string, double>& values) {
    moveSuperParameters([&](const GWSuperParameter& slider) -> std::optional<float> {
        auto it = values.find(slider.identifier());
        // Sliders not named in the map keep their position, and names without a slider are
        // ignored.
        if (it == values.end()) return std::nullopt;
        return static_cast<float>(it->second);
    });
}

void GWSuperPreset::resetSuperParametersValues() {
    moveSuperParameters([](const GWSuperParameter& slider) -> std::optional<float> { return slider.defaultValue(); });
}

void GWSuperPreset::moveSuperParameters(
    const std::function<std::optional<float>(const GWSuperParameter&)>& positionFor) {
    // Built under the lock so that two movers on two threads both land; the copies have no
    // observers yet, so setting them calls nothing while the lock is held.
    std::lock_guard lock(lock_);
    // Moved sliders are replaced by copies, not changed in place, so an array handed out earlier
    // keeps its old positions. remSuperParameter() compares pointers: one taken before a move no
    // longer matches afterwards.
    GWSuperParameterArray sliders = superParametersArray_;
    bool moved = false;
    for (auto& slider : sliders) {
        if (!slider) continue;
        const auto position = positionFor(*slider);
        if (!position || *position == slider->value()) continue;
        auto copy = copySlider(slider);
        copy->setValue(*position);
        slider = std::move(copy);
        moved = true;
    }
    // Nothing is saved here; new positions reach the file with the next save of the preset.
    if (moved) superParametersArray_ = std::move(sliders);
}

// ---- editing

void GWSuperPreset::addSuperParameter(const GWSuperParameterPtr& slider) {
    {
        std::lock_guard lock(lock_);
        superParametersArray_.push_back(slider);
    }
    save();
}

void GWSuperPreset::remSuperParameter(const GWSuperParameterPtr& slider) {
    {
        std::lock_guard lock(lock_);
        // Removes by pointer, not by identifier: an equal copy of a slider does not match.
        std::erase(superParametersArray_, slider);
    }
    save();
}

void GWSuperPreset::addSuperParametersFromArray(const GWSuperParameterArray& sliders) {
    // Every slider added this way saves the preset once.
    for (const auto& slider : sliders) addSuperParameter(slider);
}

void GWSuperPreset::removeSuperParameterWithIdentifier(const std::string& identifier) {
    GWSuperParameterPtr found;
    for (const auto& slider : superParameters())
        if (slider && slider->identifier() == identifier) {
            found = slider;
            break;
        }
    // With no match found is null and no slider is removed, though the preset is still saved.
    remSuperParameter(found);
}

void GWSuperPreset::renameParameterWithIdentifier(const std::string& identifier, const std::string& newName) {
    for (const auto& slider : superParameters())
        if (slider && slider->identifier() == identifier) {
            // The first slider with the identifier is renamed in place, so holders of the same
            // pointer see the new name.
            slider->updateName(newName);
            break;
        }
    save();
}

void GWSuperPreset::updateDefaultParametersValues(const GWParameterArray& parameters) {
    updateCurrentStateDefaultParametersValues(parametersValuesDictionaryFromParameters(parameters, true));
    save();
}

void GWSuperPreset::updateCurrentStateDefaultParametersValues(const GWParametersValues& values) {
    auto def = defaultStateParameter();
    auto face = faceStateParameter();
    // The first values given to a preset fill both states, so face mode starts from the same look.
    // After that, an update changes the list of the current mode and leaves the other alone.
    if (def->parametersValues().empty() && face->parametersValues().empty()) {
        def->setParametersValues(values);
        face->setParametersValues(values);
    } else {
        (faceMode() ? face : def)->setParametersValues(values);
    }
}

void GWSuperPreset::updateEndValues(const std::string& identifier, const GWParameterArray& parameters,
                                    const char* mainKey) {
    const GWParametersValues values = parametersValuesDictionaryFromParameters(parameters, false);
    const std::string key = keyForCurrentStateWithMainKey(mainKey);
    for (const auto& slider : superParameters()) {
        if (!slider || slider->identifier() != identifier) continue;
        auto list = slider->paramsValuesListForKey(key);
        // A slider may have no list for this end yet, above all for the face variant of the key;
        // it is created on the first update.
        if (!list) {
            list = GWParamsValuesListParameter::parameterWithName("");
            slider->setParamsValuesList(list, key);
        }
        list->setParametersValues(values);
        // Only the first slider with the identifier is updated.
        break;
    }
    save();
}

void GWSuperPreset::updateMinParametersValuesForSuperParameterID(const std::string& identifier,
                                                                 const GWParameterArray& parameters) {
    updateEndValues(identifier, parameters, kGWSPresetMinParamsKey);
}

void GWSuperPreset::updateMaxParametersValuesForSuperParameterID(const std::string& identifier,
                                                                 const GWParameterArray& parameters) {
    updateEndValues(identifier, parameters, kGWSPresetMaxParamsKey);
}

void GWSuperPreset::addDefaultValuesModifier(const GWSuperParameterPtr& modifier) {
    {
        std::lock_guard lock(lock_);
        defaultValuesModifiersArray_.push_back(modifier);
    }
    save();
}

void GWSuperPreset::remDefaultValuesModifier(const GWSuperParameterPtr& modifier) {
    {
        std::lock_guard lock(lock_);
        std::erase(defaultValuesModifiersArray_, modifier);
    }
    save();
}

void GWSuperPreset::remDefaultValuesModifierWithIdentifier(const std::string& identifier) {
    GWSuperParameterPtr found;
    for (const auto& modifier : defaultValuesModifiers())
        if (modifier && modifier->identifier() == identifier) {
            found = modifier;
            break;
        }
    remDefaultValuesModifier(found);
}

void GWSuperPreset::updateDefaultValuesModifier(const GWSuperParameterPtr&, const GWParamsValuesListPtr& list,
                                                const GWParameterArray& parameters) {
    // The list itself is passed as the one to ignore, so values are not compared with its own old
    // ones. With default 10 and an old list value of 20, a parameter still at 20 would otherwise
    // match that 20 and drop out of the new values. Nothing is saved here.
    if (list) list->setParametersValues(parametersValuesDictionaryFromParameters(parameters, list, false));
}

void GWSuperPreset::removeParamsValuesParameter(const GWParamsValuesListPtr& list, const GWSuperParameterPtr& owner) {
    if (list && owner) owner->remParamsValuesListForKey(list->identifier());
    save();
}

void GWSuperPreset::setActiveParamsValuesListParameter(const GWParamsValuesListPtr& list,
                                                       const GWSuperParameterPtr& owner) {
    // The given list replaces the owner's whole active set, so it becomes the single list of this
    // owner that modifierValues() merges.
    if (list && owner) owner->setActiveParamsValuesParametersIdentifiers({list->identifier()});
    save();
}

GWParametersValues GWSuperPreset::parametersValuesDictionaryFromParameters(const GWParameterArray& parameters,
                                                                           const GWParamsValuesListPtr& ignore,
                                                                           bool forceAddAllParams) {
    const GWParametersValues defaults = defaultStateParameter()->parametersValues();
    const std::string ignoredIdentifier = ignore ? ignore->identifier() : std::string();
    const GWParametersValues mods = modifierValues(defaultValuesModifiers(), ignore ? &ignoredIdentifier : nullptr);
    GWParametersValues out;
    for (const auto& parameter : parameters) {
        if (!parameter) continue;
        // Values are recorded and compared as whole numbers rounded down: 12.7 becomes 12, and a
        // default of 12.9 also counts as 12, so the parameter is left out as unchanged.
        const float f = std::floor(parameter->value());
        const int64_t n = integerValue(f);
        bool record = forceAddAllParams;
        if (!record) {
            auto d = defaults.find(parameter->identifier());
            // A parameter without a stored default is compared with 0.
            const int64_t dv = d == defaults.end() ? 0 : integerValue(d->second);
            auto m = mods.find(parameter->identifier());
            // With a modifier value present, a parameter is recorded only if it differs from both:
            // with default 10 and modifier 20, a value of 15 is recorded and 20 is not.
            record = m == mods.end() ? dv != n : dv != n && n != integerValue(m->second);
        }
        if (record) out[parameter->identifier()] = static_cast<double>(f);
    }
    return out;
}

uint64_t GWSuperPreset::hash() const {
    std::lock_guard lock(lock_);
    uint64_t h = std::hash<std::string>{}(displayName_);
    for (const auto& slider : superParametersArray_)
        if (slider) h ^= slider->valueHash();
    return h;
}

}  // namespace gw
