/*
 * Turns application moments (start, photos loaded, photos exported, feedback) into events for
 * GWAnalytics. Each event is a screen, a category with a platform suffix, an action name looked up
 * from its number, a label and a number. The class keeps no state of its own. sendInit sets the
 * scope and version before it sends its event, so it belongs ahead of the other senders.
 */
#include "app/GWGAHelper.h"

#include <algorithm>

#include "app/GWAppMode.h"
#include "gw_config.h"
#include "image/GWImagePathsInfo.h"
#include "platform/services/GWAnalytics.h"

namespace gw {

// A const at namespace scope is local to its source file by default; the extern declarations in
// the included header give these names external linkage.
const char* const kGWGAScreenInit = "Init";
const char* const kGWGAScreenWelcome = "Welcome";
const char* const kGWGAScreenImageEdit = "Image edit";
const char* const kGWGAScreenSupport = "Support";
const char* const kGWGACategoryInit = "Init";
const char* const kGWGACategoryLoadImage = "Load image";
const char* const kGWGACategoryExportImage = "Export image";
const char* const kGWGACategorySupport = "support";

// A number without a case gives an empty action name instead of an error, so a new enum value
// needs a case here too.
std::string GWGAHelper::GAActionFromActionType(int64_t type) {
    switch (type) {
        case GWGAActionStandalone: return "standalone";
        case GWGAActionPlugin: return "plugin";
        case GWGAActionFormat: return "format";
        case GWGAActionQuantity: return "quantity";
        case GWGAActionWhere: return "where";
        case GWGAActionSendFeedback: return "send_feedback";
        default: return "";
    }
}

// "Init" becomes "Init_mac". The senders apply this themselves, so callers of sendImageInfo pass
// the bare category.
std::string GWGAHelper::gaCategoryName(const std::string& name) { return name + "_mac"; }

std::string GWGAHelper::appVersion() { return std::string(GW_VERSION_STRING) + "(mac)"; }

void GWGAHelper::sendInit() {
    GWAnalytics::analyticsScope({"Google"});
    GWAnalytics::setAppVersion(appVersion());
    const bool plugin = isPluginModeMode();
    const bool photos = isPhotosExtensionMode();
    // The plug-in mode wins should both modes be set; a standalone start has an empty label.
    const std::string label = plugin ? "lightroom" : photos ? "photos" : "";
    const int64_t action = (plugin || photos) ? GWGAActionPlugin : GWGAActionStandalone;
    GWAnalytics::trackEventOnScreen(kGWGAScreenInit, gaCategoryName(kGWGACategoryInit), GAActionFromActionType(action),
                                    label, 0);
}

// Inherits the empty-list check of sendImageInfo, so no photos means no events.
void GWGAHelper::sendWelcome(const std::vector<std::filesystem::path>& paths) {
    sendImageInfo(paths, kGWGAScreenWelcome, kGWGACategoryLoadImage);
}

void GWGAHelper::sendImageInfo(const std::vector<std::filesystem::path>& paths, const std::string& screen,
                               const std::string& category) {
    if (paths.empty()) return;
    const GWImagePathsInfo info(paths);
    const std::string c = gaCategoryName(category);
    // One event for each extension group, with the group's size as its number. Two groups of 3 and
    // 1 files give two format events with 3 and 1, then the single quantity event below.
    for (const auto& group : info.splitExtentionInfo)
        GWAnalytics::trackEventOnScreen(screen, c, GAActionFromActionType(GWGAActionFormat), group.extension,
                                        int64_t(group.count));
    // The quantity travels as a range text in the label; the number stays 0.
    GWAnalytics::trackEventOnScreen(screen, c, GAActionFromActionType(GWGAActionQuantity),
                                    info.quantityRangeDescription(), 0);
}

void GWGAHelper::sendImageEdit(const std::vector<std::filesystem::path>& paths, const std::string& exportTypeKey,
                               const std::string& exportExtension) {
    if (paths.empty()) return;
    const auto n = int64_t(paths.size());
    const std::string c = gaCategoryName(kGWGACategoryExportImage);
    std::string extension = exportExtension;
    // Lowers ASCII letters only, whatever the locale: "JPG" becomes "jpg", and the bytes of other
    // UTF-8 characters pass unchanged.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    // Format and target events carry the photo count as their number, so an export of 4 photos
    // reports 4 for both; the quantity event between them carries its range as a label and 0.
    GWAnalytics::trackEventOnScreen(kGWGAScreenImageEdit, c, GAActionFromActionType(GWGAActionFormat), extension, n);
    GWAnalytics::trackEventOnScreen(kGWGAScreenImageEdit, c, GAActionFromActionType(GWGAActionQuantity),
                                    GWImagePathsInfo::quantityRangeDescription(GWImagePathsInfo::calculateQuntityRange(uint64_t(n))),
                                    0);
    GWAnalytics::trackEventOnScreen(kGWGAScreenImageEdit, c, GAActionFromActionType(GWGAActionWhere), exportTypeKey, n);
}

void GWGAHelper::sendSendFeedback() {
    GWAnalytics::trackEventOnScreen(kGWGAScreenSupport, gaCategoryName(kGWGACategorySupport),
                                    GAActionFromActionType(GWGAActionSendFeedback), "support", 0);
}

}  // namespace gw
