#pragma once
// The application's modal alerts. Texts are localisation keys; placeholders are filled in
// after the lookup. Each alert maps the button pressed to its own result.
#include <cstdint>
#include <string>
#include <vector>

namespace gw {

struct GWExportFailure;

// The address users write to, in the alerts and the About window.
inline constexpr const char* kGWSupportAddress = "support@glintwell.app";

enum GWAlertResult : int64_t {
    GWAlertResultNone = 0,
    GWAlertResultProcessPartially = 2,
    GWAlertResultQuit = 4,
    GWAlertResultStartOver = 5,
};

class GWGlintwellAlerts {
public:
    // The refusals name the files refused (their names, not their folders).
    static void showAllertNotSupportExtension(const std::string& extension, const std::vector<std::string>& files = {});
    static void showAlertSourceNotAvailable(const std::vector<std::string>& files = {});
    // Files that are not there (moved, renamed or deleted): not a question of their format.
    static void showAlertFilesNotFound(const std::vector<std::string>& files);
    // Files of a known type whose image cannot be read whole (cut short or damaged).
    static void showAlertFilesCannotBeRead(const std::vector<std::string>& files);
    // Photos whose decoder stopped (a crash, the system's memory killer) in a fresh try as well:
    // nothing says the files are bad.
    static void showAlertPhotosCannotBeDecoded(const std::vector<std::string>& files);
    // Photos whose check passed its time limit.
    static void showAlertPhotosTookTooLongToOpen(const std::vector<std::string>& files);
    static void showAlertLessThanMinimumSize();
    static void showAlertReinstalPluginForApp(const std::string& applicationName);
    static void showAlertInstallPluginNeedLocateApp(const std::string& applicationName);
    static int64_t showAlertTooManyFilesForProcessing();
    // The question before quitting (with its button) or starting over, about photoCount photos.
    // allSaved: each photo was written to disk since it last changed, and the text does not
    // say otherwise.
    static int64_t showAlertWantStartOverWithQuitButton(bool withQuitButton, uint64_t photoCount = 1,
                                                        bool allSaved = false);
    // A plug-in result that could not be written; the reason goes below the message.
    static void showAlertImageCannotBeSaved(const std::string& reason);
    // Photos that no e-mail program took (none starts, or the one started failed).
    static void showAlertPhotosCannotBeEmailed(const std::vector<std::string>& files);
    // Photos an export did not write, each named with its reason.
    static void showAlertPhotosCannotBeExported(const std::vector<GWExportFailure>& failures);
    // What the desktop could not do: no file manager showed the folder (shownPath as the user
    // reads it), no browser opened the address, the web window could not reach its host, no
    // e-mail program took the recommendation.
    static void showAlertFolderCannotBeShown(const std::string& shownPath);
    static void showAlertPageCannotBeOpened(const std::string& address);
    static void showAlertPageCannotBeLoaded(const std::string& host);
    static void showAlertEmailCannotBeWritten();
};

}  // namespace gw
