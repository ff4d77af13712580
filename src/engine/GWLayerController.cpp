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

namespace gw {

namespace {
cam_data_t recordOf(const GWImagePtr& image) {
    if (image) return image->camData();
    cam_data_t zero;
    std::memset(&zero, 0, sizeof zero);
    return zero;
}
}  // namespace

GWLayerController::GWLayerController() = default;

GWLayerController::~GWLayerController() {
    for (auto& l : layers_)
        if (l->parent() == this) l->setParent(nullptr);
}

GWLayerPtr GWLayerController::makeLayer(const cam_data_t& record) {
    return factory_ ? factory_(record) : GWLayer::quenmoreLayer(record);
}

int64_t GWLayerController::indexOf(const GWLayer* layer) const {
    for (size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].get() == layer) return int64_t(i);
    return -1;
}

const std::vector<GWLayerPtr>& GWLayerController::layers() {
    if (!layersMade_) {
        layersMade_ = true;
        auto bottom = makeLayer(image_ ? image_->camData() : neutralCamData());
        if (bottom) {
            insertLayer(bottom, nullptr, false);
            bottom->setUseOriginalSource(true);
        }
    }
    return layers_;
}

bool GWLayerController::canAddLayer() { return layers().size() < kMaxLayers; }

GWLayerPtr GWLayerController::addLayerAboveLayer(const GWLayerPtr& below) {
    auto layer = makeLayer(recordOf(image_));
    if (!layer || !insertLayer(layer, below, true)) return nullptr;
    return layer;
}

bool GWLayerController::insertLayer(const GWLayerPtr& layer, const GWLayerPtr& below, bool prepareUndo) {
    if (!layer) return false;
    layers();
    bool inserted = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        // The stack is limited where it grows, not only where a caller asks first.
        if (layers_.size() >= kMaxLayers || indexOf(layer.get()) >= 0) return;
        if (auto m = layer->mask()) m->originalImage = image_;
        layer->setParent(this);
        layer->setCropDescription(cropDescription_);
        if (layer->name().empty()) {
            layer->setName(localizedString("Layer") + " " + std::to_string(layers_.size()));
            if (image_) {
                layer->configureWithSize(image_->size());
                if (auto m = layer->mask()) m->setFirstLayerMode(true);
                if (!layers_.empty()) layer->prepareForCamData(neutralCamData());
            }
        }
        const int64_t i = below ? indexOf(below.get()) : -1;
        const size_t at = size_t(i + 1);
        layers_.insert(layers_.begin() + int64_t(at), layer);
        for (size_t k = at; k < layers_.size(); ++k) layers_[k]->resetCache();
        inserted = true;
    });
    if (inserted && prepareUndo) {
        std::weak_ptr<GWLayerController> weak = weak_from_this();
        GWUndoManager::registerWithCurrent([weak, layer] {
            if (auto self = weak.lock()) self->removeLayer(layer);
        });
    }
    return inserted;
}

void GWLayerController::moveLayer(const GWLayerPtr& layer, int64_t aboveIndex) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t from = indexOf(layer.get());
        if (from < 0) return;
        layers_.erase(layers_.begin() + from);
        const int64_t to = std::clamp<int64_t>(aboveIndex + 1 - (from <= aboveIndex ? 1 : 0), 0, int64_t(layers_.size()));
        layers_.insert(layers_.begin() + to, layer);
        for (auto& l : layers_) l->resetCache();
    });
}

void GWLayerController::removeLayer(const GWLayerPtr& layer) {
    GWLayerPtr below;
    bool removed = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        const int64_t i = indexOf(layer.get());
        if (i < 0) return;
        layer->setParent(nullptr);
        if (i > 0) below = layers_[size_t(i - 1)];
        for (size_t k = size_t(i); k < layers_.size(); ++k) layers_[k]->resetCache();
        layers_.erase(layers_.begin() + i);
        removed = true;
    });
    if (!removed) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    GWUndoManager::registerWithCurrent([weak, layer, below] {
        if (auto self = weak.lock()) self->insertLayer(layer, below, true);
    });
}

void GWLayerController::applyCropDescription(GWCropDescriptionPtr d) {
    runSynchronouslyOnImageProcessingQueue([&] {
        cropDescription_ = d;
        for (auto& l : layers_) l->setCropDescription(d);
        if (!image_) return;
        sourceImage_ = (!d || d->isIdentity()) ? image_ : image_->cropByRect(d->cropRect(), d->rotation());
    });
}

void GWLayerController::setImage(const GWImagePtr& image) {
    if (!image) return;
    image_ = image;
    image_->setOrientation(orientation_);
    auto d = unarchivedDescription_ ? unarchivedDescription_ : GWCropDescription::descriptionForImageSize(image->size());
    unarchivedDescription_ = nullptr;
    applyCropDescription(d);
    const auto& stack = layers();
    for (size_t k = 0; k < stack.size(); ++k) {
        auto& l = stack[k];
        if (l->originalSize().width == 0 && l->originalSize().height == 0) {
            l->configureWithSize(image->size());
            if (auto m = l->mask()) m->setFirstLayerMode(true);
        }
        if (auto m = l->currentMask()) m->originalImage = image;
        l->prepareForCamData(k == 0 || l->useOriginalSource() ? image->camData() : neutralCamData());
    }
}

void GWLayerController::childDidChangeState(GWChild& child, const ValueDictionary*) {
    auto* changed = dynamic_cast<GWLayer*>(&child);
    if (!changed) return;
    std::weak_ptr<GWLayerController> weak = weak_from_this();
    imageProcessingQueue().async([weak, changed] {
        auto self = weak.lock();
        if (!self) return;
        // Layers above the changed one lose their inputs; the changed one keeps its caches.
        for (auto it = self->layers_.rbegin(); it != self->layers_.rend() && it->get() != changed; ++it)
            (*it)->resetCache();
    });
}

bool GWLayerController::getFullsizeOutputImage(GWImagePtr* out, GWError* error) {
    bool ok = true;
    GWImagePtr result;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!sourceImage_) {
            ok = false;
            if (error) *error = GWError{"com.kestrova.glintwell.engine", 1, "no photo to render"};
            return;
        }
        std::vector<GWLayerPtr> copies;
        for (auto& l : layers()) {
            l->resetCache();
            auto c = l->copy();
            if (!c) {
                ok = false;
                if (error) *error = GWError{"com.kestrova.glintwell.engine", 2, "a layer could not be copied"};
                return;
            }
            copies.push_back(std::move(c));
        }
        GWImagePtr current = sourceImage_;
        size_t n = 0;
        for (auto& c : copies) {
            if (!c->enabled()) continue;
            c->setCachePolicy(2);
            GWImagePtr input, blend;
            cam_data_t record;
            if (c->useOriginalSource()) {
                input = sourceImage_;
                record = sourceImage_->camData();
                blend = n == 0 ? current->copy() : current;
            } else if (n == 0) {
                input = current;
                blend = current->copy();
                record = sourceImage_->camData();
            } else {
                input = blend = current;
                record = neutralCamData();
            }
            ++n;
            c->prepareForCamData(record);
            const Size size = blend->size();
            c->setInputImage(input, blend, size, Rect{{0, 0}, size}, cropDescription_, {});
            GWImagePtr rendered;
            // A layer that fails or is cancelled fails the render: its result is no output.
            if (!c->getOutputImage(&rendered, nullptr) || !rendered) {
                ok = false;
                if (error) *error = GWError{"com.kestrova.glintwell.engine", 3, "a layer render failed"};
                return;
            }
            c->setCachePolicy(0);
            current = rendered;
        }
        result = current;
    });
    if (ok && out) *out = result;
    return ok;
}

void GWLayerController::encodeWithCoder(KeyedArchiver& coder) const {
    if (cropDescription_) coder.encodeObject("_cropDescription", ArchiveItem(cropDescription_));
    coder.encodeObject("_layers", ArchiveItem::arrayOf(layers_));
    coder.encodeInt32("_orientation", orientation_);
}

bool GWLayerController::initWithCoder(KeyedUnarchiver& coder) {
    orientation_ = coder.containsValueForKey("_orientation") ? coder.decodeInt32("_orientation") : 1;
    auto decoded = coder.decodeArrayOfObjectsOfClass<GWLayer>("_layers");
    unarchivedDescription_ = coder.decodeObjectOfClass<GWCropDescription>("_cropDescription");
    if (coder.error() || decoded.size() > kMaxLayers) return false;
    layers_ = std::move(decoded);
    layersMade_ = !layers_.empty();
    for (auto& l : layers_) l->setParent(this);
    return true;
}

}  // namespace gw
