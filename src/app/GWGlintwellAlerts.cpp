/*
 * Composes the program's message boxes and shows them through the panel presenter. Each public
 * method puts together a title, a text and button keys and passes them to run, which logs the
 * message, may play a sound, translates the buttons and returns the index of the one pressed.
 * Alerts about files share two helpers that pick singular or plural wording and list file names.
 * Two methods turn the index into a GWAlertResult for the caller; the rest only inform.
 */
#include "app/GWGlintwellAlerts.h"

#include "app/GWExportBatch.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWPanels.h"
#include "app/GWSoundManager.h"
#include "platform/localization.h"
#include "platform/log.h"

#include <algorithm>
#include <filesystem>

namespace gw {
namespace {

// Runs the alert and answers the index of the button pressed (0 without a presenter).
int64_t run(GWAlertDescription alert, bool attention) {
    // In the log as the user reads it: what a support request is about.
    std::string text = alert.messageText + " | " + alert.informativeText;
    // Keeps the alert on one log line; the blank line that withFileNames puts after the names
    // becomes two spaces.
    std::replace(text.begin(), text.end(), '\n', ' ');
    GWLOG(kGWLogLevelInfo, "alert: %s", text.c_str());
    // Comes before the presenter is looked up, so the sound plays even when no alert can be shown.
    if (attention) GWSoundManager::playAttentionSounds();
    // Button titles are translated here, so callers pass them as keys, while title and text must
    // arrive ready to show.
    for (auto& b : alert.buttons) b = localizedString(b);
    auto presenter = panelPresenter();
    if (!presenter) return -1;  // as if dismissed: no button
    // The presenter counts buttons from kGWAlertFirstButtonReturn in the order they were added;
    // subtracting it makes the first button 0, the second 1. Callers compare with these indexes,
    // so -1 matches none of them.
    return presenter->runAlert(alert) - kGWAlertFirstButtonReturn;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The files' names ahead of the text: "a.cr3, b.cr3: ..." (at most five, then how many more).
std::string withFileNames(const std::vector<std::string>& files, const std::string& text) {
    // Without files the text stands alone, with no empty name line above it.
    if (files.empty()) return text;
    constexpr size_t kNamed = 5;
    std::string names;
    // Seven files give five names parted by commas, then "and 2 more" from the step below.
    for (size_t i = 0; i < files.size() && i < kNamed; ++i) names += (i ? ", " : "") + fileName(files[i]);
    if (files.size() > kNamed)
        names += " " + localizedFormat("and %@ more", {std::to_string(files.size() - kNamed)});
    return names + "\n\n" + text;
}

// An alert about one file (named in its title) or several (named ahead of its text): the keys
// of each, {one, several}.
void runNamingFiles(const std::vector<std::string>& files, std::pair<const char*, const char*> titles,
                    std::pair<const char*, const char*> texts) {
    // An empty list counts as several: it takes the plural title and text, and files.front() is
    // evaluated for exactly one file.
    const bool one = files.size() == 1;
    run({one ? localizedFormat(titles.first, {fileName(files.front())}) : localizedString(titles.second),
         one ? localizedString(texts.first) : withFileNames(files, localizedString(texts.second)),
         {"OK"}},
        true);
}

}  // namespace

// The extension fills the placeholder in both title and text. The names go through withFileNames
// even for a single file, since the title speaks of the format and not of the file.
void GWGlintwellAlerts::showAllertNotSupportExtension(const std::string& extension,
                                                      const std::vector<std::string>& files) {
    run({localizedFormat("This %@ is not supported", {extension}),
         withFileNames(files, localizedFormat("We will add more %@ formats in the future, but in the meantime, you can "
                                              "export to multiple JPGs or TIFFs and import those into <AppName>.",
                                              {extension})),
         {"OK"}},
        true);
}

// The title is general, so the files are named ahead of the text, one or several; the support
// address fills the text's placeholder.
void GWGlintwellAlerts::showAlertSourceNotAvailable(const std::vector<std::string>& files) {
    run({localizedString("This file format is not supported"),
         withFileNames(files, localizedFormat("<AppName> only works with JPG, PNG, Raw and similar image files. If you "
                                              "have any questions, please write to us at %@.",
                                              {kGWSupportAddress})),
         {"OK"}},
        true);
}

// In each pair the first key serves one file and the second serves several. Only the first title
// has a placeholder, which runNamingFiles fills with the file name; the plural title goes through
// localizedString without arguments.
void GWGlintwellAlerts::showAlertFilesNotFound(const std::vector<std::string>& files) {
    runNamingFiles(files, {"\u201c%@\u201d is not available", "These files are not available"},
                   {"There is no file by this name. It may have been moved, renamed or deleted.",
                    "There are no files by these names. They may have been moved, renamed or deleted."});
}

// For files whose content could not be read, as opposed to files missing under their name; the
// wording therefore asks for another photo.
void GWGlintwellAlerts::showAlertFilesCannotBeRead(const std::vector<std::string>& files) {
    runNamingFiles(files, {"\u201c%@\u201d cannot be read", "These files cannot be read"},
                   {"The file may be damaged or incomplete. Please load another photo.",
                    "The files may be damaged or incomplete. Please load other photos."});
}

// The text tells the user that a second attempt was already made, so it holds only if the caller
// retries the decoding before showing this.
void GWGlintwellAlerts::showAlertPhotosCannotBeDecoded(const std::vector<std::string>& files) {
    runNamingFiles(files, {"\u201c%@\u201d could not be decoded", "These photos could not be decoded"},
                   {"The decoder stopped while it read the photo, and again when it tried once more. The file may "
                    "still be fine: please try it again later.",
                    "The decoder stopped while it read the photos, and again when it tried once more. The files may "
                    "still be fine: please try them again later."});
}

// Blames the time allowed and not the file, so the text suggests trying again as well as loading
// another photo.
void GWGlintwellAlerts::showAlertPhotosTookTooLongToOpen(const std::vector<std::string>& files) {
    runNamingFiles(files, {"\u201c%@\u201d took too long to open", "These photos took too long to open"},
                   {"The photo could not be read in the time allowed. Please try it again later, or load another "
                    "photo.",
                    "The photos could not be read in the time allowed. Please try them again later, or load other "
                    "photos."});
}

// Points to exporting to disk as the way round, as the photos themselves are not at fault.
void GWGlintwellAlerts::showAlertPhotosCannotBeEmailed(const std::vector<std::string>& files) {
    runNamingFiles(files, {"\u201c%@\u201d cannot be sent by e-mail", "These photos cannot be sent by e-mail"},
                   {"No e-mail program was found to take the photo. It can be exported to disk and attached from "
                    "any e-mail program.",
                    "No e-mail program was found to take the photos. They can be exported to disk and attached "
                    "from any e-mail program."});
}

// The values fill the placeholders in order, width before height. Both come from the constants, so
// the message follows a change of the minimum size.
void GWGlintwellAlerts::showAlertLessThanMinimumSize() {
    run({localizedString("This image is too small"),
         localizedFormat("Your image should be at least %lux%lupx to be enhanced by <AppName>. Please load another photo.",
                         {std::to_string(kGWMinimumImageWidth), std::to_string(kGWMinimumImageHeight)}),
         {"OK"}},
        true);
}

// Shown without the attention sound, as it announces an automatic update and asks nothing of the
// user.
void GWGlintwellAlerts::showAlertReinstalPluginForApp(const std::string& applicationName) {
    run({localizedFormat("A new version of the %@ plug-in is now available. Your plug-ins will be updated automatically.",
                         {applicationName}),
         localizedString("Only files in your own folders are changed; no password is needed."),
         {"OK"}},
        false);
}

// The title takes fillPlaceholders in place of localizedFormat; the text below it and the button
// are still looked up.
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
    // Only index 1, "Process Partially", goes ahead. Cancel (0) and an alert without a presenter
    // (-1) both give GWAlertResultNone.
    return button == 1 ? GWAlertResultProcessPartially : GWAlertResultNone;
}

// Asks before open photos are given up. "Save first" has no result of its own: it gives
// GWAlertResultNone, as a missing presenter does, so the caller must take None as "do not quit or
// start over".
int64_t GWGlintwellAlerts::showAlertWantStartOverWithQuitButton(bool withQuitButton, uint64_t photoCount,
                                                                bool allSaved) {
    // Start Over alone asks about starting over, and the text speaks of as many photos as are open.
    const char* unsaved = photoCount > 1
                              ? "The photos were not saved and may be lost. Would you like to save or share them first?"
                              : "The photo was not saved and may be lost. Would you like to save or share it first?";
    // A photoCount of 0 or 1 takes the singular wording, here and in the unsaved text.
    const char* saved = photoCount > 1 ? "The photos were saved. Would you like to save or share them again?"
                                       : "The photo was saved. Would you like to save or share it again?";
    // The button list starts empty because its first entry depends on withQuitButton.
    GWAlertDescription alert{
        localizedString(withQuitButton ? "Are you sure you want to quit?" : "Are you sure you want to start over?"),
        localizedString(allSaved ? saved : unsaved), {}};
    if (withQuitButton) alert.buttons.push_back("Quit anyway");
    alert.buttons.push_back("Start Over");
    alert.buttons.push_back("Save first");
    const int64_t button = run(alert, false);
    // The optional first button shifts the indexes: with it, Quit is 0, Start Over 1 and Save
    // first 2; without it, Start Over is 0 and Save first 1. Changing the order of the push_back
    // calls means changing both returns.
    if (withQuitButton) return button == 0 ? GWAlertResultQuit : button == 1 ? GWAlertResultStartOver : GWAlertResultNone;
    return button == 0 ? GWAlertResultStartOver : GWAlertResultNone;
}

// The reason is shown as passed, without a lookup, so the caller supplies finished text.
void GWGlintwellAlerts::showAlertImageCannotBeSaved(const std::string& reason) {
    run({localizedString("Image cannot be saved"), reason, {"OK"}}, true);
}

// Gives one reason line for each failure, up to five, in the order of the list. No failures means
// no alert, so a caller can pass the list of a successful export.
void GWGlintwellAlerts::showAlertPhotosCannotBeExported(const std::vector<GWExportFailure>& failures) {
    if (failures.empty()) return;
    constexpr size_t kNamed = 5;
    std::string reasons;
    for (size_t i = 0; i < failures.size() && i < kNamed; ++i) {
        // A render's failure names its photo already ("x.jpg cannot be enhanced: ...").
        const std::string name = fileName(failures[i].sourcePath), &why = failures[i].error.description;
        // rfind with position 0 tests for a prefix only. For x.jpg, "x.jpg cannot be enhanced"
        // stays as it is and "disk full" becomes "x.jpg: disk full". The space after the name
        // keeps a longer name such as "x.jpg2" from matching.
        reasons += (i ? "\n" : "") + (why.rfind(name + " ", 0) == 0 ? why : name + ": " + why);
    }
    // Counts the failures left out: 8 failures list five reasons and then "and 3 more" on a line
    // of its own.
    if (failures.size() > kNamed)
        reasons += "\n" + localizedFormat("and %@ more", {std::to_string(failures.size() - kNamed)});
    // The photo is named in the title for a single failure only; with several, the reason lines
    // carry the names.
    run({failures.size() == 1 ? localizedFormat("\u201c%@\u201d cannot be exported", {fileName(failures.front().sourcePath)})
                              : localizedString("These photos cannot be exported"),
         reasons,
         {"OK"}},
        true);
}

// Title and text are shown as written, without a lookup; of this alert only the button is
// translated, in run. The path is put into the text unchanged, so the caller decides how it reads.
void GWGlintwellAlerts::showAlertFolderCannotBeShown(const std::string& shownPath) {
    run({"The folder cannot be shown",
         "No file manager was found to show \u201c" + shownPath + "\u201d. Its folder can be opened from any file manager.",
         {"OK"}},
        false);
}

// Names the whole address, so the user can type it into a browser by hand.
void GWGlintwellAlerts::showAlertPageCannotBeOpened(const std::string& address) {
    run({"The page cannot be opened",
         "No web browser was found to open \u201c" + address + "\u201d. The page can be opened from any web browser.",
         {"OK"}},
        false);
}

// Differs from the alert above in its cause: the page could not be reached, so the text names the
// host and points to the network connection.
void GWGlintwellAlerts::showAlertPageCannotBeLoaded(const std::string& host) {
    run({"The page cannot be loaded",
         "The page at \u201c" + host + "\u201d could not be reached. Check the network connection and try again.",
         {"OK"}},
        false);
}

// Takes no files, unlike showAlertPhotosCannotBeEmailed: it concerns a message that recommends the
// program, and the text gives the address to put into it.
void GWGlintwellAlerts::showAlertEmailCannotBeWritten() {
    run({"The e-mail cannot be written",
         "No e-mail program was found to write it. Glintwell can be recommended from any e-mail program with its "
         "address, https://glintwell.app.",
         {"OK"}},
        false);
}

}  // namespace gw
