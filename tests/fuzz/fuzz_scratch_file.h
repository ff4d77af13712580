#pragma once
// The fuzz targets whose readers take a path write each input to a scratch file of their own
// process, named with the reader's extension, and remove it after the call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace gw::fuzz {

// Calls read(path) with the input written to the scratch file; nothing when it cannot be written.
template <class Read>
void withScratchFile(const char* extension, const uint8_t* data, size_t size, Read read) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("gw-fuzz-" + std::to_string(getpid()) + "." + extension);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) read(path);
    std::filesystem::remove(path);
}

}  // namespace gw::fuzz
