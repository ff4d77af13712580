/*
 * Builds a chain of effect groups for a camera record and renders a photo, and optionally its
 * thumbnail, through it. The layer owns copies of its groups and makes a parallel set of twins on
 * demand; loopEffects() walks both in step. The camera record should be set before the images,
 * because the preprocessors receive it along with them. getOutputImage() is the entry to
 * rendering: it settles old cancel requests, picks the cached or plain path by cachePolicy_, and
 * turns exceptions into renderFailure_. Setters that change the picture's source or chain drop
 * kept images or notify the parent and observers.
 */
#include "engine/GWLayer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <set>

#include "engine/GWLayerController.h"
#include "engine/GWUndoManager.h"
#include "image/GWCropDescription.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace gw {

const char* const kGWLayerDidChangeBlendModeNotification = "GWLayerDidChangeBlendModeNotification";
const char* const kGWLayerDidChangeSourceNotification = "GWLayerDidChangeSourceNotification";
const char* const kGWLayerDidChangeStateNotification = "GWLayerDidChangeStateNotification";
const char* const kGWLayerDidChangeOpacityNotification = "GWLayerDidChangeOpacityNotification";

namespace {
// Compares raw bytes, including any padding, so records with equal fields can still count as
// different; that costs only a repeated preparation.
bool sameRecord(const cam_data_t& a, const cam_data_t& b) { return std::memcmp(&a, &b, sizeof(cam_data_t)) == 0; }
bool isClass(const GWEffect& e, const char* name) { return e.className() == name; }
}  // namespace

// ---- construction

std::vector<std::string> GWLayer::groupClassNames(const cam_data_t& camData, bool forThumbnail) {
    if (forThumbnail)
        return {"GWColorTemperatureGroup", "GWAutoCorrectGroup", "GWToneGroup", "GWSkinGroup",
                "GWColorGroup", "GWStructureAndDetailsGroup", "GWDetailsGroup", "GWDepthGroup",
                "GWVignetteGroup", "GWHMSFilterGroup", "GWFinalGroup"};
    std::vector<std::string> names = {"GWColorTemperatureGroup", "GWAutoDenoiseGroup", "GWDeJPEGGroup",
                                      "GWAutoCorrectGroup", "GWToneGroup", "GWSkinGroup",
                                      "GWFacesGroup", "GWColorGroup", "GWStructureAndDetailsGroup",
                                      "GWDetailsGroup", "GWDepthGroup", "GWVignetteGroup",
                                      "GWHMSFilterGroup", "GWFinalGroup"};
    // Index 1 is GWAutoDenoiseGroup, which only the neutral record keeps, so 14 names become 13.
    // The position has to follow any change to the order of the list above.
    if (!isNeutralCamData(camData)) names.erase(names.begin() + 1);
    return names;
}

std::vector<GWGroupPtr> GWLayer::makeGroups(const std::vector<std::string>& classNames) {
    GWRegisterEngineClasses();
    std::vector<GWGroupPtr> groups;
    for (const auto& name : classNames) {
        // A name registered for a class that is not a group also ends up null here and is skipped
        // like an unknown one.
        auto group = std::dynamic_pointer_cast<GWGroup>(ArchiveClassRegistry::shared().create(name));
        if (group)
            groups.push_back(std::move(group));
        else
            GWLOG(kGWLogLevelDebug, "layer: no group class named %s, skipped", name.c_str());
    }
    return groups;
}

// The record only chooses the groups; camData_ stays zeroed until prepareForCamData() is called.
GWLayerPtr GWLayer::quenmoreLayer(const cam_data_t& camData, bool forThumbnail) {
    return initWithGroups(makeGroups(groupClassNames(camData, forThumbnail)));
}

GWLayerPtr GWLayer::quenmoreLayerForThumbnail(bool forThumbnail) {
    return quenmoreLayer(neutralCamData(), forThumbnail);
}

GWLayerPtr GWLayer::quenmoreRAWLayerForThumbnail(bool forThumbnail) {
    cam_data_t zero;
    std::memset(&zero, 0, sizeof zero);
    return quenmoreLayer(zero, forThumbnail);
}

GWLayerPtr GWLayer::initWithGroups(const std::vector<GWGroupPtr>& groups) {
    auto layer = std::make_shared<GWLayer>();
    layer->adoptGroups(groups);
    return layer;
}

GWLayer::GWLayer() { std::memset(&camData_, 0, sizeof camData_); }

GWLayer::~GWLayer() {
    // Done first, so that the mask's notifications stop before the layer is taken apart.
    unsubscribeMask();
    for (auto& g : groups_)
        if (g->parent() == this) g->setParent(nullptr);
}

// The argument must not be groups_ itself, which is emptied before the argument is read. Dropping
// the twins too makes thumbnailGroups() rebuild them from the new groups.
void GWLayer::adoptGroups(const std::vector<GWGroupPtr>& groups) {
    for (auto& g : groups_)
        if (g->parent() == this) g->setParent(nullptr);
    groups_.clear();
    thumbnailGroups_.clear();
    for (auto& g : groups) groups_.push_back(g->copy());
    for (auto& g : groups_) g->setParent(this);
}

// The twins copy the groups' state at the moment of the first request and are not given this layer
// as parent, so their changes are not reported to it.
const std::vector<GWGroupPtr>& GWLayer::thumbnailGroups() {
    if (thumbnailGroups_.empty() && !groups_.empty()) {
        for (auto& g : groups_) thumbnailGroups_.push_back(g->copy());
        for (auto& g : groups_) g->setParent(this);
    }
    return thumbnailGroups_;
}

// Pairs effects by position without a bounds check on the twins. This relies on GWGroup::copy()
// keeping the number and order of effects, and on neither list being altered afterwards.
void GWLayer::loopEffects(const std::function<void(GWEffect&, GWEffect&)>& block) {
    const auto& twins = thumbnailGroups();
    for (size_t i = 0; i < groups_.size(); ++i) {
        const auto& effects = groups_[i]->effects();
        const auto& twinEffects = twins[i]->effects();
        for (size_t j = 0; j < effects.size(); ++j) block(*effects[j], *twinEffects[j]);
    }
}

// ---- configuration

void GWLayer::prepareForCamData(const cam_data_t& camData) {
    if (sameRecord(camData, camData_)) return;
    loopEffects([&](GWEffect& e, GWEffect& twin) {
        e.prepareForCamData(camData);
        twin.prepareForCamData(camData);
    });
    // Stored last: if preparing an effect throws, the old record remains and the next call
    // prepares them again.
    std::memcpy(&camData_, &camData, sizeof camData_);
}

void GWLayer::configureWithSize(Size size) {
    if (size == originalSize_) return;
    originalSize_ = size;
    // A new size drops the mask; the preprocessors keep theirs until given another.
    unsubscribeMask();
    mask_ = nullptr;
}

void GWLayer::setInputImage(GWImagePtr input, GWImagePtr blend, Size originalSize, Rect cropRect,
                            GWCropDescriptionPtr cropDescription, GWFaceArray faces) {
    // Passes on the current camData_, so prepareForCamData() has to run before this for a photo
    // with a new record.
    imagePreprocessor_.setImage(std::move(input), std::move(blend), originalSize, cropRect, camData_, std::move(faces));
    // A description that crops or turns the photo drops the preprocessors' masks: the layer
    // then applies everywhere. One that maps the photo as it is (every caller of the stack
    // passes one) keeps them, or no painted mask would ever reach a render.
    if (cropDescription && !cropDescription->isIdentity()) {
        imagePreprocessor_.setMask(nullptr);
        thumbnailPreprocessor_.setMask(nullptr);
    }
    // The pointer is moved away here, so the identity test has to come first.
    imagePreprocessor_.setCropDescription(std::move(cropDescription));
    // Kept outputs were computed from the previous input and would otherwise be reused for the new
    // one.
    for (auto& g : groups_)
        for (auto& e : g->effects()) e->setCachedImage(nullptr);
}

void GWLayer::setThumbnail(GWImagePtr thumbnail, GWImagePtr blendThumbnail, Size originalSize, GWFaceArray faces) {
    for (auto& g : thumbnailGroups())
        for (auto& e : g->effects()) e->setCachedImage(nullptr);
    // The thumbnail is passed as a copy of the pointer, not moved, because the loop below still
    // needs it. Its crop rectangle covers the whole original size.
    thumbnailPreprocessor_.setImage(thumbnail, std::move(blendThumbnail), originalSize, Rect{{0, 0}, originalSize},
                                    camData_, std::move(faces));
    loopEffects([&](GWEffect& e, GWEffect& twin) {
        auto* balance = dynamic_cast<GWWhiteBalanceReading*>(&e);
        if (!balance) return;
        // Both the effect and its twin read the small image, so they work from the same histogram
        // source.
        balance->setHistogramImage(thumbnail);
        if (auto* twinBalance = dynamic_cast<GWWhiteBalanceReading*>(&twin)) twinBalance->setHistogramImage(thumbnail);
    });
}

void GWLayer::setCropDescription(GWCropDescriptionPtr description) {
    imagePreprocessor_.setCropDescription(description);
    thumbnailPreprocessor_.setCropDescription(std::move(description));
}

// ---- parameter values

void GWLayer::updateParametersWithParametersValues(const GWParametersValues& values) {
    // An empty dictionary changes nothing, whereas a non-empty one resets each parameter it does
    // not mention. With a range of -100 to 100, a value of 150 becomes 100 and a missing entry
    // becomes the default.
    if (values.empty()) return;
    for (auto& g : groups_) {
        for (auto& p : g->parameters()) {
            auto it = values.find(p->identifier());
            if (it == values.end()) {
                p->setValue(p->defaultValue());
                continue;
            }
            float v = static_cast<float>(it->second);
            // NaN passes both range tests below; it is no value at all.
            if (std::isnan(v))
                v = p->defaultValue();
            else if (v > p->maxValue())
                v = p->maxValue();
            else if (v < p->minValue())
                v = p->minValue();
            // An unchanged value is not set again, so it cannot be taken for a change.
            if (v != p->value()) p->setValue(v);
        }
    }
}

// Leaves out the white balance effect's parameters, and so does parametersValuesDic(), which is
// built on this list.
GWParameterArray GWLayer::parametersArray() const {
    GWParameterArray list;
    for (auto& g : groups_)
        for (auto& e : g->effects()) {
            if (isClass(*e, "GWWhiteBalanceEffect")) continue;
            for (auto& p : e->parameters()) list.push_back(p);
        }
    return list;
}

GWParametersValues GWLayer::parametersValuesDic() const {
    GWParametersValues values;
    // Parameters that share an identifier share one entry, and the last in chain order wins.
    for (auto& p : parametersArray()) values[p->identifier()] = p->value();
    return values;
}

// Reads the first parameter of the last GWFinalEffect, or 0 when there is none. setOpacity() goes
// by position instead, to the first effect of the last group, so the two agree only while the
// final effect stands there.
float GWLayer::opacity() const {
    GWEffect* last = nullptr;
    for (auto& g : groups_)
        for (auto& e : g->effects())
            if (isClass(*e, "GWFinalEffect")) last = e.get();
    if (!last || last->parameters().empty()) return 0;
    return last->parameters().front()->value();
}

void GWLayer::setOpacity(float value, bool undoable) {
    if (groups_.empty()) return;
    auto& last = groups_.back();
    if (last->effects().empty() || last->effects().front()->parameters().empty()) return;
    auto& p = last->effects().front()->parameters().front();
    // An equal value returns before the group is switched on, so a disabled final group stays
    // disabled.
    if (value == p->value()) return;
    // The group's switch is registered for undo either way; undoable covers the value alone.
    last->setEnabled(true, true);
    if (undoable)
        p->setUndoableValue(value);
    else
        p->setValue(value);
}

void GWLayer::setBlendMode(int mode, bool prepareUndo) {
    if (mode == blendMode_) return;
    if (prepareUndo) {
        std::weak_ptr<GWLayer> weak = weak_from_this();
        GWUndoManager::registerWithCurrent([weak, old = blendMode_] {
            // Undoing calls the setter with undo on, which registers the opposite change. The weak
            // pointer keeps the undo step from holding the layer alive.
            if (auto self = weak.lock()) self->setBlendMode(old, true);
        });
    }
    blendMode_ = mode;
    for (auto& g : groups_)
        for (auto& e : g->effects())
            if (auto* target = dynamic_cast<GWBlendModeTarget*>(e.get())) target->setBlendMode(mode);
    post(kGWLayerDidChangeBlendModeNotification);
}

void GWLayer::setUseOriginalSource(bool flag) {
    if (flag == useOriginalSource_) return;
    useOriginalSource_ = flag;
    // The cache goes before anyone is told, so a render started by the parent or an observer
    // cannot resume from images of the old source.
    resetCache();
    ValueDictionary info{{"useOriginalSource", Value(flag)}};
    if (parent()) parent()->childDidChangeState(*this, &info);
    post(kGWLayerDidChangeSourceNotification);
}

void GWLayer::setEnabled(bool flag) {
    if (flag == enabled_) return;
    enabled_ = flag;
    ValueDictionary info{{"enabled", Value(flag)}};
    if (parent()) parent()->childDidChangeState(*this, &info);
}

void GWLayer::post(const char* notificationName) {
    NotificationCenter::defaultCenter().post(notificationName, this);
}

// ---- rendering

void GWLayer::cancelProcessing() { setProcessingCanceled(true); }

// Each cancel gets a new count and clears the honoured mark, so a request that arrives after a
// render has stopped still applies to the next one.
void GWLayer::setProcessingCanceled(bool canceled) {
    std::lock_guard lock(cancelLock_);
    if (canceled) ++cancelRequests_;
    honouredCancelRequests_.reset();
    processingCanceled_.store(canceled);
}

bool GWLayer::renderCanceled() {
    // The usual case, no cancel, needs only the atomic read and no lock.
    if (!processingCanceled_.load()) return false;
    std::lock_guard lock(cancelLock_);
    // Takes the count as it stands now: a second request that slipped in before the lock is
    // honoured by this same stop.
    honouredCancelRequests_ = cancelRequests_;
    return true;
}

// Example: one cancel makes the count 1, and the render that stops for it marks 1 as honoured; the
// next render finds them equal and clears the flag. Had another cancel come in between, the count
// would be 2 with no mark, and the flag would stay set and stop the next render.
void GWLayer::beginRender() {
    // A cancel that an earlier render already honoured is spent; a newer one stays.
    std::lock_guard lock(cancelLock_);
    if (honouredCancelRequests_ && *honouredCancelRequests_ == cancelRequests_) processingCanceled_.store(false);
    honouredCancelRequests_.reset();
}

// Only the description is replaced; the code still tells callers that it was ENOMEM.
GWError renderError(GWError cause) {
    if (cause.code == ENOMEM) cause.description = "there is not enough memory to render it";
    return cause;
}

GWImagePtr renderCopy(const GWImage& image) {
    auto copy = image.copy();
    if (!copy) throw std::bad_alloc();
    return copy;
}

bool GWLayer::getOutputImage(GWImagePtr* out, GWImagePtr* thumbOut) {
    beginRender();
    renderFailure_.reset();
    if (!imagePreprocessor_.image()) {
        if (out) *out = nullptr;
        return false;
    }
    // Blocks one effect releases serve the next one instead of fresh pages; declared first,
    // it ends last and gives back what the render's own images leave.
    LargeBufferReuse reuse;
    GWImagePtr image, thumb;
    bool rendered = false;
    try {
        // Policy 0 resumes from kept effect outputs; any other value renders the whole chain, and
        // policy 2 also drops the preprocessor's cache afterwards.
        if (cachePolicy_ == 0) {
            rendered = processImageUsingCache(&image, &thumb);
        } else {
            image = processImageNoCache();
            // The thumbnail's render only when asked for: an export wants the photo alone.
            if (image && thumbOut && thumbnailPreprocessor_.image())
                thumb = processImageNoCacheWithPreprocessor(thumbnailPreprocessor_);
            // Asked again because a cancel may have come during the thumbnail's render, in which
            // case the finished photo is discarded too.
            rendered = image && !renderCanceled();
        }
    } catch (...) {
        renderFailure_ = renderError(errorFromException(std::current_exception(), kGWRenderErrorDomain));
        GWLOG(kGWLogLevelError, "layer render failed: %s", renderFailure_->description.c_str());
        rendered = false;
    }
    // Runs after a failed or cancelled render as well, so the cache never outlives the call under
    // this policy.
    if (cachePolicy_ == 2) imagePreprocessor_.resetCache();
    // A render that stopped halfway may have finished one of the two images; neither is handed
    // out.
    if (!rendered) image = thumb = nullptr;
    if (out) *out = image;
    if (thumbOut) *thumbOut = thumb;
    return rendered;
}

GWImagePtr GWLayer::processImageNoCache() { return processImageNoCacheWithPreprocessor(imagePreprocessor_); }

GWImagePtr GWLayer::processImageNoCacheWithPreprocessor(GWPreprocessor& pre) {
    if (!pre.image()) return nullptr;
    // Effects write into the image they read, so the chain runs on a copy and the preprocessor's
    // input stays intact for the next render.
    GWImagePtr work = renderCopy(*pre.image());
    GWImagePtr thumb = thumbnailPreprocessor_.image() ? renderCopy(*thumbnailPreprocessor_.image()) : nullptr;
    const cam_data_t record = pre.image()->camData();
    // Lists the effects to run before the first one starts. Groups are tested against the layer's
    // record, effects against the image's own. In a group that runs, an unchanged effect is left
    // out if it accepts bypass, while a changed one is always included.
    std::vector<std::pair<size_t, GWEffect*>> road;
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i]->needsProcessingForData(camData_))
            for (auto& e : groups_[i]->effects())
                if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(record)) road.emplace_back(i, e.get());
    // Cache entries are made as each effect asks and live until the cache is reset: a reader
    // in a later render (an effect that was bypassed in this one) finds what was written.
    // Under policy 2 the cache ends with this render, so a key that effects of the layer
    // read gets no entry when none of its readers is on the road.
    if (cachePolicy_ == 2 && &pre == &imagePreprocessor_) {
        std::set<std::string> unread;
        for (auto& g : groups_)
            for (auto& e : g->effects())
                for (auto& key : e->cachedImageKeysRead()) unread.insert(key);
        // Starts from every key that an effect reads and removes those with a reader on the road.
        // If A and B both read a key and only B runs, the key is kept; a key read by A alone stays
        // in the unread set.
        for (auto& step : road)
            for (auto& key : step.second->cachedImageKeysRead()) unread.erase(key);
        pre.setUnreadCacheKeys(std::move(unread));
    }
    for (size_t k = 0; k < road.size(); ++k) {
        // Cancelling takes effect between effects; one that is already running finishes first.
        if (renderCanceled()) return nullptr;
        auto [i, e] = road[k];
        const auto start = std::chrono::steady_clock::now();
        // The same image is input and output, so each effect continues from the previous one's
        // result.
        e->processImage(work, work, thumb, pre);
        work->pixelsAreRawDecode = false;  // the pixels are no longer the decoder's own
        if (renderTrace)
            renderTrace(i, *e, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Catches a cancel that came during the last effect, after the loop's final check.
    return renderCanceled() ? nullptr : work;
}

// Adds up the changed effects that have no cached output. With estimates of 10, 20 and 30 and the
// second one cached, the result is 40. Disabled groups are skipped here even if they hold an
// effect that refuses bypass, which the render would still run.
int64_t GWLayer::estimatedWorkForImage(const GWImagePtr& image) {
    cam_data_t record;
    std::memset(&record, 0, sizeof record);
    if (image) record = image->camData();
    int64_t work = 0;
    for (auto& g : groups_) {
        if (!g->enabled() || !g->needsProcessingForData(record)) continue;
        for (auto& e : g->effects())
            if (e->hasChangedValues() && !e->cachedImage()) work += e->estimatedWorkImage(image, imagePreprocessor_);
    }
    return work;
}

void GWLayer::resetCache() {
    for (auto& g : groups_)
        for (auto& e : g->effects()) e->setCachedImage(nullptr);
    // Uses the member directly, since thumbnailGroups() would create the twins just to clear them.
    for (auto& g : thumbnailGroups_)
        for (auto& e : g->effects()) e->setCachedImage(nullptr);
    imagePreprocessor_.resetCache();
}

}  // namespace gw
