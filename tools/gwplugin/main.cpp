// gwplugin: plug-in mode without the window, for checking a host set-up and the launcher by
// hand or in the fake-host run. It takes the arguments the launcher gives the application,
// renders and writes back (--apply) or cancels (--cancel) as the user's Apply or Cancel would,
// tells the host on the session bus and ends.
//
//   gwplugin --apply|--cancel PHOTO... -GWLightroomPluginOwner -GWPluginMode
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/GWApp.h"
#include "app/GWPluginController.h"
#include "platform/services/GWSPluginModeManager.h"
#include "ui/GWDistributedNotificationCenter.h"
#include "ui/GWMainQueueBinding.h"

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "--apply") != 0 && std::strcmp(argv[1], "--cancel") != 0)) {
        std::fprintf(stderr, "usage: gwplugin --apply|--cancel PHOTO... -GWLightroomPluginOwner -GWPluginMode\n");
        return 2;
    }
    const bool apply = std::strcmp(argv[1], "--apply") == 0;
    const std::vector<std::string> hostArguments(argv + 2, argv + argc);
    auto& mode = gw::GWSPluginModeManager::sharedManager();
    mode.configureWithArguments(hostArguments);
    if (!mode.isPluginMode()) {
        std::fprintf(stderr, "gwplugin: not started in plug-in mode (the launcher adds -GWLightroomPluginOwner -GWPluginMode)\n");
        return 2;
    }
    // The toolkit never sees the host's arguments.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication application(qtArgc, qtArgv);
    gw::GWApp::start();
    gw::bindMainQueueToEventLoop();

    auto environment = gw::qtPluginControllerEnvironment();
    environment.installPlugins = nullptr;
    auto controller = gw::GWPluginController::create(gw::GWApp::processManager(), environment, mode);
    QTimer::singleShot(0, &application, [&] {
        if (!apply) return controller->cancelPlugin();
        if (!controller->exportImages()) controller->cancelPlugin();  // no photo that can be edited
    });
    application.exec();
    gw::unbindMainQueue();
    const bool applied = mode.outcome() == gw::GWSPluginModeManager::Outcome::Applied;
    std::printf("%s\n", applied ? "applied" : "cancelled");
    return apply && !applied ? 1 : 0;
}
