// Every test of this program runs with the XDG folders in a scratch folder, so nothing
// reaches the real home (defaults, logs, presets, entity files), and no sound reaches the
// desktop's player.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_test_support.h"

namespace {

struct ScratchHome {
    ScratchHome() {
        root = std::filesystem::temp_directory_path() / ("gw-app-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            auto dir = root / v;
            std::filesystem::create_directories(dir);
            ::setenv(v, dir.c_str(), 1);
        }
    }
    ~ScratchHome() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

const ScratchHome gHome;

class SilentSounds : public ::testing::Environment {
public:
    void SetUp() override {
        gw::GWSoundManager::sharedManager().setPlayer(std::make_shared<gw::testing::RecordingSoundPlayer>());
    }
};

[[maybe_unused]] ::testing::Environment* const gSilentSounds = ::testing::AddGlobalTestEnvironment(new SilentSounds);

}  // namespace
