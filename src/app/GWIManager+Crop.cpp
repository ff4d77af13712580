// The per-photo crop descriptions, processed crop descriptions and visible positions.
#include "app/GWIManager.h"

namespace gw {

// Null means that no crop is stored for the path. The lock covers the lookup only; the description
// returned is shared with the map, not copied.
GWCropDescriptionPtr GWIManager::cropDescriptionForSourcePath(const std::string& path) const {
    std::lock_guard lock(stateLock_);
    if (!cropDescriptions_) return nullptr;
    auto it = cropDescriptions_->find(path);
    return it == cropDescriptions_->end() ? nullptr : it->second;
}

// A null description removes the entry, so the map never holds null and a found entry is always a
// real crop.
void GWIManager::setCropDescription(const GWCropDescriptionPtr& cropDescription, const std::string& path) {
    std::lock_guard lock(stateLock_);
    if (!cropDescriptions_) cropDescriptions_.emplace();
    if (cropDescription) (*cropDescriptions_)[path] = cropDescription;
    else cropDescriptions_->erase(path);
}

// The counterpart of cropDescriptionForSourcePath for the crop last recorded as processed; null
// when none is recorded.
GWCropDescriptionPtr GWIManager::processedCropDescriptionForSourcePath(const std::string& path) const {
    std::lock_guard lock(stateLock_);
    if (!processedCropDescriptions_) return nullptr;
    auto it = processedCropDescriptions_->find(path);
    return it == processedCropDescriptions_->end() ? nullptr : it->second;
}

void GWIManager::setProcessedCropDescription(const GWCropDescriptionPtr& cropDescription, const std::string& path) {
    std::lock_guard lock(stateLock_);
    if (!processedCropDescriptions_) processedCropDescriptions_.emplace();
    if (cropDescription) (*processedCropDescriptions_)[path] = cropDescription;
    else processedCropDescriptions_->erase(path);
}

// True when both crops are equal, or when neither changes the photo: a missing crop and an
// identity crop count as the same. A real crop with nothing processed gives false.
bool GWIManager::isCroppedImageProcessedForSourcePath(const std::string& path) const {
    const auto crop = cropDescriptionForSourcePath(path);
    const auto processed = processedCropDescriptionForSourcePath(path);
    if (crop && processed && crop->isEqual(*processed)) return true;
    auto none = [](const GWCropDescriptionPtr& c) { return !c || c->isIdentity(); };
    return none(crop) && none(processed);
}

namespace {
// Null and identity are interchangeable here too, so a photo exported without a crop still matches
// after an identity crop is set.
bool sameCrop(const GWCropDescriptionPtr& a, const GWCropDescriptionPtr& b) {
    auto none = [](const GWCropDescriptionPtr& c) { return !c || c->isIdentity(); };
    return a == b || (a && b && a->isEqual(*b)) || (none(a) && none(b));
}
}  // namespace

void GWIManager::noteExportedSourcePath(const std::string& path) {
    // Read before locking, because the getter takes stateLock_ itself.
    const auto crop = cropDescriptionForSourcePath(path);
    std::lock_guard lock(stateLock_);
    // A null crop is stored as well: the entry's presence records the export, and its value
    // records the crop at that time.
    exportedCrops_[path] = crop;
}

// Compares the crop noted at export with the current one. A path never noted gives false; changing
// the crop gives false, and setting an equal one again gives true.
bool GWIManager::isExportedSinceLastChangeForSourcePath(const std::string& path) const {
    const auto crop = cropDescriptionForSourcePath(path);
    std::lock_guard lock(stateLock_);
    const auto it = exportedCrops_.find(path);
    return it != exportedCrops_.end() && sameCrop(it->second, crop);
}

// A path without an entry gives a default Point, which a saved position may equal;
// isVisiblePositionSavedForSourcePath tells the two apart.
Point GWIManager::visiblePositionForSourcePath(const std::string& path) const {
    std::lock_guard lock(stateLock_);
    if (!visiblePositions_) return {};
    auto it = visiblePositions_->find(path);
    return it == visiblePositions_->end() ? Point{} : it->second;
}

void GWIManager::setVisiblePosition(Point position, const std::string& path) {
    std::lock_guard lock(stateLock_);
    if (!visiblePositions_) visiblePositions_.emplace();
    (*visiblePositions_)[path] = position;
}

// Tests for the entry, not its value, so a saved default position counts as saved.
bool GWIManager::isVisiblePositionSavedForSourcePath(const std::string& path) const {
    std::lock_guard lock(stateLock_);
    return visiblePositions_ && visiblePositions_->count(path) != 0;
}

}  // namespace gw
