#pragma once
// An editor-style stack of layers over one photo: the bottom layer renders the photo, every
// further layer renders the result below it or the photo itself (useOriginalSource) and is
// blended over the result below by its opacity, blend mode and mask. Stack changes, crop
// application and every render run on the image-processing queue "lcq"; preset previews on
// "pcq"; source loading on the controller's own "ilq".
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/GWLayer.h"
#include "platform/error.h"
#include "platform/queue.h"

namespace gw {

struct PlatformImage;

extern const char* const kGWLayerControllerDidChangeOrientationNotification;
extern const char* const kGWLayerControllerNewImageIsSetNotification;
extern const char* const kGWLayerControllerNewCroppedImageIsSetNotification;
extern const char* const kGWLayerControllerClippingModeChangedNotification;
extern const char* const kGWLayerControllerLayerCountDidChangeNotification;
extern const char* const kGWLayerControllerApplyingCropDescriptionDidStart;
extern const char* const kGWLayerControllerApplyingCropDescriptionDidFinish;
extern const char* const kGWLayerControllerDidChangeStateNotification;
extern const char* const kGWLayerControllerDidGenerateImagesNotification;
extern const char* const kGWChangedIndexKey;               // "GWChangedIndexKey"
extern const char* const kGWLayerControllerImageKey;       // "GWLayerControllerImageKey"
extern const char* const kGWLayerControllerThumbnailKey;   // "GWLayerControllerThumbnailKey"

// group identifier -> (parameter identifier -> value), as a user preset holds them.
using GWPresetParametersValues = std::map<std::string, GWParametersValues>;

// Implemented by the white-balance effect: the temperature and tint its sliders stand for,
// and the thumbnail its filter prepares for (the layer hands it over).
class GWWhiteBalanceReading {
public:
    virtual float realTemperature() = 0;
    // -100..100
    virtual float realTint() = 0;
    virtual void setHistogramImage(const GWImagePtr& image) = 0;

protected:
    ~GWWhiteBalanceReading() = default;
};

class GWLayerController : public GWChildDelegate, public Coding, public std::enable_shared_from_this<GWLayerController> {
public:
    static constexpr const char* kClassName = "GWLayerController";
    static constexpr size_t kMaxLayers = 8;
    // Makes the layers the controller adds; by default the engine's group list for the record.
    using LayerFactory = std::function<GWLayerPtr(const cam_data_t& record)>;
    // The layer being edited; the preview renders the stack up to it.
    using ActiveLayerProvider = std::function<GWLayerPtr()>;
    // (preview image, thumbnail); either may be null.
    using RenderCallback = std::function<void(GWImagePtr image, GWImagePtr thumbnail)>;
    // (image, error): the image is null exactly when the error is set.
    using FullsizeCallback = std::function<void(GWImagePtr image, const GWError* error)>;
    // The parameter a slider stands for, from the slider notification's sender (null: none).
    using SliderParameterResolver = std::function<GWParameterPtr(const void* slider)>;

    GWLayerController();
    ~GWLayerController() override;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;

    void setLayerFactory(LayerFactory factory) { factory_ = std::move(factory); }

    // ---- queues
    static SerialQueue& previewGenerationQueue();  // "pcq"
    SerialQueue& queue();                          // "lcq"
    SerialQueue& imageLoadQueue();                 // "ilq", one per controller

    // ---- active layer: the controller's own provider, else the process-wide one (the
    // application's state manager installs it), else none.
    static void setDefaultActiveLayerProvider(ActiveLayerProvider provider);
    void setActiveLayerProvider(ActiveLayerProvider provider);
    GWLayerPtr activeLayer() const;

    // ---- stack (bottom first); the first access makes the bottom layer
    const std::vector<GWLayerPtr>& layers();
    bool canAddLayer();
    GWLayerPtr addLayerAboveLayer(const GWLayerPtr& below);
    // Refused (null) when the stack already holds eight layers.
    GWLayerPtr insertCopiedLayer(const GWLayerPtr& source, const GWLayerPtr& below);
    // Refused (false) when the stack already holds eight layers.
    bool insertLayer(const GWLayerPtr& layer, const GWLayerPtr& below, bool prepareUndo);
    void moveLayer(const GWLayerPtr& layer, int64_t aboveIndex);
    void removeLayer(const GWLayerPtr& layer);
    // Every parameter of every layer back to its default, undoably.
    void resetParameters();

    // ---- photo, crop and orientation
    void setImage(const GWImagePtr& image);
    GWImagePtr image() const;
    GWImagePtr sourceImage() const;
    // sourceImage fitted into 500 x 500.
    GWImagePtr thumbnail() const;
    GWCropDescriptionPtr cropDescription() const;
    // Undoable; applied from the main queue between the start and finish notifications.
    void setCropDescription(const GWCropDescriptionPtr& description);
    void setCropDescription(const GWCropDescriptionPtr& description, bool postNotification);
    void resetCropDescription();
    int32_t orientation() const { return orientation_.load(); }
    void setOrientation(int32_t orientation);
    // Called after every crop application; faces are not searched for here.
    void findFaces() {}
    const GWFaceArray& faces() const { return faces_; }

    // ---- display flags
    bool showHighlightsClipping() const { return showHighlightsClipping_.load(); }
    void setShowHighlightsClipping(bool show);
    bool showShadowsClipping() const { return showShadowsClipping_.load(); }
    void setShowShadowsClipping(bool show);
    std::vector<int> visibleIntensityZones() const;
    void setVisibleIntensityZones(std::vector<int> zones);
    std::vector<GWRGBColor> intensityZoneColors() const;
    // An empty list turns the zone display off.
    void setIntensityZoneColors(std::vector<GWRGBColor> colors);
    bool showAlternateMode() const { return showAlternateMode_.load(); }
    void setShowAlternateMode(bool show);
    bool showMask() const { return showMask_.load(); }
    void setShowMask(bool show) { showMask_ = show; }
    bool forThumbnail() const { return forThumbnail_.load(); }
    void setForThumbnail(bool flag) { forThumbnail_ = flag; }
    bool shouldPostNotifications() const { return shouldPostNotifications_.load(); }
    void setShouldPostNotifications(bool post) { shouldPostNotifications_ = post; }
    GWLayerPtr layerBeingChanged() const;
    void setLayerBeingChanged(GWLayerPtr layer);
    Rect lastChangedRect() const;
    bool isModifying() const { return isModifying_.load(); }
    int alternateEffect() const { return alternateEffect_.load(); }
    GWEffectPtr lastChangedEffect() const;

    // ---- change tracking
    // GWChildDelegate: a layer of the stack changed.
    void childDidChangeState(GWChild& child, const ValueDictionary* info) override;
    void childDidToggleModifying(GWChild&) override {}
    // The slider notification's handler; state 0 idle, 1 down, 2 changing, 3 key step, 4 ended.
    static void setSliderParameterResolver(SliderParameterResolver resolver);
    void sliderChanged(const Notification& notification);
    void sliderChanged(const GWParameterPtr& parameter, int state);
    // One "GWLayerControllerDidChangeStateNotification" 100 ms after the first of any number
    // of requests.
    void setNeedsDisplay();

    // ---- rendering
    // The preview region in sourceImage pixels and its display size; asynchronous.
    void setProcessRect(Rect rect, Size fitSize);
    Rect cropRect() const;
    Size fitSize() const;
    // Queues a render request (main thread); at most two wait, a third drops the oldest
    // waiting one without an answer. Answers arrive on the main queue.
    void getOutputImages(RenderCallback callback);
    // Every waiting and the executing request are dropped without an answer.
    void cancelAllCurrentRequest();
    void executeNextRequest();
    // The synchronous preview render (run on "lcq" by requests); outputs untouched when
    // there is no active layer in the stack or no cut image, null when a layer failed.
    void getOutputImage(GWImagePtr* out, GWImagePtr* thumbOut);
    // The whole stack at the photo's size; false with the error when a layer fails or is
    // cancelled (out is then left untouched).
    bool getFullsizeOutputImage(GWImagePtr* out, GWError* error);
    // Renders on "lcq" and calls the block there.
    void getFullsizeOutput(FullsizeCallback callback);

    // ---- preset previews
    Size presetPreviewSize() const;
    void setPresetPreviewSize(Size size);
    void resetPreviewCache();
    // A copy of the stack up to the active layer over a centred tile of presetPreviewSize,
    // rendered up to the layer below the active one; null without an enabled active layer.
    GWLayerPtr presetPreviewLayer();
    // The active layer with the preset's values, answered on the main queue in the order asked.
    void getThumbnailPreviewForPreset(const GWPresetParametersValues& preset, RenderCallback callback);

    // ---- loose queries
    GWImagePtr previewTileForRect(Rect rect, Size fitSize, bool originalSource);
    GWImagePtr originalCutImage() { return originalCutImageGrayscaled(true); }
    GWImagePtr originalCutImageGrayscaled(bool grayscaled);
    std::shared_ptr<PlatformImage> imageForBackground();
    double maxFaceAreaPercent() const;
    // Left untouched unless the bottom layer's first group is on and starts with the
    // white-balance effect.
    void actualTemperature(float* temperature, float* tint);
    void displayMasksIfNeeded() {}

private:
    struct Request {
        uint64_t id = 0;
        RenderCallback callback;
    };

    GWLayerPtr makeLayer(const cam_data_t& record);
    void applyCropDescriptionLocked(const GWCropDescriptionPtr& description);
    int64_t indexOf(const GWLayer* layer) const;
    void postOnMainQueue(const char* name, Value userInfo = {});
    void finishRequest(uint64_t id, GWImagePtr image, GWImagePtr thumbnail);
    void renderRequest(uint64_t id);
    void applyOverlays(GWImagePtr& image, const GWLayerPtr& active);
    bool renderFullsize(GWImagePtr* out, GWError* error);

    // Stack, photo, crop and cut image: touched on "lcq", or under stateMutex_ for readers
    // on other threads.
    std::vector<GWLayerPtr> layers_;
    bool layersMade_ = false;
    GWImagePtr image_, sourceImage_, thumbnail_, cutImage_;
    GWCropDescriptionPtr cropDescription_, unarchivedDescription_;
    Rect cropRect_;
    Size fitSize_;
    GWFaceArray faces_;
    mutable std::mutex stateMutex_;

    std::atomic<int32_t> orientation_{1};
    LayerFactory factory_;
    ActiveLayerProvider activeLayerProvider_;

    // Display state (any thread).
    std::atomic<bool> showHighlightsClipping_{false}, showShadowsClipping_{false}, showAlternateMode_{false},
        showMask_{false}, forThumbnail_{false}, shouldPostNotifications_{true}, isModifying_{false};
    std::atomic<int> alternateEffect_{0};
    std::vector<int> visibleIntensityZones_;
    std::vector<GWRGBColor> intensityZoneColors_;
    GWEffectPtr lastChangedEffect_;
    GWLayerPtr layerBeingChanged_;
    Rect lastChangedRect_;
    mutable std::mutex displayMutex_;
    std::shared_ptr<std::atomic<bool>> notificationPending_ = std::make_shared<std::atomic<bool>>(false);
    // Lets the slider observer reach the controller only while it exists.
    struct SliderGuard {
        std::mutex mutex;
        GWLayerController* owner = nullptr;
    };
    std::shared_ptr<SliderGuard> sliderGuard_ = std::make_shared<SliderGuard>();
    ObserverToken sliderToken_;

    // Render requests.
    std::mutex requestsMutex_;
    std::deque<Request> queuedCallbacks_;
    std::optional<Request> executingCallback_;
    uint64_t nextRequestId_ = 1;

    // Preset previews.
    mutable std::mutex presetMutex_;
    Size presetPreviewSize_;
    GWLayerPtr presetPreviewLayer_;

    std::once_flag imageLoadQueueMade_;
    std::unique_ptr<SerialQueue> imageLoadQueue_;
};

}  // namespace gw
