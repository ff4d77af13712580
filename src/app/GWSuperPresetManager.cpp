/*
 * Keeps the list of presets, loaded on first use from a user folder and then a built-in one, and
 * picks the preset that serves a kind of image. One list lock guards the list and is taken again
 * on the same thread by nested calls, so it has to be recursive. A preset's kind change comes back
 * as a notification, whose handler takes the kind away from the other listed presets and moves
 * files to match. A user preset's file path is derived from its kind and display name, so a change
 * to either ends in a reorganizing pass. Listed presets also get a callback that yields forced
 * values for the current camera model.
 */
#include "app/GWSuperPresetManager.h"

#include <algorithm>
#include <cctype>

#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"

namespace gw {

// Posted by createSuperPresetWithName with the preset's raw pointer as object; addSuperPreset and
// duplicateSuperPreset change the list without posting it.
const char* const kGWSuperPresetManagerDidAddPreset = "GWSuperPresetManagerDidAddPreset";
const char* const kGWSuperPresetManagerDidRemPreset = "GWSuperPresetManagerDidRemPreset";
const char* const kGWSuperPresetManagerDidChangePresetExtType = "GWSuperPresetManagerDidChangePresetExtType";
const char* const kGWSuperPresetManagerFaceAreaPercentKey = "GWSuperPresetManagerFaceAreaPercentKey";

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultFaceAreaPercent = 0.08;
// Deeper preset folders are not walked (a user's folder is outside input).
constexpr int kMaxWalkDepth = 16;

// Collects preset files depth first. The root is depth 0, so a folder at depth 16 is still listed
// and files at depth 17 are taken, but folders at depth 17 are not opened. A linked folder is not
// followed, which keeps link cycles out.
void walk(const fs::path& path, int depth, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<fs::path> entries;
    if (depth <= kMaxWalkDepth && !fs::is_symlink(path, ec) && fs::is_directory(path, ec)) {
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        // A listing that fails halfway is dropped whole, so the result never depends on how far it
        // got.
        if (ec) entries.clear();
    }
    if (entries.empty()) {
        // Files arrive here, but so do empty, linked, unreadable and too deep folders, as they
        // have no entries either. The folder test keeps out one that happens to be named like a
        // preset. The extension match is case-sensitive.
        if (path.extension() == std::string(".") + GWSuperPresetExtention && !fs::is_directory(path, ec))
            out.push_back(path.string());
        return;
    }
    // Directory listings come in no particular order; name order makes the choice stable.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) walk(entry, depth + 1, out);
}

std::string uppercase(std::string s) {
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::mutex& plistMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

GWSuperPresetManager::Folders GWSuperPresetManager::defaultFolders() {
    Folders folders;
    // The user-wide data folder stands in for Application Support; the vendor and
    // application folders follow as on the original platform.
    folders.userFolder = paths::applicationSupportDirectory().parent_path() / "Kestrova Software" /
                         localizedString("<AppName>") / "SuperPresets";
    std::error_code ec;
    // The first resource directory with the folder wins. If none has it, builtInFolder stays empty
    // and getAllPresetsPathsInFolder returns no paths for it.
    for (const auto& dir : Bundle::resourceDirectories())
        if (fs::is_directory(dir / "Super Presets", ec)) {
            folders.builtInFolder = dir / "Super Presets";
            break;
        }
    return folders;
}

std::shared_ptr<GWSuperPresetManager> GWSuperPresetManager::create() {
    return create(defaultFolders(), UserDefaults::standard());
}

std::shared_ptr<GWSuperPresetManager> GWSuperPresetManager::create(Folders folders, UserDefaults& defaults) {
    std::shared_ptr<GWSuperPresetManager> manager(new GWSuperPresetManager(std::move(folders), defaults));
    // The observer holds only a weak pointer, so being registered does not keep the manager alive.
    // Registration waits until a shared_ptr owns the manager, because no weak pointer can be made
    // from it before that.
    std::weak_ptr<GWSuperPresetManager> weak = manager;
    manager->observer_ = NotificationCenter::defaultCenter().addObserver(
        kGWSuperPresetDidChangeImageExtention, nullptr, [weak](const Notification& n) {
            if (auto m = weak.lock()) m->superPresetDidChangeImageExtentionType(n);
        });
    return manager;
}

GWSuperPresetManager::GWSuperPresetManager(Folders folders, UserDefaults& defaults)
    : folders_(std::move(folders)), defaults_(defaults) {}

GWSuperPresetManager::~GWSuperPresetManager() { NotificationCenter::defaultCenter().removeObserver(observer_); }

// ---- the list

void GWSuperPresetManager::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    if (loaded_) return;
    // Set before load runs: a call that comes back here on the same thread during loading, for
    // example from an observer, returns at once with the partial list instead of loading again.
    loaded_ = true;
    load();
}

// User presets go in first so that they win. A built-in preset that shares a listed name is left
// out, and one whose kind is already taken is listed with kind none. For example, with a user
// preset of kind 1 listed, a built-in of kind 1 ends up with kind 0.
void GWSuperPresetManager::load() {
    list_.clear();
    for (const auto& path : getAllPresetsPathsInFolder(folders_.userFolder))
        if (auto preset = GWSuperPreset::initWithPath(path)) addLocked(preset);

    for (const auto& path : getAllPresetsPathsInFolder(folders_.builtInFolder)) {
        auto preset = GWSuperPreset::initWithPath(path);
        if (!preset) continue;
        // The built-in flag must come before the setters below: they save, and save writes nothing
        // for a built-in preset, so the shipped files stay as they are.
        preset->setIsMainBundlePreset(true);
        preset->setRevision(0);
        // The preset is not in list_ yet, so the kind-change handler could not find it there.
        // loading_ and the tracked set make it known for the duration of the call.
        loading_ = preset;
        track(preset.get(), true);
        for (const auto& listed : list_)
            if (listed->imageExtention() == preset->imageExtention()) {
                preset->setImageExtention(GWSuperPresetImageExtentionNone);
                break;
            }
        loading_ = nullptr;
        bool add = true;
        for (const auto& listed : list_) {
            add = !preset->isEqual(*listed) && listed->displayName() != preset->displayName();
            if (!add) break;
        }
        // Takes back the early tracking when the preset is not listed; otherwise the set would
        // keep a pointer to a destroyed object.
        if (!add || !addLocked(preset)) track(preset.get(), false);
    }
    reorganizeSuperPresetFolder();
}

std::vector<GWSuperPresetPtr> GWSuperPresetManager::superPresets() {
    loadIfNeeded();
    std::lock_guard lock(mutex_);
    // Callers get their own copy of the list and can walk it without the lock, but the presets in
    // it are shared.
    return list_;
}

std::vector<GWSuperPresetPtr> GWSuperPresetManager::mainBundleSuperPresets() {
    std::vector<GWSuperPresetPtr> out;
    for (const auto& preset : superPresets())
        if (preset->isMainBundlePreset()) out.push_back(preset);
    return out;
}

std::vector<GWSuperPresetPtr> GWSuperPresetManager::usersSuperPresets() {
    std::vector<GWSuperPresetPtr> out;
    for (const auto& preset : superPresets())
        if (!preset->isMainBundlePreset()) out.push_back(preset);
    return out;
}

GWSuperPresetPtr GWSuperPresetManager::superPresetForFileExtention(const std::string& extension, bool isRaw,
                                                                   bool isAppleMobileImage, double) {
    const uint64_t kind = GWSuperPreset::imageExtentionFromFileExtention(extension, isRaw, isAppleMobileImage);
    // Presets that lost their kind carry none as well, so without this exit an unknown file type
    // would match one of them.
    if (kind == GWSuperPresetImageExtentionNone) return nullptr;
    GWSuperPresetPtr chosen;
    for (const auto& preset : superPresets())
        if (preset->imageExtention() == kind) chosen = preset;  // the last candidate...
    for (const auto& preset : superPresets())
        if (preset->imageExtention() == kind && !preset->isMainBundlePreset()) {
            chosen = preset;  // ...unless a user preset serves the kind
            break;
        }
    // This changes the shared preset itself, so everyone holding it leaves face mode too.
    if (chosen) chosen->setFaceMode(false);
    return chosen;
}

// ---- face area and forced values

double GWSuperPresetManager::faceAreaPercent() const {
    const Value stored = defaults_.objectForKey(kGWSuperPresetManagerFaceAreaPercentKey);
    if (!stored.isNumber()) return kDefaultFaceAreaPercent;
    return static_cast<double>(static_cast<float>(stored.toDouble()));
}

void GWSuperPresetManager::setFaceAreaPercent(double percent) {
    // The offset is not added back on reading: 0.1 is stored as 0.09999 and read back as the
    // nearest float to that.
    defaults_.setDouble(kGWSuperPresetManagerFaceAreaPercentKey, percent - 0.00001);
    defaults_.synchronize();
}

std::optional<std::string> GWSuperPresetManager::cameraModel() const {
    std::lock_guard lock(mutex_);
    return cameraModel_;
}

void GWSuperPresetManager::setCameraModel(const std::optional<std::string>& model) {
    std::lock_guard lock(mutex_);
    cameraModel_ = model;
}

// cameraModel takes the list lock only to copy the name, so it is released by this call before the
// property list is read.
GWParametersValues GWSuperPresetManager::forcedParamsValues() const {
    return forcedParamsValuesForCameraModel(cameraModel());
}

// The parsed list is cached for the whole process, under its own mutex because all managers share
// it. Only success is cached; a missing or unreadable file returns null and is tried again on the
// next call.
std::shared_ptr<const Value> GWSuperPresetManager::cameraModelSuperPresetModifersPlist() {
    static std::shared_ptr<const Value> loaded;
    std::lock_guard lock(plistMutex());
    if (loaded) return loaded;
    auto path = Bundle::pathForResource("CameraModelSuperPresetModifiers", "plist");
    if (!path) return nullptr;
    auto value = PropertyList::readFile(*path);
    if (!value) {
        GWLOG(kGWLogLevelError, "camera-model list %s unreadable: %s", path->c_str(),
              value.error().description.c_str());
        return nullptr;
    }
    loaded = std::make_shared<const Value>(std::move(*value));
    return loaded;
}

// An unset model, a missing list or a model without a dictionary gives an empty map. Entries whose
// "value" is not a number are skipped one by one.
GWParametersValues GWSuperPresetManager::forcedParamsValuesForCameraModel(const std::optional<std::string>& model) {
    GWParametersValues out;
    if (!model) return out;
    auto list = cameraModelSuperPresetModifersPlist();
    if (!list) return out;
    const Value& entries = (*list)[*model];
    if (!entries.isDictionary()) return out;
    for (const auto& [identifier, entry] : *entries.dictionary()) {
        const Value& value = entry["value"];
        if (value.isNumber()) out[identifier] = value.toDouble();
    }
    return out;
}

// ---- maintenance

void GWSuperPresetManager::track(const GWSuperPreset* preset, bool member) {
    std::lock_guard lock(trackedMutex_);
    if (member)
        tracked_.insert(preset);
    else
        tracked_.erase(preset);
}

bool GWSuperPresetManager::isTracked(const void* preset) {
    std::lock_guard lock(trackedMutex_);
    return tracked_.count(preset) != 0;
}

// Call with mutex_ held. Display names are unique in the list, and a second preset with a listed
// name is refused.
bool GWSuperPresetManager::addLocked(const GWSuperPresetPtr& preset) {
    if (!preset) return false;
    const std::string name = preset->displayName();
    for (const auto& listed : list_)
        if (listed->displayName() == name) return false;
    list_.push_back(preset);
    track(preset.get(), true);
    // The list owns the preset and the preset owns this callback, so a strong pointer here would
    // form a cycle and neither would be freed. Once the manager is gone, the callback yields no
    // values.
    std::weak_ptr<GWSuperPresetManager> weak = weak_from_this();
    preset->setForcedDefaultParametersValues([weak] {
        auto manager = weak.lock();
        return manager ? manager->forcedParamsValues() : GWParametersValues{};
    });
    return true;
}

bool GWSuperPresetManager::addSuperPreset(const GWSuperPresetPtr& preset) {
    loadIfNeeded();
    std::lock_guard lock(mutex_);
    return addLocked(preset);
}

GWSuperPresetPtr GWSuperPresetManager::createSuperPresetWithName(const std::string& name,
                                                                 const GWSuperParameterArray& sliders) {
    loadIfNeeded();
    const fs::path path = folders_.userFolder / (name + "." + GWSuperPresetExtention);
    // With no file at that path this gives an empty preset named after the file, and adding the
    // sliders then saves it. An existing file is loaded instead, and the sliders are added to what
    // it holds.
    auto preset = GWSuperPreset::initWithPath(path.string());
    if (!preset) return nullptr;
    preset->addSuperParametersFromArray(sliders);
    addSuperPreset(preset);
    NotificationCenter::defaultCenter().post(kGWSuperPresetManagerDidAddPreset, preset.get());
    return preset;
}

bool GWSuperPresetManager::removeSuperPresetWithName(const std::string& name) {
    loadIfNeeded();
    GWSuperPresetPtr found;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listed : list_)
            if (listed->displayName() == name) {
                found = listed;
                break;
            }
        if (!found) return false;
        auto proper = properPathForSuperPreset(*found);
        std::error_code ec;
        // The file goes first, and the preset stays listed if that fails. A built-in preset has no
        // proper path, so it cannot be removed; a file that is already missing also answers false.
        if (!proper || !fs::remove(*proper, ec) || ec) return false;
        std::erase(list_, found);
        track(found.get(), false);
    }
    // Posted after this function's lock is released; found keeps the preset alive although the
    // list has dropped it.
    NotificationCenter::defaultCenter().post(kGWSuperPresetManagerDidRemPreset, found.get());
    return true;
}

void GWSuperPresetManager::duplicateSuperPreset(const GWSuperPresetPtr& preset) {
    if (!preset) return;
    loadIfNeeded();
    std::lock_guard lock(mutex_);
    auto copy = preset->copy();
    // The copy has no path yet, so the saves made by this setter and the kind change below write
    // nothing.
    copy->setDisplayName(preset->displayName() + "_copy");
    loading_ = copy;
    track(copy.get(), true);
    copy->setImageExtention(GWSuperPresetImageExtentionNone);
    loading_ = nullptr;
    // copy() carries the built-in flag over. It must be cleared before the path is worked out,
    // since a built-in preset gets none and the copy would never reach the disk.
    copy->setIsMainBundlePreset(false);
    copy->setPath(properPathForSuperPreset(*copy));
    // A copy that cannot be written is not listed: it would be gone at the next start.
    if (!copy->save() || !addLocked(copy)) track(copy.get(), false);
}

bool GWSuperPresetManager::renameSuperPreset(const GWSuperPresetPtr& preset, const std::string& newName) {
    if (!preset) return false;
    loadIfNeeded();
    std::lock_guard lock(mutex_);
    // An empty name or one already listed is refused, and that includes the preset's own current
    // name.
    bool accepted = !newName.empty();
    GWSuperPresetPtr target;
    const std::string oldName = preset->displayName();
    for (const auto& listed : list_) {
        const std::string name = listed->displayName();
        if (name == oldName) target = listed;
        if (name == newName) accepted = false;
    }
    if (accepted && target) {
        // For a user preset this saves under the old file name; the reorganizing pass then sees
        // that the path no longer fits the name and moves the file, as from Warm.gwsp to
        // Warm2.gwsp.
        target->setDisplayName(newName);
        reorganizeSuperPresetFolder();
    }
    return accepted;
}

void GWSuperPresetManager::reorganizeSuperPresetFolder() {
    std::vector<GWSuperPresetPtr> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = list_;
    }
    for (const auto& preset : snapshot) {
        if (preset->isMainBundlePreset()) continue;
        auto proper = properPathForSuperPreset(*preset);
        // setPath writes the new file and deletes the old one, so it is called only when the path
        // differs. A preset found in the wrong subfolder is moved to the one for its kind this
        // way.
        if (proper != preset->path()) preset->setPath(proper);
    }
}

// Makes the given preset the only listed one of its kind. If A has kind 3 and B is switched to 3,
// A is set to 0 and B keeps 3.
void GWSuperPresetManager::updateSuperPresetsRevisionWithActivePreset(const GWSuperPresetPtr& preset) {
    if (!preset) return;
    preset->setRevision(0);
    std::vector<GWSuperPresetPtr> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = list_;
    }
    const uint64_t kind = preset->imageExtention();
    for (const auto& other : snapshot)
        if (other != preset && other->imageExtention() == kind)
            other->setImageExtention(GWSuperPresetImageExtentionNone);
}

void GWSuperPresetManager::superPresetDidChangeImageExtentionType(const Notification& notification) {
    // Kind changes of presets that other managers hold are theirs to answer.
    if (!isTracked(notification.object)) return;
    GWSuperPresetPtr preset;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listed : list_)
            if (listed.get() == notification.object) preset = listed;
        if (!preset && loading_ && loading_.get() == notification.object) preset = loading_;
        if (!preset) return;
        // Other presets lose the kind before files are reorganized, so that their files move in
        // the same pass as this one's.
        updateSuperPresetsRevisionWithActivePreset(preset);
        reorganizeSuperPresetFolder();
    }
    NotificationCenter::defaultCenter().post(kGWSuperPresetManagerDidChangePresetExtType, preset.get());
}

fs::path GWSuperPresetManager::pathForSuperPresetsFolderWithImageExtention(uint64_t kind) const {
    const std::string folder = uppercase(GWSuperPreset::imageExtentionStringForImageExtention(kind));
    return folder.empty() ? folders_.userFolder : folders_.userFolder / folder;
}

// No path means built-in; callers rely on that to leave such presets without a file to move or
// delete. Otherwise the result is the kind's upper-case folder, or the user folder itself if the
// kind has no string, plus the display name and extension.
std::optional<std::string> GWSuperPresetManager::properPathForSuperPreset(const GWSuperPreset& preset) const {
    if (preset.isMainBundlePreset()) return std::nullopt;
    return (pathForSuperPresetsFolderWithImageExtention(preset.imageExtention()) /
            (preset.properFileName() + "." + GWSuperPresetExtention))
        .string();
}

std::vector<std::string> GWSuperPresetManager::getAllPresetsPathsInFolder(const fs::path& path) {
    std::vector<std::string> out;
    if (!path.empty()) walk(path, 0, out);
    return out;
}

}  // namespace gw
