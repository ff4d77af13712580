// The entity storage from untrusted bytes: an index file and a data file left in the cache
// folder (by another version, a crash, or anyone who can write there). The input is a 4-byte
// little-endian index length, the index bytes ("EntitiesStorage.map") and the data file's
// bytes. Every record the index names is read and decoded as every entity class; whatever
// decodes must archive again and read back, and a fresh record must read back byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/GWEntitiesStorage.h"
#include "app/GWObtainEntityOperation.h"
#include "platform/property_list.h"

namespace {

const char* const kClassNames[] = {
    "GWOriginalGWImageEntity",       "GWOriginalGWImageNoDataEntity",        "GWProcessedHistogramImageEntity",
    "GWVisibleOriginalGWImageEntity", "GWCroppedOriginalGWImageEntity",       "GWCroppedOriginalGWImageNoDataEntity",
    "GWFaceEntity",                  "GWOriginalImageEntity",                "GWProcessedImageEntity",
    "GWCroppedImageEntity",          "GWProcessedThumbnailEntity",           "GWOriginalPreviewEntity",
};

const std::filesystem::path& folder() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("gw-fuzz-entities-" + std::to_string(getpid()));
    return path;
}

void writeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void decodeRecord(const gw::ValueData& bytes) {
    for (const char* name : kClassNames) {
        const gw::GWEntityClass* entityClass = gw::GWEntityClass::named(name);
        if (!entityClass) __builtin_trap();
        auto entity = entityClass->withData(bytes);
        if (!entity) continue;
        (void)entity->cost();
        auto again = entity->entityData();
        if (again && !entityClass->withData(*again)) {
            std::fprintf(stderr, "a decoded %s does not read back from its own archive\n", name);
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t mapLength = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
    if (mapLength > size - 4) return 0;
    std::error_code ec;
    std::filesystem::create_directories(folder(), ec);
    writeFile(folder() / gw::GWEntitiesStorage::kMapFileName, data + 4, mapLength);
    writeFile(folder() / gw::GWEntitiesStorage::kDataFileName, data + 4 + mapLength, size - 4 - mapLength);
    {
        gw::GWEntitiesStorage storage(folder());
        if (auto map = gw::PropertyList::read(data + 4, mapLength); map && map->isDictionary())
            for (const auto& [key, record] : *map->dictionary())
                if (auto bytes = storage.readEntityDataForKey(key)) decodeRecord(*bytes);
        const gw::ValueData fresh = {'g', 'w', 0, 1, 0xff};
        if (storage.writeEntityData(fresh, "fresh") && storage.readEntityDataForKey("fresh") != fresh) {
            std::fprintf(stderr, "a fresh record does not read back\n");
            __builtin_trap();
        }
    }
    std::filesystem::remove_all(folder(), ec);
    return 0;
}
