/*
 * Builds the four managers of the app and carries events and questions between them, as the
 * delegate of three of them. Source list and selection events arrive on the main thread, update
 * the image and state managers, and end in notifications for the screens where the selection or an
 * item changed. Worker threads ask back for the slider values and face rules of a path, which are
 * answered from the active layer or from a preset plus stored values. Fetches for the screens run
 * on the screen request queue with a weak manager and deliver their answers on the main queue.
 */
#include "app/GWApp.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "app/GWAppMode.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWScreenRequests.h"
#include "engine/GWLayerController.h"
#include "gw_config.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/queue.h"
#include "platform/services/GWServices.h"
#include "platform/user_defaults.h"

namespace gw {

const char* const kGWAppDidChangeSelectedImage = "GWAppDidChangeSelectedImage";
const char* const kGWAppDidLoadGWImage = "GWAppDidLoadGWImage";
const char* const kGWAppDidDeleteSourceItem = "GWAppDidDeleteSourceItem";
const char* const kGWAppCouldNotReadSource = "GWAppCouldNotReadSource";
// Unlike the four names above, which are posted as notifications through postPath, this is a user
// defaults key, read and written by the first-launch methods below.
const char* const kGWOnboardingControllerShowKey = "GWOnboardingControllerShowKey";

namespace {

// The first-priority processing count the facade gives the image manager.
constexpr int64_t kFirstPriorityProcessOperations = 16;
// How long a list replacement waits for the caches to be emptied.
constexpr std::chrono::milliseconds kCleanupBound{5000};

// An absent path is still posted, with an empty Value, so observers also hear that nothing is
// selected now.
void postPath(const char* name, const std::optional<std::string>& path) {
    NotificationCenter::defaultCenter().post(name, nullptr, path ? Value(*path) : Value());
}

// A layer controller edits the state manager's active layer.
const bool activeLayerProviderInstalled = (GWLayerController::setDefaultActiveLayerProvider([] {
                                               // The lambda looks the state manager up each time it
                                               // is called, so registering it during static
                                               // initialization stores no manager pointer. The
                                               // comma expression only turns the registering call
                                               // into an initializer.
                                               return GWApp::appStateManager()->activeLayer();
                                           }),
                                           true);

}  // namespace

// Shared by instance() and create(). The app object comes first because the managers take it as
// their delegate. A null superPresets means a newly created preset manager; a given one is used as
// it is.
std::shared_ptr<GWApp> GWApp::make(GWIManager::Stores stores, std::shared_ptr<GWSuperPresetManager> superPresets) {
    std::shared_ptr<GWApp> app(new GWApp);
    auto& m = app->managers_;
    m.sourceManager = std::make_shared<GWSourceManager>();
    m.sourceManager->setDelegate(app);
    m.processManager = GWIManager::create(std::move(stores));
    m.processManager->setFirstPriorityProcessOperationsCount(kFirstPriorityProcessOperations);
    m.processManager->setDelegate(app);
    m.superPresetManager = superPresets ? std::move(superPresets) : GWSuperPresetManager::create();
    m.appStateManager = GWAppStateManager::create();
    m.appStateManager->setDelegate(app);
    return app;
}

namespace {
// A pointer to a heap-held shared_ptr that nothing here deletes, so the shared app is not torn
// down with the other statics at exit. Being atomic, it can be read by existingInstance() without
// passing through the once flag.
std::atomic<std::shared_ptr<GWApp>*> sharedApp{nullptr};
}  // namespace

// Threads arriving during the first call wait until make() returns. Nothing that make() runs may
// call instance() on the same thread, since re-entering the same once flag would deadlock;
// existingInstance() can be used there and returns null.
std::shared_ptr<GWApp> GWApp::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        sharedApp.store(new std::shared_ptr<GWApp>(make(GWIManager::Stores::shared(), nullptr)));
    });
    return *sharedApp.load();
}

// Never creates the app: null until the first instance() call has finished building it. Apps from
// create() are not seen here.
std::shared_ptr<GWApp> GWApp::existingInstance() {
    auto* app = sharedApp.load();
    return app ? *app : nullptr;
}

// Gives an independent app with its own stores, and leaves the shared one untouched.
std::shared_ptr<GWApp> GWApp::create(GWIManager::Stores stores, std::shared_ptr<GWSuperPresetManager> superPresets) {
    return make(std::move(stores), std::move(superPresets));
}

// ---- class operations

bool GWApp::isPluginMode() { return isPluginModeMode(); }
// The mode the program runs in: answering YES everywhere made the standalone program's start
// event report the editing extension ("plugin", "photos").
bool GWApp::isPhotosExtension() { return isPhotosExtensionMode(); }
std::string GWApp::name() { return localizedString("<AppName>"); }

bool GWApp::hasNewAPI() {
    int major = 0, middle = 0, minor = 0;
    std::sscanf(GW_VERSION_STRING, "%d.%d.%d", &major, &middle, &minor);
    return major >= 2 && middle >= 0 && minor > 0;
}

void GWApp::start() {
    GWSRegUtils::setAppGroupContainerId(GWGlintwellHelpers::applicationGroupIdentifier());
    GWGlintwellHelpers::setupLogger();
}

// Cancels the filed work before emptying the caches. Unlike the list replacement below, it does
// not wait for the cleanup to end.
void GWApp::clean() {
    auto manager = processManager();
    manager->cancelAll();
    manager->cleanCache();
}

void GWApp::setWasFirstLaunched(bool launched) {
    auto& defaults = UserDefaults::standard();
    defaults.setBool(kGWOnboardingControllerShowKey, launched);
    defaults.synchronize();
}

bool GWApp::wasFirstLaunched() { return UserDefaults::standard().boolForKey(kGWOnboardingControllerShowKey); }

// ---- source manager events (main thread)

void GWApp::sourceManagerDidUpdateImagePaths(const GWPathList& paths, bool cleanCache, ProcessPathsCallback) {
    auto& m = managers_;
    if (cleanCache) {
        // Emptying the caches cancels every filed operation, so it goes first and is waited
        // for (it only drops what is held): otherwise the gallery's requests, and the selected
        // photo's, made after this call could be filed before it runs and cancelled by it.
        m.processManager->cleanCache();
        // This blocks the calling thread for at most the bound. On a timeout the error is logged
        // and the new list is filed all the same.
        if (!m.processManager->waitForCleanup(kCleanupBound))
            GWLOG(kGWLogLevelError, "The image manager's cleanup did not end within %lld ms",
                  (long long)kCleanupBound.count());
    }
    m.processManager->processImagesWithPaths(paths, kGWGalleryFitSize);
    m.appStateManager->resetActiveSuperPreset();
    m.appStateManager->cleanSuperPresetValuesForSourcePaths();
}

// The indexes are ignored and the path is read from the source manager, empty when nothing is
// selected. The state manager is configured before the notification goes out, so observers don't
// run ahead of it.
void GWApp::sourceManagerDidChangeSelectionFromIndex(uint64_t, uint64_t) {
    const auto path = managers_.sourceManager->selectedImagePath();
    managers_.appStateManager->configureWithSourcePath(path);
    postPath(kGWAppDidChangeSelectedImage, path);
}

// The notification comes last, after the stored preset values are removed and the cache cleaning
// for the path is requested.
void GWApp::sourceManagerDidDeleteImagePath(const std::string& path) {
    auto& m = managers_;
    m.appStateManager->resetActiveSuperPreset();
    m.appStateManager->removePresetsValuesForSourcePath(path);
    m.processManager->cleanCacheForPath(path);
    postPath(kGWAppDidDeleteSourceItem, path);
}

void GWApp::sourceManagerDidAddImagePaths(const GWPathList& paths) { managers_.processManager->listPathsAgain(paths); }

// ---- state manager questions and events

void GWApp::getOriginalImageWithSourcePath(const std::string& path, OriginalImageCompletion completion) {
    if (!completion) return;
    // A decoded original found in memory is checked against the storage before it is handed
    // out, and the selection changes on the GUI thread: asked on the screens' request queue.
    std::weak_ptr<GWIManager> weak = managers_.processManager;
    // The queued job holds the manager weakly, so a waiting request does not prolong its life; if
    // it is gone, the completion is not called. There is no epoch check here, so a change of epoch
    // does not drop this request, and the completion is not moved to the main queue.
    screenRequestsQueue().async([weak, path, completion = std::move(completion)] {
        if (auto manager = weak.lock())
            manager->getOriginalGWImageNoDataForSourcePath(
                path, [completion](const std::string& p, const GWImagePtr& image) { completion(p, image); });
    });
}

// The extension is passed without its dot and in its own case: "a/b.CR2" gives "CR2", and a name
// without one gives an empty string. A null image counts as neither raw nor Apple mobile.
GWSuperPresetPtr GWApp::superPresetForImage(const GWImagePtr& image, const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return managers_.superPresetManager->superPresetForFileExtention(
        extension, image && image->isRawImage(), image && image->isAppleMobileImage(),
        managers_.processManager->getMaxFaceAreaPercentForImageWithPath(path));
}

// Without an image the camera model is cleared, so the previous photo's model does not linger. It
// is set before observers are told.
void GWApp::appStateManagerDidChangeToImage(const GWImagePtr& image, const std::optional<std::string>& path) {
    managers_.superPresetManager->setCameraModel(image ? std::optional<std::string>(image->cameraModel()) : std::nullopt);
    postPath(kGWAppDidLoadGWImage, path);
}

// ---- image manager questions (worker threads; every read is a guarded snapshot)

GWParametersValues GWApp::actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) {
    // The selected photo takes the live values of the active layer, which include edits not yet in
    // the stored values. Any other path, or a selection without a layer, falls through to its
    // preset; with no preset the result is empty.
    auto& m = managers_;
    if (m.sourceManager->selectedImagePath() == path)
        if (auto layer = m.appStateManager->activeLayer()) return layer->parametersValuesDic();
    auto preset = superPresetForImage(image, path);
    if (!preset) return {};
    // A copy: the listed preset keeps the sliders the screens show.
    auto copy = preset->copy();
    // Slider values stored for this path replace the preset's own before the parameters are
    // computed from them.
    if (auto stored = m.appStateManager->superPresetValuesForSourcePath(path)) copy->updateSuperParametersValues(*stored);
    return copy->properParametersValues();
}

GWLayerPtr GWApp::getActiveLayer() { return managers_.appStateManager->activeLayer(); }

// An explicit choice for the path wins. Otherwise the comparison is strict: with a limit of 3, a
// largest face of 2 is ignored and one of exactly 3 is not.
bool GWApp::shouldIgnoreFacesForSourcePath(const std::string& path) {
    auto& m = managers_;
    if (m.appStateManager->shouldIgnoreFacesForSourcePath(path)) return true;
    return m.processManager->getMaxFaceAreaPercentForImageWithPath(path) < m.superPresetManager->faceAreaPercent();
}

// Holds for the selected photo alone; with no selection the comparison is false for every path.
bool GWApp::shouldKeepOriginalsForSourcePath(const std::string& path) {
    return managers_.sourceManager->selectedImagePath() == path;
}

// Moves from the calling thread to the main queue before posting; the path is copied because the
// reference may not outlive the call.
void GWApp::sourcePathCouldNotBeRead(const std::string& path) {
    mainQueue().async([path] { postPath(kGWAppCouldNotReadSource, path); });
}

// ---- fetches for the screens

void GWApp::fetchCachedImageWithPath(const std::string& path, Size thumbnailSize,
                                     std::function<void(const DisplayImage&)> completion) {
    // The stored image may be on disk only: looked up off the calling (GUI) thread.
    std::weak_ptr<GWIManager> weak = managers_.processManager;
    // Every answer goes through here to the main queue, and an empty completion is tolerated.
    auto answer = [completion = std::move(completion)](const DisplayImage& image) {
        if (completion) mainQueue().async([completion, image] { completion(image); });
    };
    // The epoch is taken when the request is filed and compared when it runs: one filed at epoch 4
    // and reached at epoch 5 is dropped. The completion is then not called, so callers must not
    // wait for it.
    screenRequestsQueue().async([weak, path, thumbnailSize, answer, epoch = screenRequestsEpoch()] {
        auto manager = weak.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        // A processed image is preferred and is looked up without the thumbnail size; the size
        // applies only to the original preview used in its place.
        if (auto processed = manager->processedImageForSourcePath(path)) {
            answer(processed);
            return;
        }
        // An empty preview, or one for another path, is dropped silently, whereas the other
        // fetches below pass empty images on.
        manager->getOriginalPreviewForSourcePath(path, thumbnailSize, [path, answer](const std::string& p, const DisplayImage& image) {
            if (image && p == path) answer(image);
        });
    });
}

// Hands over original and processed together in one call. The processed image is obtained first,
// from the cache or by processing, and the original's preview is then asked for at the same fit
// size. The handler runs wherever the manager calls back, so callers needing the main thread must
// switch themselves.
void obtainOrigAndProcImage(const std::shared_ptr<GWIManager>& manager, const std::string& path, Size fitSize,
                            GWOrigAndProcHandler handler) {
    if (!manager) return;
    auto answer = std::make_shared<GWOrigAndProcHandler>(std::move(handler));
    if (auto cached = manager->processedImageForSourcePath(path, Rect{}, fitSize)) {
        manager->getOriginalPreviewForSourcePath(path, fitSize, [answer, cached](const std::string& p, const DisplayImage& preview) {
            if (*answer) (*answer)(p, preview, cached);
        });
        // Without this return the photo would be processed again and the handler called a second
        // time.
        return;
    }
    // The callback is handed to the manager itself, so a strong pointer in it could keep the
    // manager alive through its own pending work.
    std::weak_ptr<GWIManager> weak = manager;
    manager->processImagePath(path, Rect{}, fitSize, false, [weak, answer, fitSize](const std::string& p, const DisplayImage& processed) {
        auto strong = weak.lock();
        if (!strong) return;
        strong->getOriginalPreviewForSourcePath(p, fitSize, [answer, processed](const std::string& q, const DisplayImage& preview) {
            if (*answer) (*answer)(q, preview, processed);
        });
    });
}

void GWApp::getOrigAndProcImageForPath(
    const std::string& path, Size fitSize,
    std::function<void(const std::string&, const DisplayImage&, const DisplayImage&)> completion) {
    // The stored image may be on disk only: looked up off the calling (GUI) thread.
    std::weak_ptr<GWIManager> weak = managers_.processManager;
    screenRequestsQueue().async([weak, path, fitSize, completion = std::move(completion), epoch = screenRequestsEpoch()] {
        auto manager = weak.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        obtainOrigAndProcImage(manager, path, fitSize,
                               [completion](const std::string& p, const DisplayImage& original, const DisplayImage& processed) {
                                   // The images are not checked, so the completion must cope with
                                   // an empty original or processed image.
                                   if (completion)
                                       mainQueue().async([completion, p, original, processed] { completion(p, original, processed); });
                               });
    });
}

void GWApp::fetchOriginalPreviewForPath(const std::string& path, Size fitSize,
                                        std::function<void(const std::string&, const DisplayImage&)> completion) {
    // A request the memory cannot answer asks the storage whether it holds the entity.
    std::weak_ptr<GWIManager> weak = managers_.processManager;
    // Same rule as the fetches above: a stale epoch or a vanished manager ends the request without
    // an answer.
    screenRequestsQueue().async([weak, path, fitSize, completion = std::move(completion), epoch = screenRequestsEpoch()] {
        auto manager = weak.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        manager->getOriginalPreviewForSourcePath(path, fitSize, [completion](const std::string& p, const DisplayImage& image) {
            if (completion) mainQueue().async([completion, p, image] { completion(p, image); });
        });
    });
}

void GWApp::cacheThumbnailForPath(const std::string& path,
                                  std::function<void(const std::string&, const DisplayImage&)> completion) {
    // Uses the gallery size that the list replacement also processes with, and inherits the epoch
    // check and main queue delivery of the call.
    fetchOriginalPreviewForPath(path, kGWGalleryFitSize, std::move(completion));
}

void GWApp::cacheBlurredThumbnailForPath(const std::string& path,
                                         std::function<void(const std::string&, const DisplayImage&)> completion) {
    std::weak_ptr<GWIManager> weak = managers_.processManager;
    screenRequestsQueue().async([weak, path, completion = std::move(completion), epoch = screenRequestsEpoch()] {
        auto manager = weak.lock();
        if (!manager || epoch != screenRequestsEpoch()) return;
        // The manager makes the blurred preview; this method only adds the epoch check and the
        // return to the main queue.
        manager->obtainOriginalBlurredPreviewForPath(
            path, kGWGalleryFitSize, [completion](const std::string& p, const DisplayImage& image) {
                if (completion) mainQueue().async([completion, p, image] { completion(p, image); });
            });
    });
}

}  // namespace gw
