/*
 * Keeps the state of the selected photo and rebuilds it when the selection changes. A new path
 * first saves the outgoing photo's slider positions, then clears the active objects and asks the
 * delegate for the image; the answer comes back through didLoad, which builds a layer and
 * publishes it if that path is still selected. The mutex is not recursive, so methods copy fields
 * under it, release it, and then build layers, call the delegate or post notifications, which lets
 * observers call the getters.
 */
#include "app/GWAppStateManager.h"

#include "platform/notification_center.h"
#include "platform/queue.h"

namespace gw {

// The object posted is the active layer with the first name, the active preset with the next two
// and the manager itself with the last; layer and preset can be null.
const char* const kGWAppStateManagerDidChangeActiveLayer = "GWAppStateManagerDidChangeActiveLayer";
const char* const kGWAppStateManagerDidChangeActivePreset = "GWAppStateManagerDidChangeActivePreset";
const char* const kGWAppStateManagerDidChangeIgnoreFaces = "GWAppStateManagerDidChangeIgnoreFaces";
const char* const kGWAppStateManagerDidChangeDebugMode = "GWAppStateManagerDidChangeDebugMode";

std::shared_ptr<GWAppStateManager> GWAppStateManager::create() {
    // The constructor is private, so make_shared cannot reach it; shared ownership is required
    // because the loads call weak_from_this.
    return std::shared_ptr<GWAppStateManager>(new GWAppStateManager);
}

void GWAppStateManager::setDelegate(std::weak_ptr<GWAppStateProtocol> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// A null image gives a layer for a value-initialised cam_data_t. The layer is returned with
// notifications off so that values can be loaded into it first; the caller must switch them on
// once the values are in.
GWLayerPtr GWAppStateManager::makeLayer(const GWImagePtr& image) {
    const cam_data_t camData = image ? image->camData() : cam_data_t{};
    auto layer = GWLayer::quenmoreLayer(camData);
    if (layer) {
        layer->setCanRecieveNotification(false);
        layer->prepareForCamData(camData);
    }
    return layer;
}

void GWAppStateManager::setSourcePath(const std::optional<std::string>& path) {
    GWSuperPresetPtr preset;
    std::optional<std::string> old;
    {
        std::lock_guard lock(mutex_);
        preset = activeSuperPreset_;
        old = sourcePath_;
    }
    // Must come before scheduleReload, which drops the preset holding these positions, and outside
    // the lock, since updateSuperPresetValues takes it. Selecting the same path again also saves
    // and reloads.
    if (old && preset) updateSuperPresetValues(preset->superParametersValues(), old);
    {
        std::lock_guard lock(mutex_);
        sourcePath_ = path;
    }
    scheduleReload();
}

void GWAppStateManager::scheduleReload() {
    {
        // Until didLoad publishes, the getters return null for these three while sourcePath
        // already names the new photo.
        std::lock_guard lock(mutex_);
        activeLayer_.reset();
        activeSuperPreset_.reset();
        activeOriginalImage_.reset();
    }
    reload();
}

void GWAppStateManager::reload() {
    std::optional<std::string> path;
    std::shared_ptr<GWAppStateProtocol> delegate;
    {
        std::lock_guard lock(mutex_);
        path = sourcePath_;
        delegate = delegate_.lock();
    }
    if (!path) {
        NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeActiveLayer, nullptr);
        if (delegate) delegate->appStateManagerDidChangeToImage(nullptr, std::nullopt);
        return;
    }
    if (!delegate) return;
    // Weak, so a pending load does not keep the manager alive; a completion arriving after its end
    // does nothing.
    std::weak_ptr<GWAppStateManager> weak = weak_from_this();
    delegate->getOriginalImageWithSourcePath(*path, [weak](const std::string& delivered, GWImagePtr image) {
        if (auto self = weak.lock()) self->didLoad(delivered, image);
    });
}

void GWAppStateManager::didLoad(const std::string& path, const GWImagePtr& image) {
    std::shared_ptr<GWAppStateProtocol> delegate;
    {
        std::lock_guard lock(mutex_);
        if (sourcePath_ != path) return;  // a late delivery for a photo no longer selected
        delegate = delegate_.lock();
    }
    GWImagePtr active = image ? image->copy() : nullptr;
    GWSuperPresetPtr preset = delegate ? delegate->superPresetForImage(active, path) : nullptr;
    GWLayerPtr layer = makeLayer(active);
    const bool ignore = shouldIgnoreFacesForSourcePath(path);
    if (preset) {
        // The listed preset itself takes the photo's stored positions, as the sliders show it.
        if (auto stored = superPresetValuesForSourcePath(path)) preset->updateSuperParametersValues(*stored);
        // Read after the stored positions went in; the other way round the layer would miss them.
        if (layer) layer->updateParametersWithParametersValues(preset->properParametersValues());
    }
    if (layer) layer->setCanRecieveNotification(true);
    {
        std::lock_guard lock(mutex_);
        if (sourcePath_ != path) return;  // the selection moved on while the layer was built
        activeOriginalImage_ = active;
        activeSuperPreset_ = preset;
        activeLayer_ = layer;
        ignoreFaces_ = ignore;
    }
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeActiveLayer, layer.get());
    std::weak_ptr<GWAppStateManager> weak = weak_from_this();
    // The path is checked once more inside the block, because the selection can change while it
    // waits for the main queue.
    mainQueue().async([weak, active, path] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<GWAppStateProtocol> d;
        {
            std::lock_guard lock(self->mutex_);
            if (self->sourcePath_ != path) return;
            d = self->delegate_.lock();
        }
        if (d) d->appStateManagerDidChangeToImage(active, path);
    });
}

void GWAppStateManager::resetActiveSuperPreset() {
    auto preset = activeSuperPreset();
    if (preset) preset->resetSuperParametersValues();
}

// Replaces the whole map: {a: 0.2, b: 0.5} followed by {a: 0.7} leaves {a: 0.7}. A missing value
// or path leaves the stored entry as it was.
void GWAppStateManager::updateSuperPresetValues(const std::optional<GWSliderPositions>& values,
                                                const std::optional<std::string>& path) {
    if (!values || !path) return;
    std::lock_guard lock(mutex_);
    superPresetsValuesForSource_[*path] = *values;
}

std::optional<GWSliderPositions> GWAppStateManager::superPresetValuesForSourcePath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = superPresetsValuesForSource_.find(path);
    if (it == superPresetsValuesForSource_.end()) return std::nullopt;
    return it->second;
}

std::optional<GWSliderPositions> GWAppStateManager::storedSuperPresetValuesForActiveImage() const {
    auto path = sourcePath();
    return path ? superPresetValuesForSourcePath(*path) : std::nullopt;
}

void GWAppStateManager::cleanSuperPresetValuesForSourcePaths() {
    std::lock_guard lock(mutex_);
    superPresetsValuesForSource_.clear();
}

void GWAppStateManager::removePresetsValuesForSourcePath(const std::string& path) {
    std::lock_guard lock(mutex_);
    superPresetsValuesForSource_.erase(path);
    storedIgnoreFacesFlags_.erase(path);
}

bool GWAppStateManager::shouldIgnoreFacesForSourcePath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = storedIgnoreFacesFlags_.find(path);
    return it != storedIgnoreFacesFlags_.end() && it->second;
}

// Changes the remembered flag alone; ignoreFaces_ and the active layer stay as they are, and
// didLoad reads the flag when the photo is next loaded.
void GWAppStateManager::setIgnoreFaces(bool ignore, const std::string& path) {
    std::lock_guard lock(mutex_);
    storedIgnoreFacesFlags_[path] = ignore;
}

void GWAppStateManager::setActiveSuperPreset(const GWSuperPresetPtr& preset) {
    GWImagePtr image;
    {
        std::lock_guard lock(mutex_);
        // Compares pointers: the same preset object posts nothing, even when its values have
        // changed.
        if (preset == activeSuperPreset_) return;
        image = activeOriginalImage_;
    }
    auto layer = makeLayer(image);
    if (layer) {
        if (preset) layer->updateParametersWithParametersValues(preset->properParametersValues());
        layer->setCanRecieveNotification(true);
    }
    {
        std::lock_guard lock(mutex_);
        activeSuperPreset_ = preset;
        activeLayer_ = layer;
    }
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeActiveLayer, layer.get());
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeActivePreset, preset.get());
}

void GWAppStateManager::setIgnoreFaces(bool ignore) {
    GWImagePtr image;
    GWLayerPtr old;
    GWSuperPresetPtr preset;
    std::optional<std::string> path;
    {
        std::lock_guard lock(mutex_);
        if (ignore == ignoreFaces_) return;
        ignoreFaces_ = ignore;
        image = activeOriginalImage_;
        old = activeLayer_;
        preset = activeSuperPreset_;
        path = sourcePath_;
    }
    auto layer = makeLayer(image);
    if (layer) {
        // Values come from the old layer, not the preset, so what it currently holds carries over
        // to the new one.
        if (old) layer->updateParametersWithParametersValues(old->parametersValuesDic());
        layer->setCanRecieveNotification(true);
    }
    {
        std::lock_guard lock(mutex_);
        activeLayer_ = layer;
        if (path) storedIgnoreFacesFlags_[*path] = ignore;
    }
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeActiveLayer, layer.get());
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeIgnoreFaces, preset.get());
}

// debugMode_ starts true, so a first call with true posts nothing.
void GWAppStateManager::setDebugMode(bool debugMode) {
    {
        std::lock_guard lock(mutex_);
        if (debugMode == debugMode_) return;
        debugMode_ = debugMode;
    }
    NotificationCenter::defaultCenter().post(kGWAppStateManagerDidChangeDebugMode, this);
}

// The getters copy under the lock. A returned pointer keeps its object alive after a reload drops
// it, but the object itself is shared with the manager.
std::optional<std::string> GWAppStateManager::sourcePath() const {
    std::lock_guard lock(mutex_);
    return sourcePath_;
}
GWImagePtr GWAppStateManager::activeOriginalImage() const {
    std::lock_guard lock(mutex_);
    return activeOriginalImage_;
}
GWSuperPresetPtr GWAppStateManager::activeSuperPreset() const {
    std::lock_guard lock(mutex_);
    return activeSuperPreset_;
}
GWLayerPtr GWAppStateManager::activeLayer() const {
    std::lock_guard lock(mutex_);
    return activeLayer_;
}
bool GWAppStateManager::debugMode() const {
    std::lock_guard lock(mutex_);
    return debugMode_;
}
bool GWAppStateManager::ignoreFaces() const {
    std::lock_guard lock(mutex_);
    return ignoreFaces_;
}

}  // namespace gw
