// The layer's change tracking, cached render, archive and copy.
#include <cstring>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWLayer.h"
#include "engine/GWLayerController.h"
#include "engine/GWMask.h"
#include "engine/GWUndoManager.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/queue.h"

namespace gw {

namespace {
bool isGroupClass(const GWGroup& g, const char* name) { return g.className() == name; }
}  // namespace

// Groups are matched by address, so an equal group from another layer counts as unknown and gives
// -1.
int64_t GWLayer::indexOfGroup(const GWGroup& group) const {
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].get() == &group) return static_cast<int64_t>(i);
    return -1;
}

// Marks effects only; their images are released when prepareForProcess takes the set. The effect
// index counts for the first group alone, and later groups are marked from 0. With groups of 3 and
// 2 effects, a call with (0, 1) marks effects 1 and 2 of the first group and both of the second. A
// group index past the end marks nothing.
void GWLayer::invalidateFrom(size_t groupIndex, size_t effectIndex) {
    for (size_t i = groupIndex; i < groups_.size(); ++i) {
        const auto& effects = groups_[i]->effects();
        for (size_t j = i == groupIndex ? effectIndex : 0; j < effects.size(); ++j)
            invalidatedEffects_.insert(effects[j].get());
    }
}

// Brings the thumbnail twin in line, marks every effect that depends on the change, records where
// the change was and then queues the notifications. Rendering happens later, when
// prepareForProcess turns the recorded indexes into a caching plan.
void GWLayer::groupDidChangeEffectAtIndex(GWGroup& group, int64_t index) {
    const int64_t gi = indexOfGroup(group);
    // The casts to size_t below rely on this check: a foreign group or a negative index leaves the
    // layer untouched.
    if (gi < 0 || index < 0) return;
    auto& twin = thumbnailGroups()[static_cast<size_t>(gi)];
    const auto& params = group.parameters();
    const auto& twinParams = twin->parameters();
    for (size_t n = 0; n < params.size() && n < twinParams.size(); ++n) {
        if (twinParams[n]->value() != params[n]->value()) twinParams[n]->setValue(params[n]->value());
        auto* cell = dynamic_cast<GWCustomCellParameter*>(params[n].get());
        auto* twinCell = dynamic_cast<GWCustomCellParameter*>(twinParams[n].get());
        if (cell && twinCell) twinCell->updateValues(cell->values(), false);
    }
    // Effects after the changed one work on its output, in this group and in the later ones, so
    // their cached images are stale too.
    invalidateFrom(static_cast<size_t>(gi), static_cast<size_t>(index));
    lastChangedEffectIndex_ = index;
    lastChangedGroupIndex_ = gi;

    const bool finalGroup = isGroupClass(group, "GWFinalGroup");
    // Weakly held: without a running main loop (tests, tools) the block must not keep
    // the layer alive.
    if (finalGroup || parent()) {
        std::weak_ptr<GWLayer> weak = weak_from_this();
        mainQueue().async([weak, gi, finalGroup] {
            auto self = weak.lock();
            // The block carries an index instead of the group, and the list may have changed
            // before the main queue gets here, so the range is checked again.
            if (!self || static_cast<size_t>(gi) >= self->groups_.size()) return;
            // Changing a disabled group does not reach the parent, while the opacity notification
            // below goes out in either case.
            if (self->groups_[static_cast<size_t>(gi)]->enabled() && self->parent())
                self->parent()->childDidChangeState(*self, nullptr);
            if (finalGroup) self->post(kGWLayerDidChangeOpacityNotification);
        });
    }
    scheduleDidChangeNotification();
}

// Only the address is kept. GWLayerController::childDidChangeState looks it up among the layer's
// effects before using it.
void GWLayer::groupEffectDidChangeModifyingState(GWGroup&, GWEffect& effect) { lastChangedEffect_ = &effect; }

// Runs on the processing queue because renders read the invalidation set and the group switches
// there. A group whose effects all hold unchanged values invalidates nothing beyond the white
// balance case and does not tell the parent, but the layer's own notification is still scheduled.
void GWLayer::groupDidToggleEnabled(GWGroup& group, bool enabled) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t v = indexOfGroup(group);
        if (v < 0) return;
        if (isGroupClass(group, "GWWhiteBalanceGroup")) {
            // White balance also drops the caches of the group just before it: at index 3, groups
            // 2 and 3 are marked. At index 0 the clamp keeps the range to group 0 instead of
            // starting at -1.
            const size_t from = static_cast<size_t>(std::max<int64_t>(v - 1, 0));
            for (size_t i = from; i <= static_cast<size_t>(v); ++i)
                for (auto& e : groups_[i]->effects()) invalidatedEffects_.insert(e.get());
        }
        thumbnailGroups()[static_cast<size_t>(v)]->setEnabled(enabled, false);
        lastChangedGroupIndex_ = v;
        // No single effect changed, so prepareForProcess finds kNone and plans no extra cached
        // image for the next render.
        lastChangedEffectIndex_ = kNone;
        bool anyChanged = false;
        for (auto& e : group.effects()) {
            if (!e->hasChangedValues()) continue;
            anyChanged = true;
            // An effect that is bypassed for this camera data is not marked, but its changed
            // values still count for invalidating the groups that follow.
            if (!e->bypassOnDefaultParametersForCamData(camData_)) invalidatedEffects_.insert(e.get());
        }
        if (anyChanged) {
            if (static_cast<size_t>(v) + 1 < groups_.size()) invalidateFrom(static_cast<size_t>(v) + 1, 0);
            if (parent()) parent()->childDidChangeState(*this, nullptr);
        }
        scheduleDidChangeNotification();
    });
}

// Merges bursts: the first change sets the flag and queues a block, and further changes return
// early until that block runs. Three edits in one main queue turn give one notification.
void GWLayer::scheduleDidChangeNotification() {
    if (!canRecieveNotification_) return;
    if (notificationPending_->exchange(true)) return;
    std::weak_ptr<GWLayer> weak = weak_from_this();
    // The flag is shared with the block by its own pointer, so it can be cleared even when the
    // layer is already gone.
    auto pending = notificationPending_;
    mainQueue().async([weak, pending] {
        // Cleared before posting, so a change made by an observer during the post schedules a new
        // notification instead of being swallowed.
        pending->store(false);
        if (auto self = weak.lock()) self->post(kGWLayerDidChangeStateNotification);
    });
}

void GWLayer::recalculateFinalValue() {
    if (!groups_.empty()) groupDidChangeEffectAtIndex(*groups_.back(), 0);
}

// Both indexes must be in range for groups_; only the thumbnail side is checked. Each image goes
// back to the preprocessor that made it before the effect lets go of it, so swapping the two
// preprocessors here would return buffers to the wrong owner.
void GWLayer::releaseCachedImage(size_t groupIndex, size_t effectIndex) {
    auto& effect = groups_[groupIndex]->effects()[effectIndex];
    imagePreprocessor_.freeDummyImage(effect->cachedImage());
    effect->setCachedImage(nullptr);
    auto& twins = thumbnailGroups();
    if (groupIndex < twins.size() && effectIndex < twins[groupIndex]->effects().size()) {
        auto& twin = twins[groupIndex]->effects()[effectIndex];
        thumbnailPreprocessor_.freeDummyImage(twin->cachedImage());
        twin->setCachedImage(nullptr);
    }
}

// Must run before processImageUsingCache. It releases the images of the marked effects and picks
// the one to keep next: the effect just before the edited one, so that repeated edits of the same
// effect restart from there. An edit at index 3 gives 2; an edit at index 0 has nothing before it
// in the group and gives kNone.
void GWLayer::prepareForProcess() {
    cacheEffectIndex_ = lastChangedEffectIndex_;
    cacheGroupIndex_ = lastChangedGroupIndex_;
    std::set<GWEffect*> taken;
    // Swapping leaves an empty set behind, so edits that come later are gathered for the following
    // render.
    taken.swap(invalidatedEffects_);
    for (size_t i = 0; i < groups_.size(); ++i) {
        const auto& effects = groups_[i]->effects();
        // The marked addresses are only compared with live effects and never followed, so a marked
        // effect that has left the layer does no harm.
        for (size_t j = 0; j < effects.size(); ++j)
            if (taken.count(effects[j].get())) releaseCachedImage(i, j);
    }
    lastChangedGroupIndex_ = kNone;
    lastChangedEffectIndex_ = kNone;
    if (cacheEffectIndex_ != kNone) {
        if (cacheEffectIndex_ > 0)
            --cacheEffectIndex_;
        else
            cacheGroupIndex_ = cacheEffectIndex_ = kNone;
    }
}

// Runs the full image and the thumbnail through the groups side by side, restarting each group
// from its last cached effect. It returns false only when canceled; without a source image it
// returns true and leaves both outputs as they were.
bool GWLayer::processImageUsingCache(GWImagePtr* out, GWImagePtr* thumbOut) {
    GWImagePtr cur = imagePreprocessor_.image();
    GWImagePtr curT = thumbnailPreprocessor_.image();
    if (!cur) return true;
    const auto& twins = thumbnailGroups();
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (renderCanceled()) break;
        auto& group = groups_[i];
        // A skipped group passes the current images on unchanged.
        if (!group->needsProcessingForData(camData_)) continue;
        const auto& effects = group->effects();
        const auto& twinEffects = twins[i]->effects();
        const int64_t last = static_cast<int64_t>(effects.size()) - 1;
        int64_t k = -1;
        // Searching from the end finds the latest cached result, which makes all earlier effects
        // of the group unnecessary.
        for (int64_t j = last; j >= 0; --j)
            if (effects[static_cast<size_t>(j)]->cachedImage()) {
                k = j;
                break;
            }
        int64_t keep = last;
        // Picks the last changed effect after the cached one. With five effects, a cache at 1 and
        // changed values at 2 and 3, keep becomes 3; if none has changed values it stays at the
        // last effect.
        for (int64_t j = last; j > k; --j)
            if (effects[static_cast<size_t>(j)]->hasChangedValues()) {
                keep = j;
                break;
            }
        if (cacheGroupIndex_ == static_cast<int64_t>(i) && cacheEffectIndex_ != kNone && cacheEffectIndex_ >= 0) {
            // Moves the planned index down to an effect that will really run, since a bypassed one
            // produces no image to keep. If 3 and 2 are bypassed and 1 has changed values, the
            // plan becomes 1.
            for (int64_t c = std::min(cacheEffectIndex_, last); c >= 0; --c) {
                auto& e = effects[static_cast<size_t>(c)];
                if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(camData_)) {
                    cacheEffectIndex_ = c;
                    break;
                }
            }
        }
        // Starts at the cached effect itself, whose images become the input of the next one. With
        // nothing cached, k is -1 and the group starts at 0.
        for (int64_t j = std::max<int64_t>(k, 0); j <= last; ++j) {
            if (renderCanceled()) break;
            auto& e = effects[static_cast<size_t>(j)];
            auto& twin = twinEffects[static_cast<size_t>(j)];
            if (e->cachedImage()) {
                cur = e->cachedImage();
                curT = twin->cachedImage();
                continue;
            }
            if (!e->hasChangedValues() && e->bypassOnDefaultParametersForCamData(camData_)) continue;
            GWImagePtr f = imagePreprocessor_.makeDummyImage();
            // Both calls read curT as it was before this effect, so it may be replaced only after
            // the twin has run.
            e->processImage(cur, f, curT, imagePreprocessor_);
            f->pixelsAreRawDecode = false;  // the pixels are no longer the decoder's own
            GWImagePtr h;
            // Without a thumbnail the twins have nothing to work on.
            if (curT) {
                h = thumbnailPreprocessor_.makeDummyImage();
                twin->processImage(curT, h, curT, thumbnailPreprocessor_);
            }
            cur = f;
            curT = h;
            // At most two results per group are newly kept in one pass; other intermediate images
            // are not cached.
            if (j == keep || j == cacheEffectIndex_) {
                e->setCachedImage(f);
                twin->setCachedImage(h);
            }
        }
    }
    // Once the planned image is kept, the backward search stops there, so the images before it in
    // that group would not be used again.
    if (cacheEffectIndex_ != kNone && cacheGroupIndex_ >= 0 && cacheGroupIndex_ < static_cast<int64_t>(groups_.size())) {
        const size_t g = static_cast<size_t>(cacheGroupIndex_);
        const int64_t count = static_cast<int64_t>(groups_[g]->effects().size());
        for (int64_t j = 0; j < cacheEffectIndex_ && j < count; ++j) releaseCachedImage(g, static_cast<size_t>(j));
    }
    // The plan serves one pass; the next one comes from prepareForProcess.
    cacheGroupIndex_ = cacheEffectIndex_ = kNone;
    // A canceled pass hands out nothing, but images cached before the cancel stay with their
    // effects.
    if (renderCanceled()) return false;
    // cur may be the source or an image an effect still has cached, so the caller gets the result
    // of renderCopy and not cur itself.
    if (out) *out = renderCopy(*cur);
    if (thumbOut) *thumbOut = curT ? renderCopy(*curT) : nullptr;
    return true;
}

// ---- mask

std::shared_ptr<GWMask> GWLayer::mask() {
    // The mask is made on first request, at the layer's original size. Callers must expect null
    // while a crop is set or before the layer has a size.
    if (mask_) return mask_;
    if (imagePreprocessor_.cropDescription() || (originalSize_.width == 0 && originalSize_.height == 0)) return nullptr;
    mask_ = GWMask::initWithSize(originalSize_);
    if (!mask_) return nullptr;
    imagePreprocessor_.setMask(mask_);
    thumbnailPreprocessor_.setMask(mask_);
    observeMask();
    return mask_;
}

void GWLayer::setMask(std::shared_ptr<GWMask> mask) {
    if (mask == mask_) return;
    // Undo calls setMask again, which registers the mask it replaces in turn. Replacing a null
    // mask registers no step.
    if (mask_) {
        std::weak_ptr<GWLayer> weak = weak_from_this();
        GWUndoManager::registerWithCurrent([weak, previous = mask_] {
            if (auto self = weak.lock()) self->setMask(previous);
        });
    }
    mask_ = std::move(mask);
    imagePreprocessor_.setMask(mask_);
    thumbnailPreprocessor_.setMask(mask_);
    observeMask();
    // Counts as an edit of the last group only, so cached images of the earlier groups survive a
    // mask change.
    if (!groups_.empty()) groupDidChangeEffectAtIndex(*groups_.back(), 0);
}

void GWLayer::observeMask() {
    // Dropping the old subscription first keeps the layer at one token, bound to the current mask.
    unsubscribeMask();
    // Without a mask nothing is observed: another layer's mask edits are not this layer's.
    if (!mask_) return;
    std::weak_ptr<GWLayer> weak = weak_from_this();
    maskToken_ = NotificationCenter::defaultCenter().addObserver(GWMaskDidChangeNotification, mask_.get(),
                                                                 [weak](const Notification& n) {
                                                                     if (auto self = weak.lock()) self->maskChanged(n);
                                                                 });
}

void GWLayer::unsubscribeMask() {
    if (maskToken_) NotificationCenter::defaultCenter().removeObserver(maskToken_);
    maskToken_ = ObserverToken{};
}

void GWLayer::maskChanged(const Notification& notification) {
    Rect rect;
    if (notification.userInfo.isDictionary()) {
        const Value& r = notification.userInfo["rect"];
        // A missing or unreadable rect leaves the default Rect, and the change is still handled.
        if (auto parsed = r.isString() ? rectFromString(r.toString()) : std::nullopt) rect = *parsed;
    }
    // Serialised with renders, which read the invalidation state on the processing queue.
    runSynchronouslyOnImageProcessingQueue([&] {
        lastChangedRect_ = rect;
        for (auto& g : groups_)
            if (isGroupClass(*g, "GWFinalGroup")) {
                groupDidChangeEffectAtIndex(*g, 0);
                break;
            }
    });
}

// ---- archive and copy

void GWLayer::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject("_groups", ArchiveItem::arrayOf(groups_));
    if (mask_) coder.encodeObject("_mask", ArchiveItem(mask_));
    coder.encodeSize("_originalSize", originalSize_);
    if (!name_.empty()) coder.encodeString("_name", name_);
    coder.encodeBool("_enabled", enabled_);
    coder.encodeBool("_useOriginalSource", useOriginalSource_);
    coder.encodeInt64("_blendMode", blendMode_);
}

// Keys must match those in encodeWithCoder. A failure part way leaves the fields read so far in
// place, so a layer that returned false should not be used.
bool GWLayer::initWithCoder(KeyedUnarchiver& coder) {
    auto groups = coder.decodeArrayOfObjectsOfClass<GWGroup>("_groups");
    if (coder.error()) return false;
    adoptGroups(groups);
    // Assigned directly, not through setMask, so no undo step or change is produced; the
    // preprocessors and the observer are therefore connected by hand at the end.
    mask_ = coder.decodeObjectOfClass<GWMask>("_mask");
    if (coder.error()) return false;
    originalSize_ = coder.decodeSize("_originalSize");
    name_ = coder.decodeString("_name");
    useOriginalSource_ = coder.decodeBool("_useOriginalSource");
    const int64_t mode = coder.decodeInt64("_blendMode");
    if (mode < 0 || mode > UINT32_MAX) return false;
    // Reading a layer is no edit: nothing for undo to take back.
    setBlendMode(static_cast<int>(mode), false);
    // Archives without the key give an enabled layer.
    enabled_ = coder.containsValueForKey("_enabled") ? coder.decodeBool("_enabled") : true;
    imagePreprocessor_.setMask(mask_);
    thumbnailPreprocessor_.setMask(mask_);
    observeMask();
    return !coder.error();
}

// Copies by writing an archive and reading it back, so the copy holds just what encodeWithCoder
// writes: no parent, cached images or pending changes. Returns null, after logging, when either
// half fails.
GWLayerPtr GWLayer::copy() const {
    GWRegisterEngineClasses();
    // A non-owning handle: the archiver only reads the layer while encoding.
    std::shared_ptr<Coding> self(const_cast<GWLayer*>(this), [](Coding*) {});
    const auto data = KeyedArchiver::archivedDataOrError(ArchiveItem(self));
    if (!data) {
        GWLOG(kGWLogLevelError, "layer copy failed: %s", data.error().description.c_str());
        return nullptr;
    }
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<GWLayer>(*data);
    if (!decoded) {
        GWLOG(kGWLogLevelError, "layer copy failed: %s", decoded.error().description.c_str());
        return nullptr;
    }
    return *decoded;
}

void GWRegisterEngineClasses() {
    // The static initializer runs once, even when several threads call first, so callers may call
    // this before each use.
    static const bool registered = [] {
        auto& r = ArchiveClassRegistry::shared();
        r.registerClass<GWParameter>("GWParameter");
        r.registerClass<GWAmountParameter>("GWAmountParameter");
        r.registerClass<GWSepparatorParameter>("GWSepparatorParameter");
        r.registerClass<GWPicWithTitleSeparatorParameter>("GWPicWithTitleSeparatorParameter");
        r.registerClass<GWCustomCellParameter>("GWCustomCellParameter");
        r.registerClass<GWColorParameter>("GWColorParameter");
        r.registerClass<GWParamsValuesListParameter>("GWParamsValuesListParameter");
        r.registerClass<GWSuperParameter>("GWSuperParameter");
        r.registerClass<GWLayer>(GWLayer::kClassName);
        r.registerClass<GWMask>(GWMask::kClassName);
        r.registerClass<GWLayerController>(GWLayerController::kClassName);
        return true;
    }();
    (void)registered;
}

}  // namespace gw
