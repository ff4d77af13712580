#pragma once
// The application's modal alerts. Texts are localisation keys; placeholders are filled in
// after the lookup. Each alert maps the button pressed to its own result.
#include <cstdint>
#include <string>

namespace gw {

enum GWAlertResult : int64_t {
    GWAlertResultNone = 0,
    GWAlertResultProcessPartially = 2,
    GWAlertResultQuit = 4,
    GWAlertResultStartOver = 5,
};

class GWGlintwellAlerts {
public:
    static void showAllertNotSupportExtension(const std::string& extension);
    static void showAlertSourceNotAvailable();
    static void showAlertLessThanMinimumSize();
    static void showAlertReinstalPluginForApp(const std::string& applicationName);
    static void showAlertInstallPluginNeedLocateApp(const std::string& applicationName);
    static int64_t showAlertTooManyFilesForProcessing();
    static int64_t showAlertWantStartOverWithQuitButton(bool withQuitButton);
    // A plug-in result that could not be written; the reason goes below the message.
    static void showAlertImageCannotBeSaved(const std::string& reason);
};

}  // namespace gw
