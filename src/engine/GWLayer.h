#pragma once
// The processing chain of one render: an ordered list of groups chosen by the image's
// camera record, two preprocessors (image and thumbnail), the parameter values, and the
// render loops. Change tracking lets the cached render resume from kept images.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/GWGroup.h"
#include "engine/GWPreprocessor.h"
#include "platform/error.h"
#include "platform/notification_center.h"

namespace gw {

inline constexpr const char* kGWRenderErrorDomain = "com.kestrova.glintwell.render";

// A failure of a render's work as the photo's, in the user's words: memory that ran short
// means there is not enough memory to render it.
GWError renderError(GWError cause);
// A copy of the image for a render to work on; memory that runs short throws std::bad_alloc,
// which the render boundary (GWLayer::getOutputImage) turns into the render's failure.
GWImagePtr renderCopy(const GWImage& image);

class GWLayer;
using GWLayerPtr = std::shared_ptr<GWLayer>;

extern const char* const kGWLayerDidChangeBlendModeNotification;  // "GWLayerDidChangeBlendModeNotification"
extern const char* const kGWLayerDidChangeSourceNotification;     // "GWLayerDidChangeSourceNotification"
extern const char* const kGWLayerDidChangeStateNotification;      // "GWLayerDidChangeStateNotification"
extern const char* const kGWLayerDidChangeOpacityNotification;    // "GWLayerDidChangeOpacityNotification"

// Implemented by the final effect, which applies its layer's blend mode.
class GWBlendModeTarget {
public:
    virtual void setBlendMode(int mode) = 0;

protected:
    ~GWBlendModeTarget() = default;
};

class GWLayer : public GWChild, public GWGroupDelegate, public Coding, public std::enable_shared_from_this<GWLayer> {
public:
    static constexpr int64_t kNone = INT64_MAX;
    static constexpr const char* kClassName = "GWLayer";

    // The group class names for a record: 14 for the neutral record, 13 for any other,
    // 11 for thumbnails.
    static std::vector<std::string> groupClassNames(const cam_data_t& camData, bool forThumbnail);
    static GWLayerPtr quenmoreLayer(const cam_data_t& camData, bool forThumbnail = false);
    static GWLayerPtr quenmoreLayerForThumbnail(bool forThumbnail);
    static GWLayerPtr quenmoreRAWLayerForThumbnail(bool forThumbnail);
    // Groups made from class names; names that no group class is registered under are
    // skipped with a log line.
    static std::vector<GWGroupPtr> makeGroups(const std::vector<std::string>& classNames);
    // The layer keeps copies of the given groups.
    static GWLayerPtr initWithGroups(const std::vector<GWGroupPtr>& groups);

    GWLayer();
    ~GWLayer() override;
    GWLayer(const GWLayer&) = delete;
    GWLayer& operator=(const GWLayer&) = delete;

    std::string className() const override { return kClassName; }

    // ---- configuration
    void prepareForCamData(const cam_data_t& camData);
    const cam_data_t& camData() const { return camData_; }
    void configureWithSize(Size size);
    Size originalSize() const { return originalSize_; }
    void setInputImage(GWImagePtr input, GWImagePtr blend, Size originalSize, Rect cropRect,
                       GWCropDescriptionPtr cropDescription, GWFaceArray faces);
    void setThumbnail(GWImagePtr thumbnail, GWImagePtr blendThumbnail, Size originalSize, GWFaceArray faces);
    void setCropDescription(GWCropDescriptionPtr description);
    const GWCropDescriptionPtr& cropDescription() const { return imagePreprocessor_.cropDescription(); }
    bool isConfiguredForImage(const GWImagePtr& image, Rect cropRect, const GWCropDescriptionPtr& d) const {
        return imagePreprocessor_.isConfiguredForImage(image, cropRect, d);
    }
    int cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(int policy) { cachePolicy_ = policy; }
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    bool canRecieveNotification() const { return canRecieveNotification_; }
    void setCanRecieveNotification(bool can) { canRecieveNotification_ = can; }

    // ---- parameter values
    // Clamped into each parameter's range (NaN takes the default); missing ones reset.
    void updateParametersWithParametersValues(const GWParametersValues& values);
    GWParameterArray parametersArray() const;
    GWParametersValues parametersValuesDic() const;
    float opacity() const;
    void setOpacity(float value, bool undoable = true);
    int blendMode() const { return blendMode_; }
    // Registers the inverse on the current undo manager.
    void setBlendMode(int mode) { setBlendMode(mode, true); }
    // Without undo where no user chose the mode (a decoded layer, a preview's copy).
    void setBlendMode(int mode, bool prepareUndo);
    bool useOriginalSource() const { return useOriginalSource_; }
    void setUseOriginalSource(bool flag);
    bool enabled() const { return enabled_; }
    void setEnabled(bool flag);

    // ---- rendering
    // Fills the outputs given (either may be null). False, with null outputs, when the
    // render was cancelled or failed; a cancel that came before the render is honoured.
    bool getOutputImage(GWImagePtr* out, GWImagePtr* thumbOut);
    // Why the last getOutputImage failed, when its work threw; none after a success or a
    // cancel. Read on the thread that rendered.
    const std::optional<GWError>& renderFailure() const { return renderFailure_; }
    GWImagePtr processImageNoCache();
    // Null when cancelled or without input.
    GWImagePtr processImageNoCacheWithPreprocessor(GWPreprocessor& preprocessor);
    int64_t estimatedWorkForImage(const GWImagePtr& image);
    // From any thread.
    void cancelProcessing();
    bool processingCanceled() const { return processingCanceled_.load(); }
    void setProcessingCanceled(bool canceled);
    void resetCache();
    // Developer tools: called after each effect of the plain render with its group index
    // and the milliseconds it took.
    std::function<void(size_t groupIndex, const GWEffect& effect, double ms)> renderTrace;
    void loopEffects(const std::function<void(GWEffect& effect, GWEffect& thumbnailEffect)>& block);
    const std::vector<GWGroupPtr>& groups() const { return groups_; }
    // Never set: a layer's groups come from its constructor.
    const std::vector<GWGroupPtr>& defaultGroups() const { return defaultGroups_; }
    const std::vector<GWGroupPtr>& thumbnailGroups();
    GWPreprocessor& imagePreprocessor() { return imagePreprocessor_; }
    GWPreprocessor& thumbnailPreprocessor() { return thumbnailPreprocessor_; }

    // ---- change tracking
    void groupDidToggleEnabled(GWGroup& group, bool enabled) override;
    void groupDidChangeEffectAtIndex(GWGroup& group, int64_t index) override;
    void groupEffectDidChangeModifyingState(GWGroup& group, GWEffect& effect) override;
    void childDidChangeState(GWChild&, const ValueDictionary*) override {}
    void childDidToggleModifying(GWChild&) override {}
    void prepareForProcess();
    void scheduleDidChangeNotification();
    // Resumes from kept effect outputs; false when cancelled (outputs then stay null).
    bool processImageUsingCache(GWImagePtr* out, GWImagePtr* thumbOut);
    void recalculateFinalValue();
    GWEffect* lastChangedEffect() const { return lastChangedEffect_; }
    const std::set<GWEffect*>& invalidatedEffects() const { return invalidatedEffects_; }
    int64_t cacheGroupIndex() const { return cacheGroupIndex_; }
    // The changed area of the last mask change, in mask pixels.
    Rect lastChangedRect() const { return lastChangedRect_; }

    // ---- mask
    // Made on first request from originalSize, unless the layer has no size yet or holds a
    // crop description (then null).
    std::shared_ptr<GWMask> mask();
    const std::shared_ptr<GWMask>& currentMask() const { return mask_; }
    void setMask(std::shared_ptr<GWMask> mask);
    void maskChanged(const Notification& notification);
    void unsubscribeMask();
    int64_t cacheEffectIndex() const { return cacheEffectIndex_; }

    // ---- archive and copy
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;
    // Through the archive: shares nothing with this layer; null when a class is unknown.
    GWLayerPtr copy() const;

private:
    void adoptGroups(const std::vector<GWGroupPtr>& groups);
    int64_t indexOfGroup(const GWGroup& group) const;
    void invalidateFrom(size_t groupIndex, size_t effectIndex);
    void tellParentOnMainQueue(const ValueDictionary* info);
    void post(const char* notificationName);
    bool renderCanceled();
    void beginRender();
    GWImagePtr renderPlain(GWPreprocessor& preprocessor);
    void releaseCachedImage(size_t groupIndex, size_t effectIndex);
    // Observes the mask's changes (only its own: one subscription at a time).
    void observeMask();

    std::vector<GWGroupPtr> groups_;
    const std::vector<GWGroupPtr> defaultGroups_;
    std::vector<GWGroupPtr> thumbnailGroups_;
    GWPreprocessor imagePreprocessor_;
    GWPreprocessor thumbnailPreprocessor_;
    cam_data_t camData_{};
    Size originalSize_;
    int cachePolicy_ = 0;
    int blendMode_ = 0;
    bool enabled_ = true;
    bool useOriginalSource_ = false;
    bool canRecieveNotification_ = true;
    std::string name_;

    // Cancel requests may come from any thread; the render that honours one consumes it.
    std::atomic<bool> processingCanceled_{false};
    std::mutex cancelLock_;
    uint64_t cancelRequests_ = 0;
    std::optional<uint64_t> honouredCancelRequests_;
    std::optional<GWError> renderFailure_;

    std::set<GWEffect*> invalidatedEffects_;
    int64_t lastChangedGroupIndex_ = 0;
    int64_t lastChangedEffectIndex_ = 0;
    int64_t cacheGroupIndex_ = 0;
    int64_t cacheEffectIndex_ = 0;
    GWEffect* lastChangedEffect_ = nullptr;
    Rect lastChangedRect_;
    std::shared_ptr<GWMask> mask_;
    ObserverToken maskToken_;
    std::shared_ptr<std::atomic<bool>> notificationPending_ = std::make_shared<std::atomic<bool>>(false);
};

// Registers the engine's own archivable classes (parameters and the layer). Groups and
// effects register themselves with ArchiveClassRegistry under their class names.
void GWRegisterEngineClasses();

}  // namespace gw
