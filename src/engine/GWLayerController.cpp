/*
 * Holds a stack of layers over one photo, with its crop, orientation and display flags, and tells
 * observers when to redraw. Edits of the stack, crop and photo run on the shared image processing
 * queue, while stateMutex_ lets other threads read the results through the getters; displayMutex_
 * does the same for part of the display state. A layer's edit arrives in childDidChangeState,
 * resets the layers above it and ends in setNeedsDisplay, which merges requests into one delayed
 * notification. After decoding, crop and layers wait for setImage to connect them to a photo.
 * Queued blocks and undo steps hold the controller weakly.
 */
#include "engine/GWLayerController.h"

#include <algorithm>
#include <cstring>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWMask.h"
#include "engine/GWUndoManager.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace gw {

const char* const kGWLayerControllerDidChangeOrientationNotification = "GWLayerControllerDidChangeOrientationNotification";
const char* const kGWLayerControllerNewImageIsSetNotification = "GWLayerControllerNewImageIsSetNotification";
const char* const kGWLayerControllerNewCroppedImageIsSetNotification = "GWLayerControllerNewCroppedImageIsSetNotification";
const char* const kGWLayerControllerClippingModeChangedNotification = "GWLayerControllerClippingModeChangedNotification";
const char* const kGWLayerControllerLayerCountDidChangeNotification = "GWLayerControllerLayerCountDidChangeNotification";
const char* const kGWLayerControllerApplyingCropDescriptionDidStart = "GWLayerControllerApplyingCropDescriptionDidStart";
const char* const kGWLayerControllerApplyingCropDescriptionDidFinish = "GWLayerControllerApplyingCropDescriptionDidFinish";
const char* const kGWLayerControllerDidChangeStateNotification = "GWLayerControllerDidChangeStateNotification";
const char* const kGWLayerControllerDidGenerateImagesNotification = "GWLayerControllerDidGenerateImagesNotification";
// On insertion the value is the new layer's own place; on removal it is the place of the layer
// below, so -1 after the bottom layer goes.
const char* const kGWChangedIndexKey = "GWChangedIndexKey";
const char* const kGWLayerControllerImageKey = "GWLayerControllerImageKey";
const char* const kGWLayerControllerThumbnailKey = "GWLayerControllerThumbnailKey";

namespace {
constexpr const char* kSliderStateNotification = "GWSliderDidChangeStateNotification";
constexpr double kThumbnailSide = 500;

// Without an image the record is all zero bytes, so callers need no null check.
cam_data_t recordOf(const GWImagePtr& image) {
    if (image) return image->camData();
    cam_data_t zero;
    std::memset(&zero, 0, sizeof zero);
    return zero;
}

// Function-local statics are built on first use, so a hook can be set during static initialization
// of other units. This one mutex covers the default provider, the per-controller provider and the
// slider resolver.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
GWLayerController::ActiveLayerProvider& defaultActiveLayerProvider() {
    static GWLayerController::ActiveLayerProvider provider;
    return provider;
}
GWLayerController::SliderParameterResolver& sliderParameterResolver() {
    static GWLayerController::SliderParameterResolver resolver;
    return resolver;
}
}  // namespace

GWLayerController::GWLayerController() {
    // Set before the observer is added, so the handler finds its owner from the first notification
    // on.
    sliderGuard_->owner = this;
    // The controller is not owned by a shared pointer yet: the handler takes one when the
    // notification arrives, through a guard that the destructor closes first.
    sliderToken_ = NotificationCenter::defaultCenter().addObserver(
        kSliderStateNotification, nullptr, [guard = sliderGuard_](const Notification& n) {
            // Declared outside the locked scope on purpose. If this becomes the last reference,
            // the destructor runs when self is released, and it takes the same mutex; releasing it
            // under the lock would deadlock.
            std::shared_ptr<GWLayerController> self;
            {
                std::lock_guard lock(guard->mutex);
                // The owner pointer is valid while the mutex is held, because the destructor
                // clears it under the same mutex. If the last reference is already gone, the weak
                // pointer yields null and the notification is dropped.
                if (guard->owner) self = guard->owner->weak_from_this().lock();
            }
            if (self) self->sliderChanged(n);
        });
}

GWLayerController::~GWLayerController() {
    {
        std::lock_guard lock(sliderGuard_->mutex);
        sliderGuard_->owner = nullptr;
    }
    NotificationCenter::defaultCenter().removeObserver(sliderToken_);
    // Layers can outlive the controller, for example in an undo step, so their raw parent pointer
    // is cleared. A layer that already has another parent is left alone.
    for (auto& l : layers_)
        if (l->parent() == this) l->setParent(nullptr);
}

// ---- queues and hooks

SerialQueue& GWLayerController::previewGenerationQueue() {
    // One queue for all controllers, unlike imageLoadQueue, which each controller makes for
    // itself.
    static SerialQueue queue("pcq");
    return queue;
}

SerialQueue& GWLayerController::queue() { return imageProcessingQueue(); }

SerialQueue& GWLayerController::imageLoadQueue() {
    // Two threads that ask first at the same time get the same queue.
    std::call_once(imageLoadQueueMade_, [this] { imageLoadQueue_ = std::make_unique<SerialQueue>("ilq"); });
    return *imageLoadQueue_;
}

void GWLayerController::setDefaultActiveLayerProvider(ActiveLayerProvider provider) {
    std::lock_guard lock(hooksMutex());
    defaultActiveLayerProvider() = std::move(provider);
}

void GWLayerController::setActiveLayerProvider(ActiveLayerProvider provider) {
    std::lock_guard lock(hooksMutex());
    activeLayerProvider_ = std::move(provider);
}

// The controller's own provider wins over the default one, and with neither the result is null.
// The provider is copied under the lock and called outside it, so it may itself set a provider
// without deadlocking.
GWLayerPtr GWLayerController::activeLayer() const {
    ActiveLayerProvider provider;
    {
        std::lock_guard lock(hooksMutex());
        provider = activeLayerProvider_ ? activeLayerProvider_ : defaultActiveLayerProvider();
    }
    return provider ? provider() : nullptr;
}

void GWLayerController::setSliderParameterResolver(SliderParameterResolver resolver) {
    std::lock_guard lock(hooksMutex());
    sliderParameterResolver() = std::move(resolver);
}

// The posting flag is read when the call is made, not when the block runs. Only the name pointer
// is captured, so the text must outlive the block, as the constants above do.
void GWLayerController::postOnMainQueue(const char* name, Value userInfo) {
    if (!shouldPostNotifications_) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    mainQueue().async([weak, name, info = std::move(userInfo)] {
        if (auto self = weak.lock()) NotificationCenter::defaultCenter().post(name, self.get(), info);
    });
}

// ---- stack

GWLayerPtr GWLayerController::makeLayer(const cam_data_t& record) {
    if (factory_) return factory_(record);
    return GWLayer::quenmoreLayer(record, forThumbnail_);
}

int64_t GWLayerController::indexOf(const GWLayer* layer) const {
    for (size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].get() == layer) return int64_t(i);
    return -1;
}

// Makes the bottom layer on first access, so even a plain read can change the stack.
const std::vector<GWLayerPtr>& GWLayerController::layers() {
    if (!layersMade_) {
        // Set before insertLayer, which calls layers() itself and would otherwise recurse without
        // end. It also means that a failed makeLayer is not tried again.
        layersMade_ = true;
        auto bottom = makeLayer(image_ ? image_->camData() : neutralCamData());
        if (bottom) {
            // The bottom layer is part of the starting state, so it registers no undo step.
            insertLayer(bottom, nullptr, false);
            bottom->setUseOriginalSource(true);
        }
    }
    return layers_;
}

bool GWLayerController::canAddLayer() { return layers().size() < kMaxLayers; }

GWLayerPtr GWLayerController::addLayerAboveLayer(const GWLayerPtr& below) {
    auto layer = makeLayer(recordOf(image()));
    // A null or unknown layer in below puts the new one at the bottom of the stack. Null is
    // returned when the stack is full.
    if (!layer || !insertLayer(layer, below, true)) return nullptr;
    return layer;
}

GWLayerPtr GWLayerController::insertCopiedLayer(const GWLayerPtr& source, const GWLayerPtr& below) {
    if (!source) return nullptr;
    auto copy = source->copy();
    if (!copy) return nullptr;
    const auto& stack = layers();
    // Only the bottom layer's copy has its flag forced off. This must come before the next line,
    // which chooses between the source's record and the neutral one by that flag.
    if (!stack.empty() && stack.front() == source) copy->setUseOriginalSource(false);
    copy->prepareForCamData(copy->useOriginalSource() ? recordOf(sourceImage()) : neutralCamData());
    // The name must be set before insertion: insertLayer treats an unnamed layer as new and would
    // rename and resize it.
    copy->setName(source->name() + " copy");
    if (!insertLayer(copy, below, true)) return nullptr;
    // The copy takes the source's values through the preset path of its first group.
    if (!source->groups().empty() && !copy->groups().empty()) {
        auto& from = source->groups().front();
        auto& to = copy->groups().front();
        const auto& fromParams = from->parameters();
        const auto& toParams = to->parameters();
        // Parameters are paired by position up to the shorter list. One that has no preset keeps
        // its decoded value.
        for (size_t i = 0; i < fromParams.size() && i < toParams.size(); ++i)
            if (auto preset = from->presetParameterWithParameter(fromParams[i]))
                to->applyPresetParameter(*preset, *toParams[i], false);
        // One report after all values are in place syncs the thumbnail twin and invalidates the
        // copy from its first effect on.
        copy->groupDidChangeEffectAtIndex(*to, 0);
    }
    return copy;
}

// Puts the layer directly above below and returns false for a null layer, a full stack or a layer
// already in it. Also used by undo to bring a removed layer back.
bool GWLayerController::insertLayer(const GWLayerPtr& layer, const GWLayerPtr& below, bool prepareUndo) {
    if (!layer) return false;
    // Makes sure the bottom layer exists before positions are worked out.
    layers();
    bool inserted = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        // The stack is limited where it grows, not only where a caller asks first.
        if (layers_.size() >= kMaxLayers || indexOf(layer.get()) >= 0) return;
        if (auto m = layer->mask()) m->originalImage = image_;
        layer->setParent(this);
        layer->setCropDescription(cropDescription_);
        // An empty name marks a layer that has not been set up yet; copies and layers restored by
        // undo keep their name, size and values. The number is the count before insertion, so the
        // first layer gets 0 and the second 1.
        if (layer->name().empty()) {
            layer->setName(localizedString("Layer") + " " + std::to_string(layers_.size()));
            if (image_) {
                layer->configureWithSize(image_->size());
                if (auto m = layer->mask()) m->setFirstLayerMode(true);
                // A layer entering an empty stack keeps the record it was made with; one joining
                // others starts from neutral data.
                if (!layers_.empty()) layer->prepareForCamData(neutralCamData());
            }
        }
        // With below at index 2 the layer goes to 3. A null or unknown below gives -1, hence place
        // 0.
        const int64_t i = below ? indexOf(below.get()) : -1;
        const size_t at = size_t(i + 1);
        {
            // Changes happen on the processing queue, where reads go without the lock; it is for
            // readers elsewhere, such as encodeWithCoder.
            std::lock_guard lock(stateMutex_);
            layers_.insert(layers_.begin() + int64_t(at), layer);
        }
        // The new layer changes the input of those above it, so their cached images no longer fit.
        // Layers below are unaffected.
        for (size_t k = at; k < layers_.size(); ++k) layers_[k]->resetCache();
        inserted = true;
    });
    if (!inserted) return false;
    if (prepareUndo) {
        std::weak_ptr<GWLayerController> weak = weak_from_this();
        // The step owns the layer, which keeps it alive for as long as the undo entry exists.
        GWUndoManager::registerWithCurrent([weak, layer] {
            if (auto self = weak.lock()) self->removeLayer(layer);
        });
    }
    if (shouldPostNotifications_) {
        // The index is the layer's place when the notification goes out.
        std::weak_ptr<GWLayerController> weak = weak_from_this();
        std::weak_ptr<GWLayer> weakLayer = layer;
        mainQueue().async([weak, weakLayer] {
            auto self = weak.lock();
            if (!self) return;
            int64_t at = -1;  // gone again: not found
            if (auto inserted = weakLayer.lock()) {
                // The lock ends with this block, before the post, so observers can call getters
                // that take the same mutex. A missing layer's -1 becomes the largest uint64_t
                // value in the user info.
                std::lock_guard lock(self->stateMutex_);
                at = self->indexOf(inserted.get());
            }
            NotificationCenter::defaultCenter().post(kGWLayerControllerLayerCountDidChangeNotification, self.get(),
                                                     Value(ValueDictionary{{kGWChangedIndexKey, Value(uint64_t(at))}}));
        });
    }
    return true;
}

// aboveIndex refers to the stack as it was before the move, and -1 means the bottom.
void GWLayerController::moveLayer(const GWLayerPtr& layer, int64_t aboveIndex) {
    bool moved = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t from = indexOf(layer.get());
        if (from < 0) return;
        {
            // Held over both the erase and the insert, so other threads never see the stack
            // without the layer.
            std::lock_guard lock(stateMutex_);
            layers_.erase(layers_.begin() + from);
            // Removing a layer from at or below the target shifts the target down by one. Moving 0
            // above 2 gives 2 + 1 - 1 = 2; moving 3 above 0 gives 0 + 1 - 0 = 1. The clamp turns
            // out-of-range requests into the bottom or the top.
            const int64_t to =
                std::clamp<int64_t>(aboveIndex + 1 - (from <= aboveIndex ? 1 : 0), 0, int64_t(layers_.size()));
            layers_.insert(layers_.begin() + to, layer);
        }
        for (auto& l : layers_) l->resetCache();
        moved = true;
    });
    if (moved) setNeedsDisplay();
}

void GWLayerController::removeLayer(const GWLayerPtr& layer) {
    GWLayerPtr below;
    int64_t index = -1;
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t i = indexOf(layer.get());
        if (i < 0) return;
        // From here on, edits of the removed layer no longer reach this controller.
        layer->setParent(nullptr);
        // Remembered so that undo finds the old place. For the bottom layer it stays null, which
        // insertLayer takes as the bottom.
        if (i > 0) below = layers_[size_t(i - 1)];
        for (size_t k = size_t(i); k < layers_.size(); ++k) layers_[k]->resetCache();
        std::lock_guard lock(stateMutex_);
        layers_.erase(layers_.begin() + i);
        index = i;
    });
    if (index < 0) return;
    setNeedsDisplay();
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    // Passing true makes the reinsertion register its own removal, so the step can be reversed
    // again.
    GWUndoManager::registerWithCurrent([weak, layer, below] {
        if (auto self = weak.lock()) self->insertLayer(layer, below, true);
    });
    postOnMainQueue(kGWLayerControllerLayerCountDidChangeNotification,
                    Value(ValueDictionary{{kGWChangedIndexKey, Value(int64_t(index - 1))}}));
}

void GWLayerController::resetParameters() {
    for (auto& l : layers())
        for (auto& g : l->groups())
            for (auto& p : g->parameters()) p->reset();
}

// ---- photo, crop and orientation

GWImagePtr GWLayerController::image() const {
    // The caller gets its own reference and keeps this photo even if setImage replaces it right
    // after.
    std::lock_guard lock(stateMutex_);
    return image_;
}
GWImagePtr GWLayerController::sourceImage() const {
    std::lock_guard lock(stateMutex_);
    return sourceImage_;
}
GWImagePtr GWLayerController::thumbnail() const {
    std::lock_guard lock(stateMutex_);
    return thumbnail_;
}
GWCropDescriptionPtr GWLayerController::cropDescription() const {
    std::lock_guard lock(stateMutex_);
    return cropDescription_;
}

// Call on the processing queue and without stateMutex_: the function takes that mutex itself at
// the end, so a caller holding it would deadlock.
void GWLayerController::applyCropDescriptionLocked(const GWCropDescriptionPtr& d) {
    for (auto& l : layers_) l->setCropDescription(d);
    GWImagePtr source, thumb;
    if (image_) {
        // Without a crop, or with an identity one, the source is the photo object itself and not a
        // copy.
        source = (!d || d->isIdentity()) ? image_ : image_->cropByRect(d->cropRect(), d->rotation());
        if (source) {
            // The smaller ratio makes both sides fit. A 2000 by 1000 source gives min(0.25, 0.5) =
            // 0.25 and is scaled down; 400 by 300 gives 1.25 and is copied at its own size, so
            // small photos are not enlarged.
            const double f = std::min(kThumbnailSide / double(source->imageWidth()),
                                      kThumbnailSide / double(source->imageHeight()));
            thumb = f < 1 ? source->GWImageConstrainedToSize({kThumbnailSide, kThumbnailSide}) : source->copy();
        }
    }
    // Taken only after the images are made, so readers wait for three assignments and not for the
    // scaling. Without a photo, or after a failed crop, source and thumbnail become null.
    std::lock_guard lock(stateMutex_);
    cropDescription_ = d;
    sourceImage_ = source;
    thumbnail_ = thumb;
}

void GWLayerController::setCropDescription(const GWCropDescriptionPtr& d, bool postNotification) {
    bool applied = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        // Compares pointers, so an equal description in another object is applied again.
        if (d == cropDescription_) return;
        applyCropDescriptionLocked(d);
        applied = true;
    });
    if (!applied) return;
    findFaces();
    if (postNotification) postOnMainQueue(kGWLayerControllerNewCroppedImageIsSetNotification);
}

// The undoable form. It announces the start, then does the work in a later main queue block, so
// observers hear of the start before the main thread is busy. The first description ever set
// registers no undo step, as there is none to return to.
void GWLayerController::setCropDescription(const GWCropDescriptionPtr& d) {
    if (auto current = cropDescription()) {
        std::weak_ptr<GWLayerController> weak = weak_from_this();
        GWUndoManager::registerWithCurrent([weak, current] {
            if (auto self = weak.lock()) self->setCropDescription(current);
        });
    }
    postOnMainQueue(kGWLayerControllerApplyingCropDescriptionDidStart);
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    // Captured now so that a finish is not posted when the start was held back, even if posting is
    // switched on in between.
    const bool posting = shouldPostNotifications_;
    mainQueue().async([weak, d, posting] {
        auto self = weak.lock();
        if (!self) return;
        self->setCropDescription(d, true);
        if (posting && self->shouldPostNotifications_)
            NotificationCenter::defaultCenter().post(kGWLayerControllerApplyingCropDescriptionDidFinish, self.get());
    });
}

void GWLayerController::resetCropDescription() {
    if (auto photo = image()) setCropDescription(GWCropDescription::descriptionForImageSize(photo->size()));
}

// Connects a photo to the layers: crop first, then sizes, masks and camera records. It also
// completes a decoded controller, whose layers and crop have been waiting for a photo. A null
// image is ignored.
void GWLayerController::setImage(const GWImagePtr& image) {
    if (!image) return;
    runSynchronouslyOnImageProcessingQueue([&] {
        {
            std::lock_guard lock(stateMutex_);
            image_ = image;
        }
        // The orientation may have been set or decoded before any photo existed, so each new photo
        // receives it here.
        image->setOrientation(orientation_);
        // A decoded crop is used for the first photo only and then dropped; later photos start
        // from a description made for their own size.
        auto d = unarchivedDescription_ ? unarchivedDescription_ : GWCropDescription::descriptionForImageSize(image->size());
        unarchivedDescription_ = nullptr;
        applyCropDescriptionLocked(d);
        // A first access here makes the bottom layer from the photo's record.
        layers();
        for (size_t k = 0; k < layers_.size(); ++k) {
            auto& l = layers_[k];
            // A zero size means that the layer was made before there was a photo. Layers that
            // already have a size keep it.
            if (l->originalSize().width == 0 && l->originalSize().height == 0) {
                l->configureWithSize(image->size());
                if (auto m = l->mask()) m->setFirstLayerMode(true);
            }
            if (auto m = l->currentMask()) m->originalImage = image;
            // The bottom layer gets the photo's record whatever its flag says; others get it only
            // when they use the original source.
            l->prepareForCamData(k == 0 || l->useOriginalSource() ? image->camData() : neutralCamData());
        }
    });
    findFaces();
    postOnMainQueue(kGWLayerControllerNewImageIsSetNotification);
    postOnMainQueue(kGWLayerControllerNewCroppedImageIsSetNotification);
}

void GWLayerController::setOrientation(int32_t orientation) {
    // The exchange reads and replaces in one step, so the undo step records the value that was
    // really replaced. Setting the same value again leaves no undo step and posts nothing.
    const int32_t old = orientation_.exchange(orientation);
    if (old == orientation) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    GWUndoManager::registerWithCurrent([weak, old] {
        if (auto self = weak.lock()) self->setOrientation(old);
    });
    if (auto photo = image()) photo->setOrientation(orientation);
    postOnMainQueue(kGWLayerControllerDidChangeOrientationNotification);
}

// ---- display flags

void GWLayerController::setShowHighlightsClipping(bool show) {
    showHighlightsClipping_ = show;
    postOnMainQueue(kGWLayerControllerClippingModeChangedNotification);
    setNeedsDisplay();
}

void GWLayerController::setShowShadowsClipping(bool show) {
    showShadowsClipping_ = show;
    postOnMainQueue(kGWLayerControllerClippingModeChangedNotification);
    setNeedsDisplay();
}

std::vector<int> GWLayerController::visibleIntensityZones() const {
    std::lock_guard lock(displayMutex_);
    return visibleIntensityZones_;
}

void GWLayerController::setVisibleIntensityZones(std::vector<int> zones) {
    {
        std::lock_guard lock(displayMutex_);
        visibleIntensityZones_ = std::move(zones);
    }
    setNeedsDisplay();
}

std::vector<GWRGBColor> GWLayerController::intensityZoneColors() const {
    std::lock_guard lock(displayMutex_);
    return intensityZoneColors_;
}

void GWLayerController::setIntensityZoneColors(std::vector<GWRGBColor> colors) {
    std::lock_guard lock(displayMutex_);
    intensityZoneColors_ = std::move(colors);
}

void GWLayerController::setShowAlternateMode(bool show) {
    showAlternateMode_ = show;
    // The switch changes the picture only during a drag, and only if the last changed effect has
    // an alternate; otherwise no redraw is requested.
    if (isModifying_ && alternateEffect_ != 0) setNeedsDisplay();
}

GWLayerPtr GWLayerController::layerBeingChanged() const {
    std::lock_guard lock(displayMutex_);
    return layerBeingChanged_;
}

void GWLayerController::setLayerBeingChanged(GWLayerPtr layer) {
    std::lock_guard lock(displayMutex_);
    layerBeingChanged_ = std::move(layer);
}

Rect GWLayerController::lastChangedRect() const {
    std::lock_guard lock(displayMutex_);
    return lastChangedRect_;
}

GWEffectPtr GWLayerController::lastChangedEffect() const {
    std::lock_guard lock(displayMutex_);
    return lastChangedEffect_;
}

// ---- change tracking

void GWLayerController::childDidChangeState(GWChild& child, const ValueDictionary* info) {
    auto* changed = dynamic_cast<GWLayer*>(&child);
    if (!changed) return;
    // The layer names its effect by address; the controller keeps it by ownership so that
    // it stays valid when the layer goes.
    GWEffectPtr effect;
    // The address is only compared with the layer's current effects. If none matches, the stored
    // effect becomes null and the alternate falls back to 0.
    if (GWEffect* named = changed->lastChangedEffect())
        for (auto& g : changed->groups())
            for (auto& e : g->effects())
                if (e.get() == named) effect = e;
    {
        std::lock_guard lock(displayMutex_);
        lastChangedEffect_ = effect;
        lastChangedRect_ = changed->lastChangedRect();
    }
    alternateEffect_ = effect ? effect->alternateEffect() : 0;
    // A change of the original source switch also changes the camera record the layer works with,
    // so it is prepared again here.
    if (info) {
        auto it = info->find("useOriginalSource");
        if (it != info->end())
            changed->prepareForCamData(it->second.toBool() ? recordOf(sourceImage()) : neutralCamData());
    }
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    // The raw layer pointer is compared and never followed, so the layer may be gone by then; in
    // that case the whole stack is reset. With four layers and a change in layer 1, layers 3 and 2
    // are reset.
    imageProcessingQueue().async([weak, changed] {
        auto self = weak.lock();
        if (!self) return;
        // Layers above the changed one lose their inputs; the changed one keeps its caches.
        for (auto it = self->layers_.rbegin(); it != self->layers_.rend() && it->get() != changed; ++it)
            (*it)->resetCache();
    });
    // During a drag no redraw is requested from here.
    if (!isModifying_) setNeedsDisplay();
}

void GWLayerController::sliderChanged(const Notification& notification) {
    SliderParameterResolver resolver;
    {
        std::lock_guard lock(hooksMutex());
        // Copied under the lock and called outside it, so a resolver may use the hook setters
        // itself.
        resolver = sliderParameterResolver();
    }
    GWParameterPtr parameter = resolver ? resolver(notification.object) : nullptr;
    if (!parameter) return;
    int state = 0;
    // The state is the last value of the user info.
    if (const ValueDictionary* info = notification.userInfo.dictionary(); info && !info->empty())
        state = int(info->rbegin()->second.toInt());
    sliderChanged(parameter, state);
}

void GWLayerController::sliderChanged(const GWParameterPtr& parameter, int state) {
    if (!parameter) return;
    // True only while dragging, which holds back the redraw requests of childDidChangeState; state
    // 4 asks for the redraw that was held back.
    isModifying_ = state == 2;
    if (showAlternateMode_) {
        std::weak_ptr<GWLayerController> weak = weak_from_this();
        // Queued behind renders already waiting, so the effect's alternate image is not changed in
        // the middle of one.
        imageProcessingQueue().async([weak, parameter, state] {
            auto self = weak.lock();
            if (!self) return;
            // Any state but dragging ends the drag's picture.
            if (auto effect = self->lastChangedEffect())
                effect->keepAlternateImageForParameter(state == 2 ? parameter.get() : nullptr);
            if (state == 4) {
                self->isModifying_ = false;
                self->setNeedsDisplay();
            }
        });
    }
    if (state == 4) setNeedsDisplay();
}

// The first request starts a 100 ms delay, and requests during it are absorbed without extending
// it. Requests at 0, 30 and 90 ms give one notification at about 100 ms; another at 120 ms gives a
// second at about 220 ms.
void GWLayerController::setNeedsDisplay() {
    if (notificationPending_->exchange(true)) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    auto pending = notificationPending_;
    mainQueue().after(std::chrono::milliseconds(100), [weak, pending] {
        auto self = weak.lock();
        // The flag is cleared before posting, so a request made by an observer starts a new delay.
        if (!self || !pending->exchange(false)) return;
        if (self->shouldPostNotifications_)
            NotificationCenter::defaultCenter().post(kGWLayerControllerDidChangeStateNotification, self.get());
    });
}

// ---- archive

void GWLayerController::encodeWithCoder(KeyedArchiver& coder) const {
    // Keeps crop and stack consistent while they are written. It reads layers_ directly, since
    // going through layers() could create a bottom layer and take this mutex again. The photo is
    // not part of the archive.
    std::lock_guard lock(stateMutex_);
    if (cropDescription_) coder.encodeObject("_cropDescription", ArchiveItem(cropDescription_));
    coder.encodeObject("_layers", ArchiveItem::arrayOf(layers_));
    coder.encodeInt32("_orientation", orientation_);
}

bool GWLayerController::initWithCoder(KeyedUnarchiver& coder) {
    // Archives without an orientation get 1.
    orientation_ = coder.containsValueForKey("_orientation") ? coder.decodeInt32("_orientation") : 1;
    std::vector<GWLayerPtr> decoded;
    if (coder.containsValueForKey("_layers")) {
        decoded = coder.decodeArrayOfObjectsOfClass<GWLayer>("_layers");
    } else if (const ArchiveItem item = coder.decodeObject(); !item.isNull()) {
        // Archives written without the key keep the layers as the first object without one.
        if (!item.array() || item.array()->size() > kMaxLayers) return false;
        for (const auto& element : *item.array()) {
            auto layer = element.objectAs<GWLayer>();
            if (!layer) return false;
            decoded.push_back(std::move(layer));
        }
    }
    // Kept aside because a crop can be applied only with a photo; setImage picks it up.
    unarchivedDescription_ = coder.decodeObjectOfClass<GWCropDescription>("_cropDescription");
    // Checked before layers_ is replaced, so a failed decode leaves the current stack in place.
    if (coder.error() || decoded.size() > kMaxLayers) return false;
    layers_ = std::move(decoded);
    // An empty archive leaves the flag off, so the first call to layers() still makes a bottom
    // layer.
    layersMade_ = !layers_.empty();
    shouldPostNotifications_ = true;
    // The parent link is not archived, and without it edits in these layers would not reach the
    // controller.
    for (auto& l : layers_) l->setParent(this);
    return true;
}

}  // namespace gw
