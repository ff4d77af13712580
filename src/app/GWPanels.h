#pragma once
// What the alerts and file panels need of the window system. The services describe what
// to show; the presenter installed by the GUI shows it (modal alerts, window-modal file
// dialogs). Without a presenter nothing is shown: alerts answer as if no button had been
// pressed (their neutral result) and panels end as dismissed.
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

// An export destination: a file (one photo) or a folder (several).
struct GWExportPanelRequest {
    bool chooseFolder = false;
    std::string nameFieldValue;  // file panels only
    std::string prompt;          // the default button's text; empty: the platform's
    bool canCreateDirectories = true;
    bool canSelectHiddenExtension = true;
    // The types offered (type identifiers such as "public.jpeg"), the first preselected.
    std::vector<std::string> allowedTypes;
};

struct GWExportPanelResult {
    int64_t result = kGWModalResponseCancel;
    std::string url;           // the chosen file or folder
    std::string directoryURL;  // the folder the panel was showing
    std::string type;          // the chosen type identifier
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
