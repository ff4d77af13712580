#pragma once
// Plug-in mode for the screens' tests: a real plug-in controller on a copy of a real photo,
// the host notifications recorded, and its render held until cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/GWIManager.h"
#include "app/GWPluginController.h"
#include "app/image_manager_test_support.h"
#include "platform/queue.h"
#include "platform/services/GWSPluginModeManager.h"

namespace gw::testing {

struct PluginModeFixture : ::testing::Test {
    ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(freshStores(home.path()));
    std::filesystem::path photo = home.path() / "edit.tif";
    std::unique_ptr<GWSPluginModeManager> mode;
    std::vector<std::string> posted;
    std::shared_ptr<GWPluginController> controller;

    PluginModeFixture() {
        std::filesystem::copy_file(facePhotos().at(0), photo);
        mode = std::make_unique<GWSPluginModeManager>(
            std::vector<std::string>{photo.string(), "-GWLightroomPluginOwner", "-GWPluginMode"});
        GWPluginController::Environment environment;
        environment.postDistributedNotification = [this](const std::string& name) {
            posted.push_back(name);
            return true;
        };
        controller = GWPluginController::create(manager, environment, *mode);
        manager->ipQueue().setSuspended(true);  // the write-back stays under way until cancelled
    }
    ~PluginModeFixture() override {
        manager->ipQueue().setSuspended(false);
        cancelAndWaitForImageManager(*manager);
        mainQueue().drain();
    }
};

}  // namespace gw::testing
