// Writes the bundle's ICC profiles into a folder: iccgen OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/imaging/color_profile.h"

// Returns 2 for a wrong argument count and 1 at the first profile that is empty or fails to write,
// leaving any file written earlier in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iccgen OUTPUT_DIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    struct Item {
        const char* file;
        std::vector<uint8_t> bytes;
    } items[] = {{"VazuradIRA.icc", gw::ColorProfile::makeWorkingICC()},
                 {"ProPhoto.icc", gw::ColorProfile::makeProPhotoICC()}};
    for (const auto& item : items) {
        // Tested before the stream opens, because opening would truncate an existing profile of
        // that name.
        if (item.bytes.empty()) {
            std::fprintf(stderr, "iccgen: could not build %s\n", item.file);
            return 1;
        }
        // Binary mode keeps Windows from expanding 0x0A bytes to CR LF, which would corrupt the
        // profile.
        std::ofstream out(dir / item.file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(item.bytes.data()), std::streamsize(item.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
