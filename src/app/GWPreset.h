#pragma once
// A user preset kept as one file: a name (the file name), a description and engine
// parameter values per group, with a favourite mark kept in the user defaults under the
// preset's hash. The file is a keyed archive whose root dictionary holds
// "GWPresetParametersKey" and "GWPresetDescriptionKey".
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/GWParameter.h"
#include "platform/error.h"
#include "platform/user_defaults.h"

namespace gw {

extern const char* const kGWPresetParametersKey;
extern const char* const kGWPresetDescriptionKey;
extern const char* const kGWPresetFavoriteKey;
extern const char* const kGWPresetErrorDomain;  // "com.kestrova.quenmore"

// group identifier -> (parameter identifier -> value)
using GWPresetParameters = std::map<std::string, GWParametersValues>;

class GWPreset {
public:
    // Null when a file exists at the path but is not a preset archive. A file of the older
    // layout opens with no parameters and stays as it is.
    static std::shared_ptr<GWPreset> initWithPath(const std::string& path,
                                                  UserDefaults& defaults = UserDefaults::standard());
    GWPreset(const GWPreset&) = delete;
    GWPreset& operator=(const GWPreset&) = delete;

    // Writes the archive to path (atomically); true without a path.
    bool save() const;

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    const std::string& presetDescription() const { return description_; }
    void setPresetDescription(const std::string& text);  // then saves
    const GWPresetParameters& parameters() const { return parameters_; }
    // The favourite mark follows the new hash.
    void setName(const std::string& name);
    void setParameters(const GWPresetParameters& parameters);

    bool favorite() const;
    void setFavorite(bool favorite);

    // Renames the file to name, or to "name 2", "name 3"... while a file (not a folder)
    // of that exact name is in the preset's folder; name receives the one taken.
    bool setName(std::string& name, GWError* error);
    // Copies the file to destination (an existing file there is a "Preset name conflict");
    // removeOld deletes the old file afterwards. The preset then lives at destination.
    bool copyToPath(const std::string& destination, bool removeOld, GWError* error);

    bool expanded = false;
    bool deleted = false;
    double amount = 100.0;

    uint64_t hash() const;
    bool isEqual(const GWPreset& other) const { return hash() == other.hash(); }
    std::string description() const;

private:
    explicit GWPreset(UserDefaults& defaults) : defaults_(defaults) {}

    UserDefaults& defaults_;
    std::string path_;
    std::string name_;
    std::string description_;
    GWPresetParameters parameters_;
};

}  // namespace gw
