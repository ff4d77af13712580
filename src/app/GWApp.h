#pragma once
// The application facade: one process-wide object that owns the four managers (source,
// image, super preset, state), is the delegate of three of them, answers the image
// manager's questions while a photo renders (which values, which layer, whether to ignore
// faces) and turns the managers' events into notifications for the screens. Its class
// operations are how every other part reaches the managers.
//
// Notifications carry the source path as their user info (a string; null when none).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/GWAppStateManager.h"
#include "app/GWIManager.h"
#include "app/GWSourceManager.h"
#include "app/GWSuperPresetManager.h"

namespace gw {

extern const char* const kGWAppDidChangeSelectedImage;   // "GWAppDidChangeSelectedImage"
extern const char* const kGWAppDidLoadGWImage;           // "GWAppDidLoadGWImage"
extern const char* const kGWAppDidDeleteSourceItem;      // "GWAppDidDeleteSourceItem"
extern const char* const kGWAppCouldNotReadSource;       // "GWAppCouldNotReadSource"
extern const char* const kGWOnboardingControllerShowKey;  // "GWOnboardingControllerShowKey"

// The gallery's fit size.
inline constexpr Size kGWGalleryFitSize{198, 132};

class GWApp : public GWSourceManagerDelegate,
              public GWAppStateProtocol,
              public GWIManagerProtocol,
              public std::enable_shared_from_this<GWApp> {
public:
    struct Managers {
        std::shared_ptr<GWSourceManager> sourceManager;
        std::shared_ptr<GWIManager> processManager;
        std::shared_ptr<GWSuperPresetManager> superPresetManager;
        std::shared_ptr<GWAppStateManager> appStateManager;
    };

    // The singleton, made on first use (thread-safe) and kept for the process.
    static std::shared_ptr<GWApp> instance();
    // The singleton when it has been made, else null (does not make it).
    static std::shared_ptr<GWApp> existingInstance();
    // A facade of its own (tests, tools): managers made as the singleton makes them.
    static std::shared_ptr<GWApp> create(GWIManager::Stores stores = GWIManager::Stores::shared(),
                                         std::shared_ptr<GWSuperPresetManager> superPresets = nullptr);

    static std::shared_ptr<GWSourceManager> sourceManager() { return instance()->managers_.sourceManager; }
    static std::shared_ptr<GWIManager> processManager() { return instance()->managers_.processManager; }
    static std::shared_ptr<GWSuperPresetManager> superPresetManager() { return instance()->managers_.superPresetManager; }
    static std::shared_ptr<GWAppStateManager> appStateManager() { return instance()->managers_.appStateManager; }
    const Managers& managers() const { return managers_; }

    static bool isPluginMode();
    // The setting the program really runs in (the one-photo editing mode or not).
    static bool isPhotosExtension();
    static std::string name();
    static bool hasNewAPI();
    // The application group, the logger and the denoise contexts (built in the background);
    // does not make the singleton.
    static void start();
    // Cancels and empties the image manager.
    static void clean();
    static void setWasFirstLaunched(bool launched);
    static bool wasFirstLaunched();

    // GWSourceManagerDelegate
    void sourceManagerDidUpdateImagePaths(const GWPathList& paths, bool cleanCache,
                                          ProcessPathsCallback callback) override;
    void sourceManagerDidChangeSelectionFromIndex(uint64_t fromIndex, uint64_t toIndex) override;
    void sourceManagerDidDeleteImagePath(const std::string& path) override;
    void sourceManagerDidAddImagePaths(const GWPathList& paths) override;
    // GWAppStateProtocol
    void getOriginalImageWithSourcePath(const std::string& path, OriginalImageCompletion completion) override;
    GWSuperPresetPtr superPresetForImage(const GWImagePtr& image, const std::string& path) override;
    void appStateManagerDidChangeToImage(const GWImagePtr& image, const std::optional<std::string>& path) override;
    // GWIManagerProtocol (called from the image manager's workers)
    GWParametersValues actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) override;
    GWLayerPtr getActiveLayer() override;
    bool shouldIgnoreFacesForSourcePath(const std::string& path) override;
    // The selected photo, which the single-photo screen renders at full size.
    bool shouldKeepOriginalsForSourcePath(const std::string& path) override;
    // Posted on the main queue as kGWAppCouldNotReadSource, with the path.
    void sourcePathCouldNotBeRead(const std::string& path) override;

    // Ready-made fetches for the screens (on this facade's image manager). They return at once:
    // what may read the entity storage runs on the screens' request queue, never on the caller.
    // The cached processed image, else the original preview when it arrives (only for this
    // path, never null), on the main queue.
    void fetchCachedImageWithPath(const std::string& path, Size thumbnailSize,
                                  std::function<void(const DisplayImage&)> completion);
    // (path, original preview, processed image), always on the main queue, later.
    void getOrigAndProcImageForPath(
        const std::string& path, Size fitSize,
        std::function<void(const std::string&, const DisplayImage& original, const DisplayImage& processed)> completion);
    // (path, original preview at the fit size) on the main queue.
    void fetchOriginalPreviewForPath(const std::string& path, Size fitSize,
                                     std::function<void(const std::string&, const DisplayImage&)> completion);
    // (path, preview at the gallery size) on the main queue.
    void cacheThumbnailForPath(const std::string& path, std::function<void(const std::string&, const DisplayImage&)> completion);
    void cacheBlurredThumbnailForPath(const std::string& path,
                                      std::function<void(const std::string&, const DisplayImage&)> completion);

private:
    GWApp() = default;
    static std::shared_ptr<GWApp> make(GWIManager::Stores stores, std::shared_ptr<GWSuperPresetManager> superPresets);

    Managers managers_;
};

}  // namespace gw
