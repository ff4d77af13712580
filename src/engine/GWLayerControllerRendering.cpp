// The layer controller's renders: preview requests, the preview of the cut image with its
// overlays, the full-size render, preset previews and the loose image queries.
#include <cmath>
#include <cstring>

#include "engine/GWImageProcessingQueue.h"
#include "engine/GWLayerController.h"
#include "engine/GWMask.h"
#include "engine/GWShowMaskEffect.h"
#include "image/GWCropDescription.h"
#include "image/GWImage.h"
#include "image/faces/GWFace.h"
#include "platform/imaging/image_source.h"
#include "platform/log.h"
#include "platform/progress.h"

namespace gw {

namespace {
// Codes used with this domain below: 1 no photo, 2 a layer could not be copied, 3 a layer failed
// or was cancelled, 4 the controller was gone before the queued render ran.
constexpr const char* kErrorDomain = "com.kestrova.glintwell.engine";

// Runs the block on the queue, inline when already there.
void runOn(SerialQueue& queue, const Block& block) {
    // Waiting on a serial queue from one of its own blocks would never return, hence the inline
    // call.
    if (queue.isCurrent())
        block();
    else
        queue.sync(block);
}

// What a layer of the stack renders: the source itself when it uses the source, else the
// result below it; the first rendered layer blends over a copy so that nothing it changes in
// place reaches the picture below. Only the first layer, or one on the source, gets the
// source's camera record.
struct LayerInputs {
    GWImagePtr input, blend;
    cam_data_t record;
};
// A layer on the source still blends over the result below: only its input and camera record come
// from the source. In the preview the source passed in is the cut image, in the full-size render
// the whole photo.
LayerInputs layerInputs(bool useSource, bool first, const GWImagePtr& source, const GWImagePtr& current) {
    if (useSource) return {source, first ? current->copy() : current, source->camData()};
    if (first) return {current, current->copy(), source->camData()};
    return {current, current, neutralCamData()};
}
}  // namespace

// ---- preview region

void GWLayerController::setProcessRect(Rect rect, Size fitSize) {
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    imageProcessingQueue().async([weak, rect, fitSize] {
        auto self = weak.lock();
        if (!self) return;
        GWImagePtr cut;
        // An empty rect leaves the cut image null, which switches the preview off: getOutputImage
        // then returns without touching its outputs.
        if (!(rect == Rect{})) {
            if (auto source = self->sourceImage_) {
                // The processing queue waits here for the load queue, so a block on the load queue
                // must never wait for the processing queue in turn; the two would deadlock.
                runOn(self->imageLoadQueue(), [&] { source->load(); });
                cut = source->GWImageFromRect(rect, fitSize, true);
            }
        }
        {
            // Only the assignment needs the lock, for readers on other threads. Code on the
            // processing queue reads these fields without it because they change on that queue.
            std::lock_guard lock(self->stateMutex_);
            self->cropRect_ = rect;
            self->fitSize_ = fitSize;
            self->cutImage_ = cut;
        }
        // The layers may still hold inputs cut from the former region. Without the reset the next
        // preview would resume from one of them and show the old region.
        for (auto& l : self->layers_) l->resetCache();
    });
}

Rect GWLayerController::cropRect() const {
    std::lock_guard lock(stateMutex_);
    return cropRect_;
}

Size GWLayerController::fitSize() const {
    std::lock_guard lock(stateMutex_);
    return fitSize_;
}

// ---- render requests

void GWLayerController::getOutputImages(RenderCallback callback) {
    {
        std::lock_guard lock(requestsMutex_);
        // With A executing and B and C waiting, a new request D removes B, so C and D wait. The
        // executing request is not in this queue and is never dropped here.
        if (queuedCallbacks_.size() >= 2) queuedCallbacks_.pop_front();
        queuedCallbacks_.push_back(Request{nextRequestId_++, std::move(callback)});
    }
    executeNextRequest();
}

// Starts at most one request at a time: a filled executingCallback_ blocks the next one until its
// answer is delivered or it is cancelled. Called after each new request and after each finished
// render, which keeps the queue moving.
void GWLayerController::executeNextRequest() {
    uint64_t id = 0;
    {
        std::lock_guard lock(requestsMutex_);
        if (executingCallback_ || queuedCallbacks_.empty()) return;
        executingCallback_ = std::move(queuedCallbacks_.front());
        queuedCallbacks_.pop_front();
        id = executingCallback_->id;
    }
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    imageProcessingQueue().async([weak, id] {
        if (auto self = weak.lock()) self->renderRequest(id);
    });
}

void GWLayerController::cancelAllCurrentRequest() {
    // Going through the processing queue lets a render that is already running finish first. Its
    // answer may already be posted to the main queue, but it finds no matching id there and is
    // discarded.
    runSynchronouslyOnImageProcessingQueue([&] {
        std::lock_guard lock(requestsMutex_);
        queuedCallbacks_.clear();
        executingCallback_.reset();
    });
}

void GWLayerController::renderRequest(uint64_t id) {
    {
        std::lock_guard lock(requestsMutex_);
        // Comparing ids, not just checking for a request, matters after a cancel: if request 5 was
        // cancelled and 6 now executes, the block queued for 5 sees id 6 and leaves it alone.
        if (!executingCallback_ || executingCallback_->id != id) return;  // cancelled
    }
    GWImagePtr image, thumb;
    // Without a photo the request is still answered, with two null images, but no notification
    // about generated images is posted.
    const bool haveSource = sourceImage_ != nullptr;
    if (haveSource) getOutputImage(&image, &thumb);
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    mainQueue().async([weak, id, image, thumb, haveSource] {
        auto self = weak.lock();
        if (!self) return;
        // A request is answered only while it is the one executing: a cancelled request (or
        // one that a newer request replaced after a cancel) is never called.
        RenderCallback callback;
        {
            // The callback is moved out and the slot freed under the lock, but it is called after
            // the lock is released. It may therefore call getOutputImages itself, which takes the
            // same non-recursive mutex and can start the next render at once.
            std::lock_guard lock(self->requestsMutex_);
            if (self->executingCallback_ && self->executingCallback_->id == id) {
                callback = std::move(self->executingCallback_->callback);
                self->executingCallback_.reset();
            }
        }
        if (callback) {
            if (haveSource) {
                ValueDictionary info;
                if (image) info[kGWLayerControllerImageKey] = Value::object(image);
                if (thumb) info[kGWLayerControllerThumbnailKey] = Value::object(thumb);
                self->postOnMainQueue(kGWLayerControllerDidGenerateImagesNotification, Value(std::move(info)));
            }
            callback(image, thumb);
        }
        // Runs for a cancelled request too, since newer ones may be waiting; it does nothing while
        // another request executes.
        self->executeNextRequest();
    });
}

// ---- preview render

void GWLayerController::getOutputImage(GWImagePtr* out, GWImagePtr* thumbOut) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const GWLayerPtr active = activeLayer();
        // indexOf gives a negative index for a layer outside the stack, so an active layer that
        // has just been removed ends the render here.
        const int64_t a = active ? indexOf(active.get()) : -1;
        const GWImagePtr cut = cutImage_;
        if (a < 0 || !cut) return;

        int64_t total = 0;
        for (auto& l : layers_) {
            if (!l->enabled()) continue;
            l->prepareForProcess();
            total += l->estimatedWorkForImage(cut);
        }
        GWProgressReset();
        GWProgressSetMax(total);
        GWProgressBeginBackground();

        // The highest layer that still holds its input resumes the render.
        GWImagePtr current, thumb;
        int64_t resume = -1;
        // Searches from the active layer down. With the active layer at 3 and layer 2 the highest
        // that yields a picture, resume becomes 2 and only layer 3 is rendered below. If the
        // active layer itself yields one, the render loop has nothing left to do.
        for (int64_t k = a; k >= 0; --k) {
            auto& l = layers_[size_t(k)];
            if (!l->enabled()) continue;
            GWImagePtr rendered;
            l->getOutputImage(&rendered, &thumb);
            if (rendered) {
                current = rendered;
                resume = k;
                break;
            }
        }
        // No layer could resume, so the render starts from the cut image and the photo's
        // thumbnail; resume stays -1 and the loop below begins at layer 0.
        if (resume < 0) {
            current = cut;
            thumb = thumbnail_;
        }

        bool failed = false;
        for (int64_t k = resume + 1; k <= a && !failed; ++k) {
            auto& l = layers_[size_t(k)];
            // A disabled layer passes the result below it on unchanged.
            if (!l->enabled()) continue;
            l->prepareForProcess();
            const LayerInputs in = layerInputs(l->useOriginalSource(), k == 0, cut, current);
            l->prepareForCamData(in.record);
            // For a layer over the result below, input and blend are the same image object. The
            // copy gives the layer an input that painting on the blend image cannot change, which
            // matters because later previews resume from the input it holds.
            l->setInputImage(in.input->copy(), in.blend, sourceImage_->size(), cropRect_, cropDescription_, faces_);
            // Both images go in as the picture below and come back as the layer's result. The
            // bottom layer gets a copy of the thumbnail so that thumbnail_ itself is not painted
            // on.
            GWImagePtr rendered = in.blend, renderedThumb = (k == 0 && thumb) ? thumb->copy() : thumb;
            // A failed or cancelled layer fails the preview: it is not passed off as a result.
            failed = !l->getOutputImage(&rendered, &renderedThumb) || !rendered;
            current = rendered;
            thumb = renderedThumb;
        }
        GWProgressEndBackground();
        // Failure sets the outputs to null, unlike the early return above, which leaves them as
        // the caller had them.
        if (failed) {
            if (out) *out = nullptr;
            if (thumbOut) *thumbOut = nullptr;
            return;
        }
        // The overlays paint in place: never on the cut image itself.
        if (current == cut) current = cut->copy();
        if (!current) {
            GWLOG(kGWLogLevelError, "preview not drawn: there is not enough memory");
            if (out) *out = nullptr;
            if (thumbOut) *thumbOut = nullptr;
            return;
        }
        applyOverlays(current, active);
        if (out) *out = current;
        if (thumbOut) *thumbOut = thumb;
    });
}

// Paints zones first, then the mask, then clipping. An alternate image replaces the whole picture,
// so zones and mask painted before it do not show. Must run on the processing queue, as it reads
// the crop state without the lock.
void GWLayerController::applyOverlays(GWImagePtr& image, const GWLayerPtr& active) {
    const auto colors = intensityZoneColors();
    if (!colors.empty()) GWShowMaskEffect::showIntensityLevels(*image, visibleIntensityZones(), colors);
    if (active && showMask_) {
        if (auto mask = active->currentMask())
            GWShowMaskEffect::showMask(*mask, *image, sourceImage_->size(), cropRect_, cropDescription_);
    }
    // The alternate display needs a change in progress, a kind other than 0 and the alternate mode
    // switched on; in all other cases the two clipping flags decide.
    const int kind = alternateEffect_;
    if (isModifying_ && kind != 0 && showAlternateMode_) {
        auto effect = lastChangedEffect();
        if (effect && effect->alternateEffect() == 3) {
            if (effect->alternateImage()) image = effect->alternateImage();
        } else {
            // Kind 2 uses the limit 0.99, the other kinds 0.01.
            GWShowMaskEffect::showClippedValues(*image, kind == 2 ? 0.99f : 0.01f);
        }
    } else {
        GWShowMaskEffect::showClippedValues(*image, showHighlightsClipping_.load(), showShadowsClipping_.load());
    }
}

// ---- full-size render

bool GWLayerController::getFullsizeOutputImage(GWImagePtr* out, GWError* error) {
    bool ok = false;
    GWImagePtr result;
    runSynchronouslyOnImageProcessingQueue([&] {
        GWError failure;
        ok = renderFullsize(&result, &failure);
        if (!ok && error) *error = failure;
        // The cut image comes back through the queued rebuild.
        setProcessRect(cropRect_, fitSize_);
    });
    if (ok && out) *out = result;
    return ok;
}

bool GWLayerController::renderFullsize(GWImagePtr* out, GWError* error) {
    {
        std::lock_guard lock(stateMutex_);
        cutImage_ = nullptr;
    }
    if (!sourceImage_) {
        *error = GWError{kErrorDomain, 1, "no photo to render"};
        return false;
    }
    std::vector<GWLayerPtr> copies;
    int64_t total = 0;
    // The render works on copies, so full-size inputs and the changed cache policy never reach the
    // layers of the stack that the preview uses.
    for (auto& l : layers()) {
        l->resetCache();
        auto c = l->copy();
        if (!c) {
            *error = GWError{kErrorDomain, 2, "a layer could not be copied"};
            return false;
        }
        copies.push_back(std::move(c));
        if (l->enabled()) {
            l->prepareForProcess();
            total += l->estimatedWorkForImage(image_);
        }
    }
    GWProgressReset();
    GWProgressSetMax(total);
    GWProgressBeginBackground();
    // Ends the bars on every way out of the render.
    struct EndProgress {
        ~EndProgress() { GWProgressEndBackground(); }
    } endProgress;
    // With no enabled layer this very image is returned, not a copy, so the caller then shares the
    // controller's source image.
    GWImagePtr current = sourceImage_;
    // Counts rendered layers, not stack positions: if layer 0 is disabled, layer 1 is the first
    // and blends over a copy of the source with the source's camera record.
    size_t n = 0;
    for (auto& c : copies) {
        if (!c->enabled()) continue;
        c->setCachePolicy(2);
        const LayerInputs in = layerInputs(c->useOriginalSource(), n == 0, sourceImage_, current);
        ++n;
        c->prepareForCamData(in.record);
        // The region is the whole picture: a 6000 x 4000 photo gives the rect 0, 0, 6000, 4000,
        // where the preview passes cropRect_.
        const Size size = in.blend->size();
        c->setInputImage(in.input, in.blend, size, Rect{{0, 0}, size}, cropDescription_, faces_);
        GWImagePtr rendered;
        // A layer that fails or is cancelled fails the render: its result is no output.
        if (!c->getOutputImage(&rendered, nullptr) || !rendered) {
            *error = GWError{kErrorDomain, 3, "a layer render failed"};
            return false;
        }
        c->setCachePolicy(0);
        current = rendered;
    }
    *out = current;
    return true;
}

void GWLayerController::getFullsizeOutput(FullsizeCallback callback) {
    if (!callback) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    imageProcessingQueue().async([weak, callback = std::move(callback)] {
        GWImagePtr image;
        // Filled in beforehand for the case that the controller no longer exists; a failed render
        // overwrites it. Unlike a preview request, this callback is always answered.
        GWError error{kErrorDomain, 4, "the layer controller is gone"};
        auto self = weak.lock();
        const bool ok = self && self->getFullsizeOutputImage(&image, &error);
        // The error pointer refers to a local variable and is valid only during the call; a
        // callback that needs it later must copy it.
        callback(ok ? image : nullptr, ok ? nullptr : &error);
    });
}

// ---- preset previews

Size GWLayerController::presetPreviewSize() const {
    std::lock_guard lock(presetMutex_);
    return presetPreviewSize_;
}

void GWLayerController::setPresetPreviewSize(Size size) {
    std::lock_guard lock(presetMutex_);
    if (size == presetPreviewSize_) return;
    presetPreviewSize_ = size;
    // The stored layer's input is a tile cut for the old size, so it has to be built anew. Setting
    // an equal size keeps it.
    presetPreviewLayer_ = nullptr;
}

void GWLayerController::resetPreviewCache() {
    // Called from another queue, this waits until the previews queued so far are done. They hold
    // their own reference to the layer, so dropping it here does not affect them.
    runOn(previewGenerationQueue(), [&] {
        std::lock_guard lock(presetMutex_);
        presetPreviewLayer_ = nullptr;
    });
}

// Renders the layers below the active one once and stores the active layer with its input set but
// not rendered. Each preset then costs a render of just that layer. The lock is released during
// the build, which waits for the processing queue.
GWLayerPtr GWLayerController::presetPreviewLayer() {
    Size previewSize;
    {
        std::lock_guard lock(presetMutex_);
        if (presetPreviewLayer_) return presetPreviewLayer_;
        previewSize = presetPreviewSize_;
    }
    const GWLayerPtr active = activeLayer();
    // The stack is read where it changes, on the processing queue.
    std::vector<GWLayerPtr> stack;
    GWImagePtr source;
    GWCropDescriptionPtr description;
    runSynchronouslyOnImageProcessingQueue([&] {
        stack = layers_;
        source = sourceImage_;
        description = cropDescription_;
    });
    int64_t a = -1;
    for (size_t i = 0; i < stack.size(); ++i)
        if (stack[i] == active) a = int64_t(i);
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (a < 0 || !source || !(previewSize.width > 0) || !(previewSize.height > 0)) return nullptr;

    const double W = double(source->imageWidth()), H = double(source->imageHeight());
    const double pw = previewSize.width, ph = previewSize.height;
    const double fw = W / pw;
    // The largest centred area with the preview's proportions: for a 6000 x 4000 photo and a 100 x
    // 100 preview the factors are 60 and 40, so f is 40 and the tile is 4000 x 4000 at x 1000, y
    // 0.
    const double f = std::isnan(fw) ? H / ph : std::min(fw, H / ph);
    const double w = std::round(pw * f), h = std::round(ph * f);
    const Rect tileRect{{std::round((W - w) * 0.5), std::round((H - h) * 0.5)}, {w, h}};
    GWImagePtr tile = source->GWImageFromRect(tileRect, previewSize, true);
    if (!tile) return nullptr;

    GWImagePtr current = tile;
    for (int64_t k = 0; k <= a; ++k) {
        const GWLayerPtr& from = stack[size_t(k)];
        GWLayerPtr c = GWLayer::initWithGroups(from->groups());
        if (!c) return nullptr;
        c->setEnabled(from->enabled());
        c->setUseOriginalSource(from->useOriginalSource());
        // The preview's copies are no edits of the photo: nothing for undo.
        c->setBlendMode(from->blendMode(), false);
        c->setOpacity(from->opacity(), false);
        if (!c->enabled()) continue;
        const LayerInputs in = layerInputs(c->useOriginalSource(), k == 0, tile, current);
        c->prepareForCamData(in.record);
        c->configureWithSize({W, H});
        // The layer gets the whole photo's size and the tile's place in it, not the tile's own
        // size.
        c->setInputImage(in.input, in.blend, {W, H}, tileRect, description, faces_);
        if (k < a) {
            c->setCachePolicy(2);
            GWImagePtr rendered;
            if (!c->getOutputImage(&rendered, nullptr) || !rendered) return nullptr;
            current = rendered;
        } else {
            c->setCachePolicy(1);
            std::lock_guard lock(presetMutex_);
            presetPreviewLayer_ = c;
            return c;
        }
    }
    return nullptr;  // the active layer is disabled
}

void GWLayerController::getThumbnailPreviewForPreset(const GWPresetParametersValues& preset, RenderCallback callback) {
    // Built on the caller's thread, which may wait for the processing queue. If it is null, the
    // callback is still called, with a null image.
    GWLayerPtr layer = presetPreviewLayer();
    // One serial queue renders the previews and one main queue answers them: in the order asked.
    previewGenerationQueue().async([layer, preset, callback = std::move(callback)] {
        GWImagePtr image;
        if (layer) {
            for (auto& g : layer->groups()) {
                // All presets share one layer, so values of the previous preset must not linger: a
                // parameter the preset does not name, or whose whole group it lacks, goes back to
                // its default. Parameters that cannot be in a preset keep their values.
                auto values = preset.find(g->identifier());
                for (auto& p : g->parameters()) {
                    if (!p->canBeAddedToPreset()) continue;
                    std::optional<double> v;
                    if (values != preset.end())
                        if (auto it = values->second.find(p->identifier()); it != values->second.end()) v = it->second;
                    if (v) {
                        // The value is in the form the group stores in presets (a kelvin
                        // temperature for the white balance, say).
                        const GWParameterPtr form = g->presetParameterWithParameter(p);
                        // The value is set on a copy and then converted into p by the group, so
                        // neither the preset form nor the parameter is overwritten with an
                        // unconverted number.
                        auto entry = (form ? form : p)->copy();
                        entry->setValue(float(*v));
                        g->applyPresetParameter(*entry, *p, false);
                    } else {
                        p->resetNoUndo();
                    }
                }
                // Groups switched off in the photo's layer are on in the preview, otherwise their
                // preset values would not show.
                g->setEnabled(true, false);
            }
            layer->getOutputImage(&image, nullptr);
        }
        mainQueue().async([callback, image] {
            if (callback) callback(image, nullptr);
        });
    });
}

// ---- loose queries

GWImagePtr GWLayerController::previewTileForRect(Rect rect, Size fitSize, bool originalSource) {
    GWImagePtr source = originalSource ? image() : sourceImage();
    if (!source) return nullptr;
    // Loaded before entering the processing queue, so a slow load started here does not hold up
    // renders.
    runOn(imageLoadQueue(), [&] { source->load(); });
    GWImagePtr tile;
    runSynchronouslyOnImageProcessingQueue([&] { tile = source->GWImageFromRect(rect, fitSize, true); });
    return tile;
}

GWImagePtr GWLayerController::originalCutImageGrayscaled(bool) {
    GWImagePtr copy;
    runSynchronouslyOnImageProcessingQueue([&] {
        // Callers get a copy they may paint on, or null while there is no cut image, as during a
        // full-size render.
        if (cutImage_) copy = cutImage_->copy();
    });
    return copy;
}

std::shared_ptr<PlatformImage> GWLayerController::imageForBackground() {
    GWImagePtr thumb = thumbnail();
    if (!thumb) return nullptr;
    auto copy = thumb->copy();
    return copy ? copy->CGImage() : nullptr;
}

double GWLayerController::maxFaceAreaPercent() const {
    const GWImagePtr photo = image();
    if (!photo || faces_.empty()) return 0;
    double largest = 0;
    for (auto& face : faces_) {
        const Rect box = face->getAABB();
        largest = std::max(largest, box.size.width * box.size.height);
    }
    // The result is a fraction, not a value up to 100: a 600 x 400 face box in a 6000 x 4000 photo
    // gives 0.01. Only the largest box counts; areas are not summed.
    return largest / (double(photo->imageWidth()) * double(photo->imageHeight()));
}

void GWLayerController::actualTemperature(float* temperature, float* tint) {
    const auto& stack = layers();
    if (stack.empty() || stack.front()->groups().empty()) return;
    const auto& group = stack.front()->groups().front();
    if (!group->enabled() || group->effects().empty()) return;
    // Null when the first effect does not implement the reading interface; both outputs then stay
    // untouched.
    auto* reading = dynamic_cast<GWWhiteBalanceReading*>(group->effects().front().get());
    if (!reading) return;
    // Maps a tint of -100..100 to 0..1, then to a falling scale of two straight pieces that meet
    // at 1: -100 gives 2.5, 0 gives 1.0 and 100 gives 0.2.
    const float u = (reading->realTint() + 100.0f) * 0.005f;
    if (temperature) *temperature = reading->realTemperature();
    if (tint) *tint = u <= 0.5f ? 2.5f - 3.0f * u : 1.0f - 1.6f * (u - 0.5f);
}

}  // namespace gw
