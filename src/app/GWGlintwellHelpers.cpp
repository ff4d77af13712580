/*
 * Connects the application's panels to a replaceable presenter and holds small rules used around
 * them. Both panel functions take the same path: they build a request, raise that panel's flag,
 * and give the presenter a callback that lowers the flag before the caller's handler runs. With no
 * presenter set, the same callback runs at once with an empty answer, so the caller is still told.
 * A presenter therefore has to be set with setPanelPresenter before a panel can appear. The
 * remaining functions check photo sizes, list file types and start logging.
 */
#include "app/GWGlintwellHelpers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "app/GWPanels.h"
#include "image/GWImageUtils.h"
#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/services/GWAnalytics.h"
#include "platform/services/GWLogger.h"
#include "platform/services/GWServiceUtils.h"
#include "platform/services/GWServices.h"

namespace gw {
namespace {

// One flag per kind of panel, atomic so that it can be read from another thread without taking a
// lock.
std::atomic<bool> gOpenPanelShowed{false};
std::atomic<bool> gSavePanelShowed{false};

// Guards the pointer alone. Calls on the presenter are made after the lock is released, so a panel
// callback may itself ask for or replace the presenter.
std::mutex gPresenterMutex;
std::shared_ptr<GWPanelPresenter> gPresenter;

// A missing, unreadable or non-dictionary resource is logged and gives an empty list. Repeats are
// dropped at their first position: "JPG", "tiff", "jpg" gives "jpg", "tiff".
std::vector<std::string> readDocumentTypes() {
    std::vector<std::string> out;
    auto path = Bundle::pathForResource("DocumentTypes", "plist");
    auto table = path ? PropertyList::readFile(*path) : Result<Value>(GWError{"", 0, "missing"});
    if (!table || !table->isDictionary()) {
        GWLOG(kGWLogLevelError, "The document types (DocumentTypes.plist) cannot be read");
        return out;
    }
    const Value& types = (*table)["CFBundleDocumentTypes"];
    for (size_t i = 0; i < types.size(); ++i) {
        const Value& list = types.at(i)["CFBundleTypeExtensions"];
        for (size_t k = 0; k < list.size(); ++k) {
            std::string s = list.at(k).toString();
            // The unsigned char parameter matters: std::tolower is undefined for the negative
            // values a plain char can hold for non-ASCII bytes.
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
        }
    }
    return out;
}

}  // namespace

// Hands out a shared pointer, so the presenter a caller is using stays alive even if another one
// is set meanwhile.
std::shared_ptr<GWPanelPresenter> panelPresenter() {
    std::lock_guard lock(gPresenterMutex);
    return gPresenter;
}

void setPanelPresenter(std::shared_ptr<GWPanelPresenter> presenter) {
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

// The first call's result is kept for the whole run, including the empty list of a failed read.
const std::vector<std::string>& GWGlintwellHelpers::openableFileTypes() {
    static const std::vector<std::string> types = readDocumentTypes();
    return types;
}

const std::vector<std::string>& GWGlintwellHelpers::exportTypes() {
    static const std::vector<std::string> types{"public.jpeg", "public.tiff", "public.png"};
    return types;
}

// Compares the whole identifier, so an empty or unknown type gets 8.
int64_t GWGlintwellHelpers::exportDepthForType(const std::string& type) {
    return (type == "public.tiff" || type == "public.jpeg-2000") ? 16 : 8;
}

void GWGlintwellHelpers::showExportDialogWithPaths(const std::vector<std::string>& paths,
                                                   ExportDialogCompletion completion) {
    showExportPanelWithPaths(paths, [completion = std::move(completion)](const GWExportPanelResult& r) {
        // Dereferencing the depth relies on showExportPanelWithPaths having filled it in before it
        // calls back.
        if (completion) completion(r.result, r.url, r.directoryURL, r.type, *r.depth, r.imageProperties);
    });
}

void GWGlintwellHelpers::showExportPanelWithPaths(const std::vector<std::string>& paths,
                                                  std::function<void(const GWExportPanelResult&)> completion) {
    GWExportPanelRequest request;
    // Two or more photos ask for a folder; one photo, or none, asks for a file name.
    request.chooseFolder = paths.size() > 1;
    request.allowedTypes = exportTypes();
    request.accessory = GWExportOptionsSetup{};
    if (request.chooseFolder) {
        request.prompt = localizedString("Save");
        request.canSelectHiddenExtension = false;
    } else {
        // Only the last extension is removed: "/a/trip.1.jpg" suggests "trip.1".
        const std::string name = paths.empty() ? std::string() : std::filesystem::path(paths.back()).stem().string();
        request.nameFieldValue = name.empty() ? localizedString("Untitled") : name;
    }
    auto presenter = panelPresenter();
    // Raised before the presenter is called: if it answered at once, raising the flag afterwards
    // would leave it set with no panel open.
    gSavePanelShowed = true;
    auto finish = [completion = std::move(completion)](GWExportPanelResult r) {
        // Lowered first, so a completion that asks isSavePanelShowed already gets false.
        gSavePanelShowed = false;
        // A depth set by the presenter is kept; otherwise the type decides, so "public.tiff"
        // without a depth becomes 16.
        if (!r.depth) r.depth = exportDepthForType(r.type);
        if (!r.imageProperties.isDictionary()) r.imageProperties = Value(ValueDictionary{});
        if (completion) completion(r);
    };
    if (!presenter) {
        finish({});
        return;
    }
    presenter->beginExportPanel(request, std::move(finish));
}

void GWGlintwellHelpers::showAndHandleChooseFilesPanelHandler(ChooseFilesHandler handler) {
    GWOpenPanelRequest request;
    request.allowedFileTypes = openableFileTypes();
    auto presenter = panelPresenter();
    gOpenPanelShowed = true;
    // The optional is passed on untouched, so the handler must be ready for nullopt, which is also
    // what it gets when there is no presenter.
    auto finish = [handler = std::move(handler)](std::optional<std::vector<std::string>> paths) {
        gOpenPanelShowed = false;
        if (handler) handler(std::move(paths));
    };
    if (!presenter) {
        finish(std::nullopt);
        return;
    }
    presenter->beginOpenPanel(request, std::move(finish));
}

// Tests both orientations, bounds included: 600 x 800 passes by the second test, while 700 x 700
// fails both because neither side reaches 800.
bool GWGlintwellHelpers::validateSize(double width, double height) {
    return (width >= kGWMinimumImageWidth && height >= kGWMinimumImageHeight) ||
           (width >= kGWMinimumImageHeight && height >= kGWMinimumImageWidth);
}

bool GWGlintwellHelpers::validateSizeForPath(const std::filesystem::path& path) {
    const Size size = GWImageUtils::sizeForImageWithPath(path);
    return validateSize(size.width, size.height);
}

void GWGlintwellHelpers::tellFriendAction() {
    auto presenter = panelPresenter();
    if (!presenter) return;
    presenter->composeEmail(
        localizedString("I've found a cool automatic photo enhancement tool, check it out."),
        localizedString("Hi! I've been using <AppName> to enhance my photos automatically: it fixes light, colour and "
                        "faces in one go. If you take photos, give it a try: https://glintwell.app"));
}

std::string GWGlintwellHelpers::applicationGroupIdentifier() {
    std::string id = GWServiceUtils::containerIdentifier() + "." + Bundle::kBundleIdentifier;
    static const std::string kExtension = ".photoextension";
    // Searches again from the same position, since erasing moves the following text there; two
    // adjacent occurrences are both removed.
    for (size_t at = id.find(kExtension); at != std::string::npos; at = id.find(kExtension, at)) id.erase(at, kExtension.size());
    return id;
}

// The configuration, group identifier and output path are handed over before logging is enabled. A
// missing configuration resource gives an empty path and does not stop the set-up.
void GWGlintwellHelpers::setupLogger() {
    auto& logger = GWLogger::instance();
    auto config = Bundle::pathForResource("GWLoggerConfig", "plist");
    logger.setConfigPath(config ? config->string() : std::string());
    GWSRegUtils::setAppGroupContainerId(applicationGroupIdentifier());
    logger.setOutputPath((paths::groupContainerDirectory() / "Logs" / "Log.log").string());
    logger.setEnabled(true);
    GWAnalytics::logEvents(true);
}

bool GWGlintwellHelpers::isOpenPanelShowed() { return gOpenPanelShowed; }
bool GWGlintwellHelpers::isSavePanelShowed() { return gSavePanelShowed; }

}  // namespace gw
