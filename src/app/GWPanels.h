#pragma once
// What the alerts and file panels need of the window system. The services describe what
// to show; the presenter installed by the GUI shows it (modal alerts, window-modal file
// dialogs). Without a presenter nothing is shown: alerts answer as if no button had been
// pressed (their neutral result) and panels end as dismissed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace gw {

// The platform's numbering of alert buttons: the first button added answers 1000.
inline constexpr int64_t kGWAlertFirstButtonReturn = 1000;
// Panel results.
inline constexpr int64_t kGWModalResponseCancel = 0;
inline constexpr int64_t kGWModalResponseOK = 1;

struct GWAlertDescription {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // in the order added
};

// How the export options accessory starts: the properties to start from (may be null),
// the colour-space number, the type (none: the remembered one) and the depth (0: none).
struct GWExportOptionsSetup {
    Value metadata;
    int32_t colorSpace = 0;
    std::optional<std::string> saveType;
    uint64_t depth = 0;
};

// An export destination: a file (one photo) or a folder (several).
struct GWExportPanelRequest {
    bool chooseFolder = false;
    std::string nameFieldValue;  // file panels only
    std::string prompt;          // the default button's text; empty: the platform's
    bool canCreateDirectories = true;
    bool canSelectHiddenExtension = true;
    // The types offered (type identifiers such as "public.jpeg"), the first preselected.
    std::vector<std::string> allowedTypes;
    // With it, the panel carries the export options, whose type replaces allowedTypes.
    std::optional<GWExportOptionsSetup> accessory;
};

struct GWExportPanelResult {
    int64_t result = kGWModalResponseCancel;
    std::string url;           // the chosen file or folder
    std::string directoryURL;  // the folder the panel was showing
    std::string type;          // the chosen type identifier
    // From the export options accessory, when the panel had one.
    std::optional<int64_t> depth = std::nullopt;
    Value imageProperties = {};
    // A file panel that asked before replacing a file: when the user was answered, so the
    // file then at url (if any) is the one the user agreed to replace.
    std::optional<std::chrono::system_clock::time_point> replaceConfirmedAt = std::nullopt;
};

struct GWOpenPanelRequest {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = true;
    std::vector<std::string> allowedFileTypes;  // extensions without the dot, lower case
};

class GWPanelPresenter {
public:
    virtual ~GWPanelPresenter() = default;
    // Runs the alert modally; answers kGWAlertFirstButtonReturn + the index of the button.
    virtual int64_t runAlert(const GWAlertDescription& alert) = 0;
    // Shows the panel; done is called once, on the main thread, when it ends: with the
    // chosen paths in the panel's order, or with nothing when it was dismissed.
    virtual void beginOpenPanel(const GWOpenPanelRequest& request,
                                std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void beginExportPanel(const GWExportPanelRequest& request, std::function<void(GWExportPanelResult)> done) = 0;
    // Hands a message to the user's e-mail program; false when there is none.
    virtual bool composeEmail(const std::string& subject, const std::string& body) = 0;
};

// The presenter in use (null: none). Set by the GUI at start, by tests with a fake.
std::shared_ptr<GWPanelPresenter> panelPresenter();
void setPanelPresenter(std::shared_ptr<GWPanelPresenter> presenter);

}  // namespace gw
