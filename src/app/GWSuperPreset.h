#pragma once
// A super preset: a few user-facing sliders that yield a value for every engine parameter
// of a layer. It holds the default and face states, per-slider value lists at each end of
// the slider, value modifiers over the default state, the kind of image it serves, a
// revision and a display name. Stored as one keyed archive with the extension "gwsp";
// the archive keys below are the file format.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/GWParameter.h"

namespace gw {

class GWSuperPreset;
using GWSuperPresetPtr = std::shared_ptr<GWSuperPreset>;
using GWSuperParameterPtr = std::shared_ptr<GWSuperParameter>;
using GWSuperParameterArray = std::vector<GWSuperParameterPtr>;

extern const char* const GWSuperPresetExtention;                   // "gwsp"
extern const char* const kGWSuperPresetDidChangeImageExtention;    // posted with the preset as object
extern const char* const kGWSuperPresetSuperParametersKey;
extern const char* const kGWSuperPresetDefaultSuperParameterKey;
extern const char* const kGWSuperPresetDefaultValuesModifiersKey;
extern const char* const kGWSuperPresetImageExtentionKey;
extern const char* const kGWSuperPresetRevisionKey;
extern const char* const kGWSuperPresetDisplayNameKey;
extern const char* const kGWSuperPresetIsMainBundleKey;
extern const char* const kGWSPresetDefParamsKey;
extern const char* const kGWSPresetFaceParamsKey;
extern const char* const kGWSPresetMinParamsKey;
extern const char* const kGWSPresetMaxParamsKey;

// The kinds of image a preset serves.
enum GWSuperPresetImageExtention : uint64_t {
    GWSuperPresetImageExtentionNone = 0,
    GWSuperPresetImageExtentionJPG = 1,
    GWSuperPresetImageExtentionIPhoneJPG = 2,
    GWSuperPresetImageExtentionRAW = 3,
    GWSuperPresetImageExtentionTIF = 4,
};

class GWSuperPreset {
public:
    using ForcedValuesProvider = std::function<GWParametersValues()>;

    GWSuperPreset() = default;
    GWSuperPreset(const GWSuperPreset&) = delete;
    GWSuperPreset& operator=(const GWSuperPreset&) = delete;

    // Loads the file at path; a missing file (or a folder) gives an empty preset named
    // after the file, whose file a user preset then writes. Null when the file does not
    // decode as a preset. Classes are created only through the archive class registry.
    static GWSuperPresetPtr initWithPath(const std::string& path);
    // Writes the archive to path; a preset without a path, or a built-in one, writes
    // nothing and answers true. The write is atomic.
    bool save() const;
    // Same name, sliders, states, modifiers, kind, revision and built-in flag; no path, no
    // face mode and no forced-values provider.
    GWSuperPresetPtr copy() const;
    // The archive bytes (what save writes), or why the preset cannot be written.
    Result<ValueData> archivedData() const;

    // Kinds.
    static std::string imageExtentionStringForImageExtention(uint64_t kind);
    static uint64_t imageExtentionFromFileExtention(const std::string& extension, bool isRaw,
                                                    bool isAppleMobileImage);
    std::string imageExtentionString() const { return imageExtentionStringForImageExtention(imageExtention()); }

    // Fields.
    bool faceMode() const;
    void setFaceMode(bool faceMode);
    bool isMainBundlePreset() const;
    void setIsMainBundlePreset(bool isMainBundle);
    std::string displayName() const;
    void setDisplayName(const std::string& name);  // saves
    std::optional<std::string> path() const;
    // Moves the file: writes it at the new path, then deletes the old one.
    void setPath(const std::optional<std::string>& path);
    void setForcedDefaultParametersValues(ForcedValuesProvider provider);
    int64_t revision() const;
    void setRevision(int64_t revision);  // kind-0 presets keep 0; saves
    uint64_t imageExtention() const;
    // Stores the kind, posts kGWSuperPresetDidChangeImageExtention, saves.
    void setImageExtention(uint64_t kind);
    std::string properFileName() const { return displayName(); }
    std::string presetNameSuffix() const;

    GWSuperParameterPtr defaultStateSuperParameter();
    void setDefaultStateSuperParameter(GWSuperParameterPtr container);
    GWSuperParameterArray superParameters() const;
    void setSuperParametersArray(GWSuperParameterArray sliders);
    GWSuperParameterArray defaultValuesModifiers() const;
    void setDefaultValuesModifiersArray(GWSuperParameterArray modifiers);

    // State lists.
    std::string keyForCurrentStateWithMainKey(const std::string& key) const;
    GWParamsValuesListPtr defaultStateParameter();
    GWParamsValuesListPtr faceStateParameter();
    GWParamsValuesListPtr currentStateParameter();

    // Values.
    GWParametersValues properParametersValues();
    double properValueForSuperParameter(const GWSuperParameter& slider, std::optional<double> minEnd,
                                        std::optional<double> maxEnd, double defValue) const;
    std::map<std::string, double> superParametersValues() const;
    // Moves the sliders the map names. Renders on other threads read a listed preset's sliders,
    // so a slider is never moved in place: a moved one is replaced by a copy at its new position
    // (whoever took superParameters() before keeps the positions it took).
    void updateSuperParametersValues(const std::map<std::string, double>& values);
    // Every slider to its default position, the same way.
    void resetSuperParametersValues();

    // Editing (each change saves unless noted).
    void addSuperParameter(const GWSuperParameterPtr& slider);
    void remSuperParameter(const GWSuperParameterPtr& slider);
    void addSuperParametersFromArray(const GWSuperParameterArray& sliders);
    void removeSuperParameterWithIdentifier(const std::string& identifier);
    void renameParameterWithIdentifier(const std::string& identifier, const std::string& newName);
    void updateDefaultParametersValues(const GWParameterArray& parameters);
    void updateCurrentStateDefaultParametersValues(const GWParametersValues& values);  // no save
    void updateMinParametersValuesForSuperParameterID(const std::string& identifier,
                                                      const GWParameterArray& parameters);
    void updateMaxParametersValuesForSuperParameterID(const std::string& identifier,
                                                      const GWParameterArray& parameters);
    void addDefaultValuesModifier(const GWSuperParameterPtr& modifier);
    void remDefaultValuesModifier(const GWSuperParameterPtr& modifier);
    void remDefaultValuesModifierWithIdentifier(const std::string& identifier);
    // The list receives the recorded values; no save.
    void updateDefaultValuesModifier(const GWSuperParameterPtr& modifier, const GWParamsValuesListPtr& list,
                                     const GWParameterArray& parameters);
    void removeParamsValuesParameter(const GWParamsValuesListPtr& list, const GWSuperParameterPtr& owner);
    void setActiveParamsValuesListParameter(const GWParamsValuesListPtr& list, const GWSuperParameterPtr& owner);
    GWParametersValues parametersValuesDictionaryFromParameters(const GWParameterArray& parameters,
                                                                const GWParamsValuesListPtr& ignore,
                                                                bool forceAddAllParams);
    GWParametersValues parametersValuesDictionaryFromParameters(const GWParameterArray& parameters,
                                                                bool forceAddAllParams) {
        return parametersValuesDictionaryFromParameters(parameters, nullptr, forceAddAllParams);
    }

    // The display name's hash combined with every slider's.
    uint64_t hash() const;
    bool isEqual(const GWSuperPreset& other) const { return hash() == other.hash(); }

private:
    void updateEndValues(const std::string& identifier, const GWParameterArray& parameters, const char* mainKey);
    // The container, made on first use; called with lock_ held.
    GWSuperParameterPtr containerLocked();
    // Swaps in copies of the sliders positionFor gives a new position (nullopt: stays).
    void moveSuperParameters(const std::function<std::optional<float>(const GWSuperParameter&)>& positionFor);

    mutable std::mutex lock_;
    bool faceMode_ = false;
    bool isMainBundlePreset_ = false;
    std::string displayName_;
    std::optional<std::string> path_;
    ForcedValuesProvider forcedValues_;
    int64_t revision_ = 0;
    uint64_t imageExtention_ = 0;
    GWSuperParameterPtr defaultStateSuperParameter_;
    GWSuperParameterArray defaultValuesModifiersArray_;
    GWSuperParameterArray superParametersArray_;
};

}  // namespace gw
