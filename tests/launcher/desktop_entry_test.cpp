// The desktop entry installed with the program is one the launcher can start, and the icon
// it names is installed where desktops look for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/GWLauncher.h"

namespace gw::bridge {
namespace {
namespace fs = std::filesystem;

const std::string kEntry = std::string(GW_TEST_DATA_DIR) + "/../../src/main/com.glintwell.na.desktop";

// The value of a key of the entry's main group, or empty.
std::string entryValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// Width and height from a PNG's header; {0, 0} when it is not a PNG.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!in || !std::equal(signature, signature + 8, header)) return {0, 0};
    auto be32 = [&](int at) {
        return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 |
               uint32_t(header[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST(ShippedDesktopEntry, StartsTheProgramWithTheFilesTheLauncherAppends) {
    const auto application = readDesktopFile(kEntry);
    ASSERT_TRUE(application.has_value()) << kEntry;
    EXPECT_EQ(application->command, (std::vector<std::string>{"glintwell"}));
    EXPECT_EQ(application->identifier, "com.glintwell.na");
}

// The desktop offers the program for every kind of photo it decodes.
TEST(ShippedDesktopEntry, NamesTheImageTypesTheProgramOpens) {
    const std::string types = ";" + entryValue(kEntry, "MimeType");
    for (const char* type : {"image/jpeg", "image/png", "image/tiff", "image/webp", "image/heif", "image/heic",
                             "image/jp2", "image/x-adobe-dng", "image/x-canon-cr2"})
        EXPECT_NE(types.find(std::string(";") + type + ";"), std::string::npos) << type << " in " << types;
}

// The install step puts the entry and every size of its icon into the hicolor theme.
TEST(ShippedDesktopEntry, InstallsTheIconItNames) {
    const std::string icon = entryValue(kEntry, "Icon");
    ASSERT_EQ(icon, "com.glintwell.na");  // a theme name, not a path: the theme picks the size
    const fs::path prefix = fs::temp_directory_path() / ("gw-desktop-install-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    const std::string command = std::string("'") + GW_CMAKE_COMMAND + "' --install '" + GW_BUILD_DIR +
                                "' --component desktop --prefix '" + prefix.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    EXPECT_TRUE(fs::is_regular_file(prefix / "share/applications/com.glintwell.na.desktop"));
    const fs::path theme = prefix / "share/icons/hicolor";
    const fs::path svg = theme / "scalable/apps" / (icon + ".svg");
    ASSERT_TRUE(fs::is_regular_file(svg));
    std::ifstream in(svg);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("viewBox=\"0 0 256 256\""), std::string::npos);  // square, as themes expect
    for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const fs::path png = theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (icon + ".png");
        EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << png;
    }
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace gw::bridge
