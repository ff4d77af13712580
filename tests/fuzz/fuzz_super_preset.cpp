// Super presets and layers from untrusted bytes: a preset file (shared by users, or damaged
// on disk) through the preset loader, and the same bytes as an archived layer with every
// group and effect class registered. Whatever decodes must answer its values and re-archive.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/GWSuperPreset.h"
#include "effects/GWEffectClasses.h"
#include "engine/GWLayer.h"
#include "platform/keyed_archive.h"

namespace {

const std::string& scratchFile() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("gw-fuzz-" + std::to_string(getpid()) + ".gwpreset")).string();
    return path;
}

void decodePreset(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (auto preset = gw::GWSuperPreset::initWithPath(scratchFile())) {
        (void)preset->superParameters();
        (void)preset->superParametersValues();
        (void)preset->properParametersValues();
        (void)preset->archivedData();
        (void)preset->copy();
    }
    std::filesystem::remove(scratchFile());
}

void decodeLayer(const uint8_t* data, size_t size) {
    const gw::ValueData bytes(data, data + size);
    auto layer = gw::KeyedUnarchiver::unarchivedObjectOfClass<gw::GWLayer>(bytes);
    if (!layer || !*layer) return;
    const auto values = (*layer)->parametersValuesDic();
    (*layer)->updateParametersWithParametersValues(values);
    for (const auto& group : (*layer)->groups())
        if (group) (void)group->hash();
    (void)(*layer)->copy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        gw::GWRegisterEngineClasses();
        gw::GWRegisterEffectClasses();
        return true;
    }();
    (void)registered;
    decodePreset(data, size);
    decodeLayer(data, size);
    return 0;
}
