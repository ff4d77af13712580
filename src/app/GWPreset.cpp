/*
 * Loads, changes and stores one preset, and keeps its favourite mark apart from the file, in the
 * user defaults under a hash of the name and parameter values. Because that key moves whenever the
 * name or a value changes, the mutators read the mark first, make the change, then store the mark
 * under the new hash. Changing the name in memory or the parameters does not write the file; the
 * description setter and the file operations do reach the disk.
 */
#include "app/GWPreset.h"

#include <bit>
#include <cstring>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/keyed_archive.h"
#include "platform/localization.h"
#include "platform/log.h"

namespace gw {

const char* const kGWPresetParametersKey = "GWPresetParametersKey";
const char* const kGWPresetDescriptionKey = "GWPresetDescriptionKey";
const char* const kGWPresetFavoriteKey = "GWPresetFavoriteKey";
const char* const kGWPresetErrorDomain = "com.kestrova.quenmore";

namespace {

namespace fs = std::filesystem;

// FNV-1a: stable across runs, so favourite marks survive a restart.
uint64_t fnv1a(const void* bytes, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
    // The unsigned product wraps modulo 2^64, as the algorithm expects, so long input cannot
    // overflow into undefined behaviour.
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

uint64_t hashOfNumber(double v) {
    if (v == 0) v = 0;  // -0 and 0 are one number
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return fnv1a(&bits, sizeof bits);
}

std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

}  // namespace

// A path with no regular file gives an empty preset that remembers the path, so a later save()
// creates the file there. An existing file must be readable, unarchive and have a dictionary at
// its root.
std::shared_ptr<GWPreset> GWPreset::initWithPath(const std::string& path, UserDefaults& defaults) {
    std::shared_ptr<GWPreset> preset(new GWPreset(defaults));
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        auto bytes = readFile(path);
        if (!bytes) return nullptr;
        auto root = KeyedUnarchiver::unarchivedObject(*bytes);
        if (!root) return nullptr;
        auto tree = root->toValue();
        if (!tree || !tree->isDictionary()) return nullptr;
        const Value& parameters = (*tree)[kGWPresetParametersKey];
        if (parameters.isArray()) {
            // An older layout: its values cannot be mapped onto groups. The file is the
            // user's and stays untouched.
            GWLOG(kGWLogLevelInfo, "Preset %s has the older layout; its parameters are not read", path.c_str());
        } else if (const auto* groups = parameters.dictionary()) {
            for (const auto& [group, values] : *groups) {
                if (!values.isDictionary()) continue;
                // Indexing creates the group before its values are checked, so a group without
                // numbers stays as an empty entry. Values that are not numbers are dropped.
                auto& out = preset->parameters_[group];
                for (const auto& [identifier, value] : *values.dictionary())
                    if (value.isNumber()) out[identifier] = value.toDouble();
            }
        }
        preset->description_ = (*tree)[kGWPresetDescriptionKey].toString();
    }
    preset->path_ = path;
    preset->name_ = stemOf(path);
    return preset;
}

// Empty descriptions and parameters are left out of the archive rather than written as empty
// entries.
bool GWPreset::save() const {
    if (path_.empty()) return true;
    ValueDictionary root;
    if (!description_.empty()) root[kGWPresetDescriptionKey] = description_;
    if (!parameters_.empty()) {
        ValueDictionary groups;
        for (const auto& [group, values] : parameters_) {
            ValueDictionary v;
            for (const auto& [identifier, value] : values) v[identifier] = value;
            groups[group] = Value(std::move(v));
        }
        root[kGWPresetParametersKey] = Value(std::move(groups));
    }
    const auto bytes = KeyedArchiver::archivedDataOrError(ArchiveItem(Value(std::move(root))));
    // One branch handles both failures: an archive that cannot be encoded supplies its own error,
    // otherwise the result of the write decides.
    if (auto error = bytes ? writeFileAtomically(path_, *bytes) : bytes.error()) {
        GWLOG(kGWLogLevelError, "Cannot write preset %s: %s", path_.c_str(), error->description.c_str());
        return false;
    }
    return true;
}

void GWPreset::setPresetDescription(const std::string& text) {
    description_ = text;
    save();
}

// The description takes no part, so editing it leaves the mark where it is. XOR makes the order of
// the values irrelevant.
uint64_t GWPreset::hash() const {
    uint64_t h = fnv1a(name_.data(), name_.size());
    for (const auto& [group, values] : parameters_)
        for (const auto& [identifier, value] : values) h ^= hashOfNumber(value);
    return h;
}

bool GWPreset::favorite() const {
    return defaults_.objectForKey(kGWPresetFavoriteKey)[std::to_string(hash())].toBool();
}

void GWPreset::setFavorite(bool favorite) {
    // The whole dictionary is read, changed in one entry and stored again, which keeps the marks
    // of other presets. A missing or wrongly typed value starts as an empty dictionary.
    Value marks = defaults_.objectForKey(kGWPresetFavoriteKey);
    if (!marks.isDictionary()) marks = Value(ValueDictionary{});
    marks[std::to_string(hash())] = favorite;
    defaults_.setObject(kGWPresetFavoriteKey, marks);
    defaults_.synchronize();
}

void GWPreset::setName(const std::string& name) {
    if (name == name_) return;
    // Must come before the assignment: favorite() hashes the current name, so afterwards it would
    // look under the new key.
    const bool mark = favorite();
    name_ = name;
    setFavorite(mark);
}

void GWPreset::setParameters(const GWPresetParameters& parameters) {
    if (parameters == parameters_) return;
    const bool mark = favorite();
    parameters_ = parameters;
    setFavorite(mark);
}

bool GWPreset::setName(std::string& name, GWError* error) {
    const fs::path folder = fs::path(path_).parent_path();
    std::string candidate = name;
    std::error_code ec;
    for (int counter = 2; fs::exists(folder / candidate, ec) && !fs::is_directory(folder / candidate, ec); ++counter)
        candidate = name + " " + std::to_string(counter);
    const fs::path destination = folder / (candidate + fs::path(path_).extension().string());
    name = candidate;
    // The mark is taken off the old hash while name_ still yields it, then put on the new one;
    // copyToPath reads it from there.
    const bool mark = favorite();
    setFavorite(false);
    name_ = candidate;
    setFavorite(mark);
    return copyToPath(destination.string(), true, error);
}

// The copy is made before anything is removed, so a conflict or a failed copy returns with the old
// file and path_ unchanged.
bool GWPreset::copyToPath(const std::string& destination, bool removeOld, GWError* error) {
    std::error_code ec;
    if (fs::is_regular_file(destination, ec)) {
        if (error) *error = GWError{kGWPresetErrorDomain, -1, localizedString("Preset name conflict")};
        return false;
    }
    fs::copy_file(path_, destination, ec);
    if (ec) {
        if (error) *error = GWError{"std::filesystem", ec.value(), ec.message()};
        return false;
    }
    const bool mark = favorite();
    if (removeOld) {
        // Cleared only when the old file goes; a kept original keeps its mark. If both names give
        // the same hash, the call at the end sets it again.
        setFavorite(false);
        fs::remove(path_, ec);
        // A failed removal fills error but still returns true, since the copy exists and the
        // preset moves to it.
        if (ec && error) *error = GWError{"std::filesystem", ec.value(), ec.message()};
    }
    path_ = destination;
    name_ = stemOf(destination);
    setFavorite(mark);
    return true;
}

std::string GWPreset::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<GWPreset: ") + address + "> ::: name: " + name_ + " ::: favorite: " + (favorite() ? "YES" : "NO");
}

}  // namespace gw
