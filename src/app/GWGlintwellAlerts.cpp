#include "app/GWGlintwellAlerts.h"

#include "app/GWGlintwellHelpers.h"
#include "app/GWPanels.h"
#include "app/GWSoundManager.h"
#include "platform/localization.h"

namespace gw {
namespace {

// Runs the alert and answers the index of the button pressed (0 without a presenter).
int64_t run(GWAlertDescription alert, bool attention) {
    if (attention) GWSoundManager::playAttentionSounds();
    for (auto& b : alert.buttons) b = localizedString(b);
    auto presenter = panelPresenter();
    if (!presenter) return -1;  // as if dismissed: no button
    return presenter->runAlert(alert) - kGWAlertFirstButtonReturn;
}

}  // namespace

void GWGlintwellAlerts::showAllertNotSupportExtension(const std::string& extension) {
    run({localizedFormat("This %@ is not supported", {extension}),
         localizedFormat("We will add more %@ formats in the future, but in the meantime, you can export to multiple "
                         "JPGs or TIFFs and import those into <AppName>.",
                         {extension}),
         {"OK"}},
        true);
}

void GWGlintwellAlerts::showAlertSourceNotAvailable() {
    run({localizedString("This file format is not supported"),
         localizedString("<AppName> only works with JPG, PNG, Raw and similar image files. If you have any questions, "
                         "please write to us at support@kestrova.com."),
         {"OK"}},
        true);
}

void GWGlintwellAlerts::showAlertLessThanMinimumSize() {
    run({localizedString("This image is too small"),
         localizedFormat("Your image should be at least %lux%lupx to be enhanced by <AppName>. Please load another photo.",
                         {std::to_string(kGWMinimumImageWidth), std::to_string(kGWMinimumImageHeight)}),
         {"OK"}},
        true);
}

void GWGlintwellAlerts::showAlertReinstalPluginForApp(const std::string& applicationName) {
    run({localizedFormat("A new version of the %@ plug-in is now available. Your plug-ins will be updated automatically.",
                         {applicationName}),
         localizedString("Only files in your own folders are changed; no password is needed."),
         {"OK"}},
        false);
}

void GWGlintwellAlerts::showAlertInstallPluginNeedLocateApp(const std::string& applicationName) {
    // This message is shown as written, without a translation.
    run({fillPlaceholders("To install %@ as plug-in the system needs to locate supported software.", {applicationName}),
         localizedString("The system may ask you to enter account password."),
         {"OK"}},
        false);
}

int64_t GWGlintwellAlerts::showAlertTooManyFilesForProcessing() {
    const int64_t button =
        run({localizedString("Oh dear, that\u2019s a lot of images you\u2019ve dropped in. Your Mac\u2019s memory won\u2019t "
                             "handle them all."),
             localizedString("Would you like me to process part of the files?"),
             {"Cancel", "Process Partially"}},
            true);
    return button == 1 ? GWAlertResultProcessPartially : GWAlertResultNone;
}

int64_t GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(bool withQuitButton) {
    GWAlertDescription alert{localizedString("Are you sure you want to quit?"),
                             localizedString("The photo was not saved and may be lost. Would you like to save or "
                                             "share it first?"),
                             {}};
    if (withQuitButton) alert.buttons.push_back("Quit anyway");
    alert.buttons.push_back("Start Over");
    alert.buttons.push_back("Save first");
    const int64_t button = run(alert, false);
    if (withQuitButton) return button == 0 ? GWAlertResultQuit : button == 1 ? GWAlertResultStartOver : GWAlertResultNone;
    return button == 0 ? GWAlertResultStartOver : GWAlertResultNone;
}

void GWGlintwellAlerts::showAlertImageCannotBeSaved(const std::string& reason) {
    run({localizedString("Image cannot be saved"), reason, {"OK"}}, true);
}

}  // namespace gw
