#pragma once
// The super-preset manager: the list of built-in and user presets, the choice of a preset
// for a photo's kind, re-typing when a preset takes a kind, the placement of user preset
// files in their kind folders, the camera-model forced values and the face-area threshold.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/GWSuperPreset.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace gw {

extern const char* const kGWSuperPresetManagerDidAddPreset;
extern const char* const kGWSuperPresetManagerDidRemPreset;
extern const char* const kGWSuperPresetManagerDidChangePresetExtType;
extern const char* const kGWSuperPresetManagerFaceAreaPercentKey;

class GWSuperPresetManager : public std::enable_shared_from_this<GWSuperPresetManager> {
public:
    struct Folders {
        std::filesystem::path userFolder;     // the "SuperPresets" folder
        std::filesystem::path builtInFolder;  // the bundle's "Super Presets"
    };
    // The application's folders and the standard user defaults.
    static Folders defaultFolders();
    static std::shared_ptr<GWSuperPresetManager> create();
    static std::shared_ptr<GWSuperPresetManager> create(Folders folders, UserDefaults& defaults);
    ~GWSuperPresetManager();
    GWSuperPresetManager(const GWSuperPresetManager&) = delete;
    GWSuperPresetManager& operator=(const GWSuperPresetManager&) = delete;

    // The list, user presets first; the first call loads it (once, also when several
    // threads ask at the same time).
    std::vector<GWSuperPresetPtr> superPresets();
    std::vector<GWSuperPresetPtr> mainBundleSuperPresets();
    std::vector<GWSuperPresetPtr> usersSuperPresets();
    // The listed preset for the photo's kind (not a copy), face mode off; null for kind 0
    // or when no preset has the kind. The face-area fraction takes no part in the choice.
    GWSuperPresetPtr superPresetForFileExtention(const std::string& extension, bool isRaw, bool isAppleMobileImage,
                                                 double faceAreaPercent);

    double faceAreaPercent() const;
    void setFaceAreaPercent(double percent);

    // Forced values of the camera model.
    std::optional<std::string> cameraModel() const;
    void setCameraModel(const std::optional<std::string>& model);
    GWParametersValues forcedParamsValues() const;
    static GWParametersValues forcedParamsValuesForCameraModel(const std::optional<std::string>& model);
    // The bundle's camera-model list; null while the resource is missing.
    static std::shared_ptr<const Value> cameraModelSuperPresetModifersPlist();

    // Maintenance.
    bool addSuperPreset(const GWSuperPresetPtr& preset);
    GWSuperPresetPtr createSuperPresetWithName(const std::string& name, const GWSuperParameterArray& sliders);
    bool removeSuperPresetWithName(const std::string& name);
    void duplicateSuperPreset(const GWSuperPresetPtr& preset);
    bool renameSuperPreset(const GWSuperPresetPtr& preset, const std::string& newName);
    void reorganizeSuperPresetFolder();
    void updateSuperPresetsRevisionWithActivePreset(const GWSuperPresetPtr& preset);

    std::filesystem::path pathForDefaultSuperPresets() const { return folders_.builtInFolder; }
    std::filesystem::path pathForSuperPresetsFolder() const { return folders_.userFolder; }
    std::filesystem::path pathForSuperPresetsFolderWithImageExtention(uint64_t kind) const;
    std::optional<std::string> properPathForSuperPreset(const GWSuperPreset& preset) const;
    // Every ".gwsp" file under path, in name order; symlinked folders are not followed.
    static std::vector<std::string> getAllPresetsPathsInFolder(const std::filesystem::path& path);

private:
    GWSuperPresetManager(Folders folders, UserDefaults& defaults);
    void loadIfNeeded();
    void load();
    bool addLocked(const GWSuperPresetPtr& preset);
    void superPresetDidChangeImageExtentionType(const Notification& notification);
    void track(const GWSuperPreset* preset, bool member);
    bool isTracked(const void* preset);

    Folders folders_;
    UserDefaults& defaults_;
    ObserverToken observer_;
    // Guards the list; recursive because re-typing runs inside loading and editing.
    mutable std::recursive_mutex mutex_;
    bool loaded_ = false;
    std::vector<GWSuperPresetPtr> list_;
    GWSuperPresetPtr loading_;  // the built-in preset being typed while the list loads
    std::optional<std::string> cameraModel_;
    // The presets this manager answers kind changes for; its own lock so that a kind change
    // of another manager's preset never waits for this manager.
    std::mutex trackedMutex_;
    std::unordered_set<const void*> tracked_;
};

}  // namespace gw
