#pragma once
// The state of the selected photo: its source path and image description, the super
// preset chosen for it with the slider positions stored for that photo, a layer loaded
// with the preset's values, and the ignore-faces and debug flags. Positions and the
// ignore-faces flag are remembered per source path.
//
// The facade changes the state on the main thread while the image manager reads it from
// its worker threads: every field sits behind one lock and the getters hand out snapshots.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/GWSuperPreset.h"
#include "engine/GWLayer.h"
#include "image/GWImage.h"

namespace gw {

extern const char* const kGWAppStateManagerDidChangeActiveLayer;
extern const char* const kGWAppStateManagerDidChangeActivePreset;
extern const char* const kGWAppStateManagerDidChangeIgnoreFaces;
extern const char* const kGWAppStateManagerDidChangeDebugMode;

using GWImagePtr = std::shared_ptr<GWImage>;
using GWSliderPositions = std::map<std::string, double>;

class GWAppStateProtocol {
public:
    using OriginalImageCompletion = std::function<void(const std::string& path, GWImagePtr image)>;
    virtual ~GWAppStateProtocol() = default;
    // The completion may run at once or later, on any thread.
    virtual void getOriginalImageWithSourcePath(const std::string& path, OriginalImageCompletion completion) = 0;
    virtual GWSuperPresetPtr superPresetForImage(const GWImagePtr& image, const std::string& path) = 0;
    // The selected photo has been loaded (null image and no path: there is none).
    virtual void appStateManagerDidChangeToImage(const GWImagePtr& image, const std::optional<std::string>& path) = 0;
};

class GWAppStateManager : public std::enable_shared_from_this<GWAppStateManager> {
public:
    static std::shared_ptr<GWAppStateManager> create();
    GWAppStateManager(const GWAppStateManager&) = delete;
    GWAppStateManager& operator=(const GWAppStateManager&) = delete;

    void setDelegate(std::weak_ptr<GWAppStateProtocol> delegate);

    void configureWithSourcePath(const std::optional<std::string>& path) { setSourcePath(path); }
    // Stores the old photo's slider positions, then loads the new photo.
    void setSourcePath(const std::optional<std::string>& path);
    void scheduleReload();
    void reload();

    void resetActiveSuperPreset();
    void updateSuperPresetValues(const std::optional<GWSliderPositions>& values, const std::optional<std::string>& path);
    std::optional<GWSliderPositions> superPresetValuesForSourcePath(const std::string& path) const;
    std::optional<GWSliderPositions> storedSuperPresetValuesForActiveImage() const;
    void cleanSuperPresetValuesForSourcePaths();
    void removePresetsValuesForSourcePath(const std::string& path);
    bool shouldIgnoreFacesForSourcePath(const std::string& path) const;
    void setIgnoreFaces(bool ignore, const std::string& path);

    // Direct changes (the application itself does not call them).
    void setActiveSuperPreset(const GWSuperPresetPtr& preset);
    void setIgnoreFaces(bool ignore);
    void setDebugMode(bool debugMode);

    // Snapshots.
    std::optional<std::string> sourcePath() const;
    GWImagePtr activeOriginalImage() const;
    GWSuperPresetPtr activeSuperPreset() const;
    GWLayerPtr activeLayer() const;
    bool debugMode() const;
    bool ignoreFaces() const;

private:
    GWAppStateManager() = default;
    void didLoad(const std::string& path, const GWImagePtr& image);
    static GWLayerPtr makeLayer(const GWImagePtr& image);

    mutable std::mutex mutex_;
    std::weak_ptr<GWAppStateProtocol> delegate_;
    bool debugMode_ = true;
    bool ignoreFaces_ = false;
    GWImagePtr activeOriginalImage_;
    GWSuperPresetPtr activeSuperPreset_;
    GWLayerPtr activeLayer_;
    std::optional<std::string> sourcePath_;
    std::map<std::string, GWSliderPositions> superPresetsValuesForSource_;
    std::map<std::string, bool> storedIgnoreFacesFlags_;
};

}  // namespace gw
